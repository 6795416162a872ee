// Shell windows: a GTK toplevel holding one web view; its widgets, its signals, its pop-ups and
// HTTP authentication. The rest goes to the window's units.
#include "platform/gtk/gtk_window.hpp"

#include <charconv>

#include "core/guarded.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

using user_script_ptr = handle<WebKitUserScript, webkit_user_script_unref>;

// The user's action time in an X11 startup-notification id ("…_TIME<time>"), or the current time
// when it carries none.
guint32 startup_time(std::string_view id) {
    const auto at = id.rfind("_TIME");
    if (at == std::string_view::npos) return GDK_CURRENT_TIME;
    auto digits = id.substr(at + 5);
    guint32 time = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc() || end != digits.data() + digits.size()) return GDK_CURRENT_TIME;
    return time;
}

} // namespace

GtkWindowImpl::GtkWindowImpl(GtkBackend &backend, AppHandle app, WindowAttributes attrs)
    : Window(std::move(app), attrs.label), backend_(backend), start_(std::move(attrs.start)),
      title_(std::move(attrs.title)), visible_(attrs.visible),
      top_frame_script_(std::move(attrs.top_frame_script)),
      on_new_window_(std::move(attrs.on_new_window)),
      on_authentication_(std::move(attrs.on_authentication)),
      related_to_(std::move(attrs.related_to)),
      geometry_({attrs.inner_size, attrs.min_inner_size, attrs.position}),
      navigation_(*this, attrs.label, std::move(attrs.on_navigation),
                  std::move(attrs.on_load_failed)),
      restore_(start_uri(start_)), page_bridge_(attrs.label, backend.page_key()),
      downloads_(*this, std::move(attrs.on_download)) {}

GtkWindowImpl::~GtkWindowImpl() = default;

// ---- creation ----

Result<> GtkWindowImpl::create(WebKitWebContext *context) {
    auto *opener = related_to_.native
                       ? static_cast<gobject_ptr<WebKitWebView> *>(related_to_.native.get())->get()
                       : nullptr;
    GtkWidget *view = create_view(context, opener);
    view_ = WEBKIT_WEB_VIEW(view);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), label().c_str());
    geometry_.attach(GTK_WINDOW(window_), view);
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);

    connect_signals();
    if (!opener) {
        webkit_web_view_load_uri(view_, start_uri(start_).c_str());
    } else {
        // The opener's request loads into the related view; geometry the page asked for is
        // known once WebKit is ready to show it.
        connections_.connect(view, "ready-to-show", [this](WebKitWebView *) { ready_to_show(); });
    }
    if (visible_) gtk_widget_show(window_);
    related_to_.native.reset(); // the new view keeps what it needs of its opener
    return {};
}

GtkWidget *GtkWindowImpl::create_view(WebKitWebContext *context, WebKitWebView *opener) {
    auto settings = new_web_view_settings();
    auto content_manager =
        gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto *content = content_manager.get();
    if (top_frame_script_) {
        user_script_ptr script(
            webkit_user_script_new(top_frame_script_->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content, script.get());
    }
    page_bridge_.add_to(content);
    if (opener) {
        return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                       settings.get(), "user-content-manager", content, nullptr));
    }
    return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings.get(), "user-content-manager", content, nullptr));
}

