// The navigation and pop-up policies as the web view asks for them, failed loads and HTTP
// authentication.
#include <chrono>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/navigation_channel.hpp"

namespace fw::gtk {

namespace {

constexpr std::chrono::seconds restore_interval{10};

// GDK numbers the middle mouse button 2.
constexpr guint middle_button = 2;

bool asks_for_new_window(WebKitNavigationAction *action) {
    if (webkit_navigation_action_get_navigation_type(action) !=
        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        return false;
    }
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return webkit_navigation_action_get_mouse_button(action) == middle_button ||
           (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

std::string without_fragment(const url::Url &url) {
    return std::string(url.href_without_fragment());
}

// A form's navigation carries its fields in the query; a link's URL may differ from it only there
// in WebKit's serialisation. Both are matched up to their path.
std::string up_to_path(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return {};
    std::string_view href = parsed->href_without_fragment();
    return std::string(href.substr(0, href.find('?')));
}

// Failures to reach a site: no connection, a name that does not resolve, a broken or reset
// connection, TLS, an answer that is not HTTP.
bool is_network_failure(const GError *error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    return error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
           error->domain == G_TLS_ERROR || error->domain == SOUP_SESSION_ERROR;
}

// Not failures: WebKit shows nothing for them, and neither does the shell.
bool is_cancellation(const GError *error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

} // namespace

// WebKit asks here for the navigations of frames and of the top-level document alike, and names
// neither. The navigation guard in the web process sees each request of the top-level document
// before it leaves and has it judged (allows_document). Judging here instead, where WebKit has not
// started the navigation yet, keeps the page's other loads alive when the navigation is refused;
// that is done where the navigation can only be the top-level document's (is_top_level).
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (window.decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision))) {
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
        if (!window.decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE; // WebKit's default: show it, or download what it cannot show
    default:
        return FALSE;
    }
}

bool GtkWindowImpl::judge_document(const url::Url &url) {
    if (!attrs_.on_navigation) return true;
    // The handler may close this window; keep it alive until the answer is given.
    auto self = shared_from_this();
    const bool allowed = attrs_.on_navigation(url);
    if (allowed) judged_document_ = without_fragment(url);
    return allowed;
}

// The policy's verdict depends on the URL alone: one already allowed is not put to it again.
bool GtkWindowImpl::allows_document(std::string_view uri) {
    auto parsed = url::parse(uri);
    if (!parsed) return false;
    navigations_.requesting(without_fragment(*parsed));
    return without_fragment(*parsed) == judged_document_ || judge_document(*parsed);
}

// A top-level document whose request the guard did not put to the policy (a web process that
// could not load it) is judged when its response arrives, before anything of it is shown.
bool GtkWindowImpl::decide_response(WebKitResponsePolicyDecision *decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return true;
    auto *response = webkit_response_policy_decision_get_response(decision);
    const char *uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return false;
    return allows_document(parsed->href());
}

bool GtkWindowImpl::decide_navigation(WebKitNavigationPolicyDecision *decision) {
    auto *action = webkit_navigation_policy_decision_get_navigation_action(decision);
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (asks_for_new_window(action)) {
        // WebKit would load a middle-, Ctrl- or Shift-clicked link in place; like a targeted link
        // it is a request for a new window.
        if (auto parsed = url::parse(uri ? uri : "")) open_popup(std::move(*parsed), nullptr);
        return false;
    }
    const bool top_level = is_top_level(action, uri ? uri : "");
    activation_.reset();         // an activation leads to the next navigation, or to none
    if (!top_level) return true; // the guard judges it if it is the top-level's
    return allows_document(uri ? uri : "");
}

void GtkWindowImpl::note_activation(WebKitNavigationType type, std::string_view url) {
    activation_ = Activation{type, up_to_path(url)};
}

// The guard has said that the top-level document follows this link or submits this form. Besides,
// a frame's first load is started by its element, never by a click, a form or history, and once a
// frame has a document the guard has said so: without such frames, the navigations started by
// those can only be the top-level document's.
bool GtkWindowImpl::is_top_level(WebKitNavigationAction *action, std::string_view uri) const {
    const auto type = webkit_navigation_action_get_navigation_type(action);
    if (activation_ && activation_->type == type && activation_->target == up_to_path(uri)) {
        return true;
    }
    if (document_has_frames_) return false;
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return true;
    default:
        return false;
    }
}

gboolean GtkWindowImpl::on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *failing_uri,
                                       GError *error, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    const bool refused = g_str_has_prefix(failing_uri, navigation_channel::refused_uri);
    std::optional<NavigationSeries::Navigation> next;
    if (refused) {
        next = window.navigations_.refused();
    } else if (auto ended = url::parse(failing_uri ? failing_uri : "")) {
        next = window.navigations_.ended(without_fragment(*ended));
    }
    const gboolean handled = window.handle_load_failure(failing_uri, error, refused);
    // After the page that replaces a failed one, if any: the next navigation loads over it.
    window.load_navigation_later(std::move(next));
    return handled;
}

// Returning TRUE keeps the page the window showed in place of WebKit's error page.
gboolean GtkWindowImpl::handle_load_failure(const gchar *failing_uri, GError *error, bool refused) {
    if (is_cancellation(error)) return FALSE;
    if (refused) return TRUE;
    // WebKit refuses some redirects itself (to other schemes, to FTP, to ports it keeps closed);
    // like the policy's own refusals they leave the page as it was.
    if (!is_network_failure(error)) return TRUE;
    auto failed = url::parse(failing_uri ? failing_uri : "");
    if (!failed || !attrs_.on_load_failed) return FALSE;
    auto replacement = attrs_.on_load_failed(*failed);
    if (!replacement) return FALSE;
    // Loaded once WebKit is done with the failed load.
    backend_.post([weak = weak_from_this(), uri = start_uri(*replacement)] {
        if (auto alive = weak.lock(); alive && alive->view_) {
            webkit_web_view_load_uri(alive->view_, uri.c_str());
        }
    });
    return TRUE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char *uri = webkit_web_view_get_uri(view);
    window.committed_uri_ = uri ? uri : "";
    if (auto committed = url::parse(window.committed_uri_)) {
        window.load_navigation_later(window.navigations_.ended(without_fragment(*committed)));
    }
}

// WebKit ends the page's process on some input (a top-level document redirected to a file URL, for
// one), which leaves the window blank. The page it showed comes back; if that ends the process
// again soon after, the window's start location; after that the window stays blank rather than
// loading in a loop.
void GtkWindowImpl::on_web_process_terminated(WebKitWebView *,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    window.document_has_frames_ = false; // a new process starts from a new document
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const auto now = std::chrono::steady_clock::now();
    if (!window.last_crash_ || now - *window.last_crash_ > restore_interval) {
        window.restores_in_a_row_ = 0;
    }
    window.last_crash_ = now;
    std::string uri;
    if (window.restores_in_a_row_ == 0) uri = window.committed_uri_;
    if (window.restores_in_a_row_ == 1 || uri.empty()) uri = start_uri(window.attrs_.start);
    if (window.restores_in_a_row_++ >= 2) return;
    window.backend_.post([weak = window.weak_from_this(), uri = std::move(uri)] {
        if (auto alive = weak.lock(); alive && alive->view_) {
            webkit_web_view_load_uri(alive->view_, uri.c_str());
        }
    });
}

gboolean GtkWindowImpl::on_authenticate(WebKitWebView *, WebKitAuthenticationRequest *request,
                                        gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    if (!window.attrs_.on_authentication || webkit_authentication_request_is_for_proxy(request)) {
        return FALSE; // the web view's own dialog
    }
    WebKitSecurityOrigin *origin = webkit_authentication_request_get_security_origin(request);
    gchar_ptr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    if (origin) webkit_security_origin_unref(origin);
    auto parsed = url::parse(text ? text.get() : "");
    if (parsed && window.attrs_.on_authentication(*parsed)) return FALSE;
    webkit_authentication_request_cancel(request);
    return TRUE;
}

GtkWidget *GtkWindowImpl::on_create(WebKitWebView *, WebKitNavigationAction *action,
                                    gpointer self) {
    return static_cast<GtkWindowImpl *>(self)->create_popup(action);
}

GtkWidget *GtkWindowImpl::create_popup(WebKitNavigationAction *action) {
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return nullptr;
    return open_popup(std::move(*parsed), action);
}

// `action` is WebKit's pop-up request, which loads the page into the returned view itself; without
// one (a clicked link) the new window is given the page here.
GtkWidget *GtkWindowImpl::open_popup(url::Url url, WebKitNavigationAction *action) {
    if (!attrs_.on_new_window) return nullptr;
    const std::string href = url.href();
    NewWindowFeatures features;
    features.opener.native =
        std::make_shared<gobject_ptr<WebKitWebView>>(gobject_ptr<WebKitWebView>::ref(view_));
    auto response = attrs_.on_new_window(std::move(url), std::move(features));
    auto *child = dynamic_cast<GtkWindowImpl *>(response.window.get());
    if (!child || !child->view_) return nullptr;
    if (!action) {
        webkit_web_view_load_uri(child->view_, href.c_str());
        if (child->attrs_.visible) gtk_widget_show(child->window_);
    }
    return GTK_WIDGET(child->view_);
}

} // namespace fw::gtk