// What each handler answers when it fails is what keeps the user safe: a navigation, a pop-up or
// an authentication refused, the web view's own error page, a close that goes on.
void GtkWindowImpl::connect_signals() {
    auto *view = view_;
    connections_.connect(
        view, "decide-policy",
        [this](WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
            return decide_policy(decision, type);
        },
        [](WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType) {
            webkit_policy_decision_ignore(decision);
            return gboolean(TRUE);
        });
    connections_.connect(
        view, "create",
        [this](WebKitWebView *, WebKitNavigationAction *action) { return create_popup(action); },
        static_cast<GtkWidget *>(nullptr));
    connections_.connect(
        view, "load-failed",
        [this](WebKitWebView *, WebKitLoadEvent, gchar *failing_uri, GError *error) {
            return navigation_.load_failed(failing_uri, error);
        },
        gboolean(FALSE));
    connections_.connect(view, "load-changed", [this](WebKitWebView *v, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED) navigation_.committed(webkit_web_view_get_uri(v));
    });
    connections_.connect(view, "web-process-terminated",
                         [this](WebKitWebView *, WebKitWebProcessTerminationReason reason) {
                             process_ended(reason);
                         });
    connections_.connect(
        view, "user-message-received",
        [this](WebKitWebView *, WebKitUserMessage *message) {
            return gboolean(navigation_.receive(message) ? TRUE : FALSE);
        },
        gboolean(TRUE));
    connections_.connect(
        view, "authenticate",
        [this](WebKitWebView *, WebKitAuthenticationRequest *request) {
            return authenticate(request);
        },
        [](WebKitWebView *, WebKitAuthenticationRequest *request) {
            webkit_authentication_request_cancel(request);
            return gboolean(TRUE);
        });
    connections_.connect(view, "close", [this](WebKitWebView *) { web_close(); });

    connections_.connect(window_, "destroy", [this](GtkWidget *) { destroyed(); });
    connections_.connect(
        window_, "configure-event",
        [this](GtkWidget *, GdkEventConfigure *) {
            configured();
            return gboolean(FALSE);
        },
        gboolean(FALSE));
    connections_.connect(
        window_, "window-state-event",
        [this](GtkWidget *, GdkEventWindowState *event) {
            geometry_.state_changed(event->new_window_state);
            return gboolean(FALSE);
        },
        gboolean(FALSE));
    connections_.connect(
        window_, "delete-event",
        [this](GtkWidget *, GdkEvent *) {
            dispatch_event({WindowEvent::Kind::close_requested, {}, {}});
            return gboolean(FALSE); // the close goes on
        },
        gboolean(FALSE));
}

// ---- the window's life ----

Result<> GtkWindowImpl::show_impl() {
    gtk_widget_show(window_);
    return {};
}

Result<> GtkWindowImpl::hide_impl() {
    gtk_widget_hide(window_);
    return {};
}

Result<> GtkWindowImpl::unminimize_impl() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

Result<> GtkWindowImpl::focus_impl() {
    const std::string &token = backend_.activation_token();
    if (token.empty()) {
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }
    // Another launch asks for the window: its startup id ends the launch's notification and
    // carries the time of the user's action, which tells the window manager that this is no
    // focus stealing. A token without a time (Wayland's) goes as it is.
    gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
    gtk_window_present_with_time(GTK_WINDOW(window_), startup_time(token));
    return {};
}

Result<> GtkWindowImpl::close_impl() {
    gtk_widget_destroy(window_);
    return {};
}

void GtkWindowImpl::web_close() {
    // A page's window.close() closes the window as its close button does, so handlers see the
    // close request first (the window-state keeper captures a maximised window then).
    dispatch_event({WindowEvent::Kind::close_requested, {}, {}});
    if (window_) gtk_widget_destroy(window_);
}

void GtkWindowImpl::destroyed() {
    // Nothing may call back into this object once it is gone, and nothing that fails below may
    // keep it registered: the loop ends with the last window.
    connections_.disconnect_all();
    window_ = nullptr;
    view_ = nullptr;
    geometry_.detach();
    mark_closed();
    call_guarded("closing the page bridge", [this] { page_bridge_.finish(); });
    call_guarded("closing the navigation", [this] { navigation_.window_closed(); });
    // Dropping the registry's reference may delete this window; nothing touches it afterwards.
    backend_.window_gone(label());
}

// ---- geometry ----

Result<> GtkWindowImpl::set_inner_size_impl(LogicalSize size) {
    geometry_.set_inner_size(size);
    return {};
}

Result<> GtkWindowImpl::set_position_impl(LogicalPosition position) {
    geometry_.set_position(position);
    return {};
}

Result<> GtkWindowImpl::set_inner_size_physical_impl(PhysicalSize size) {
    geometry_.set_inner_size_physical(size);
    return {};
}

Result<> GtkWindowImpl::set_outer_position_impl(PhysicalPosition position) {
    geometry_.set_outer_position(position);
    return {};
}

Result<> GtkWindowImpl::maximize_impl() {
    geometry_.maximize();
    return {};
}

Result<> GtkWindowImpl::set_fullscreen_impl(bool fullscreen) {
    geometry_.set_fullscreen(fullscreen);
    return {};
}

Result<> GtkWindowImpl::set_decorations_impl(bool decorated) {
    geometry_.set_decorations(decorated);
    return {};
}

void GtkWindowImpl::configured() {
    for (const auto &event : geometry_.configured())
        dispatch_event(event);
}

void GtkWindowImpl::ready_to_show() {
    auto *properties = webkit_web_view_get_window_properties(view_);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    geometry_.apply_page_request(geometry);
    if (visible_) gtk_widget_show(window_);
}

// ---- the web view ----

Result<std::string> GtkWindowImpl::current_url_impl() const {
    const char *uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
}

Result<> GtkWindowImpl::navigate_impl(const url::Url &url) {
    navigation_.navigate(url);
    return {};
}

void GtkWindowImpl::load(const std::string &uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void GtkWindowImpl::later(std::function<void()> task) {
    backend_.post([weak = weak_from_this(), task = std::move(task)] {
        if (auto alive = weak.lock(); alive && alive->view_) task();
    });
}

gboolean GtkWindowImpl::decide_policy(WebKitPolicyDecision *decision,
                                      WebKitPolicyDecisionType type) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (navigation_.decide(WEBKIT_NAVIGATION_POLICY_DECISION(decision))) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Targeted links go on to the "create" signal, where the new-window policy decides.
        webkit_policy_decision_use(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!navigation_.decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE; // WebKit's default: show it, or download what it cannot show
    default:
        return FALSE;
    }
}

// WebKit ends the page's process on some input (a top-level document redirected to a file URL, for
// one), which leaves the window blank.
void GtkWindowImpl::process_ended(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    navigation_.process_ended();
    if (auto uri = restore_.after_process_ended(navigation_.committed_uri(),
                                                navigation_.committed_was_allowed())) {
        later([this, uri = std::move(*uri)] { load(uri); });
    }
}

gboolean GtkWindowImpl::authenticate(WebKitAuthenticationRequest *request) {
    if (!on_authentication_ || webkit_authentication_request_is_for_proxy(request)) {
        return FALSE; // the web view's own dialog
    }
    WebKitSecurityOrigin *origin = webkit_authentication_request_get_security_origin(request);
    gchar_ptr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    if (origin) webkit_security_origin_unref(origin);
    auto parsed = url::parse(text ? text.get() : "");
    if (parsed && on_authentication_(*parsed)) return FALSE;
    webkit_authentication_request_cancel(request);
    return TRUE;
}

// ---- pop-ups ----

void GtkWindowImpl::open_new_window(url::Url url, bool user_gesture) {
    open_popup(std::move(url), nullptr, user_gesture);
}

GtkWidget *GtkWindowImpl::create_popup(WebKitNavigationAction *action) {
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return nullptr;
    return open_popup(std::move(*parsed), action,
                      webkit_navigation_action_is_user_gesture(action) != FALSE);
}

// `action` is WebKit's pop-up request, which loads the page into the returned view itself; without
// one (a clicked link) the new window is given the page here.
GtkWidget *GtkWindowImpl::open_popup(url::Url url, WebKitNavigationAction *action,
                                     bool user_gesture) {
    if (!on_new_window_) return nullptr;
    const std::string href = url.href();
    NewWindowFeatures features;
    features.opener.native =
        std::make_shared<gobject_ptr<WebKitWebView>>(gobject_ptr<WebKitWebView>::ref(view_));
    auto response = navigation_.with_hand_offs(
        user_gesture, [&] { return on_new_window_(std::move(url), std::move(features)); });
    auto *child = dynamic_cast<GtkWindowImpl *>(response.window.get());
    if (!child || !child->view_) return nullptr;
    if (!action) {
        webkit_web_view_load_uri(child->view_, href.c_str());
        if (child->visible_) gtk_widget_show(child->window_);
    }
    return GTK_WIDGET(child->view_);
}

} // namespace fw::gtk
