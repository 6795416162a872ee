// Shell windows: a GTK toplevel holding one web view; its life, geometry and events.
#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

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

std::string start_uri(const StartLocation &start) {
    return start.kind == StartLocation::Kind::app
               ? fmt::format("{}://{}/{}", asset_scheme, asset_host, start.value)
               : start.value;
}

GtkWindowImpl::~GtkWindowImpl() = default;

Result<> GtkWindowImpl::create(WebKitWebContext *context) {
    auto settings = new_web_view_settings();
    auto content_manager =
        gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto *content = content_manager.get();
    if (attrs_.top_frame_script) {
        user_script_ptr script(webkit_user_script_new(
            attrs_.top_frame_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content, script.get());
    }
    add_page_bridge(content);
    auto *opener =
        attrs_.related_to.native
            ? static_cast<gobject_ptr<WebKitWebView> *>(attrs_.related_to.native.get())->get()
            : nullptr;
    GtkWidget *view = nullptr;
    if (opener) {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                       settings.get(), "user-content-manager", content, nullptr));
    } else {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings.get(), "user-content-manager", content, nullptr));
    }
    view_ = WEBKIT_WEB_VIEW(view);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), attrs_.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), attrs_.label.c_str());
    if (attrs_.inner_size) {
        gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(attrs_.inner_size->width),
                                    static_cast<int>(attrs_.inner_size->height));
    }
    if (attrs_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(attrs_.min_inner_size->width);
        hints.min_height = static_cast<int>(attrs_.min_inner_size->height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_widget_set_size_request(view, hints.min_width, hints.min_height);
    }
    if (attrs_.position) {
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(attrs_.position->x),
                        static_cast<int>(attrs_.position->y));
    }
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), this);
    g_signal_connect(view, "close", G_CALLBACK(on_web_close), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    if (!opener) {
        webkit_web_view_load_uri(view_, start_uri(attrs_.start).c_str());
    } else {
        // The opener's request loads into the related view; geometry the page asked for is
        // known once WebKit is ready to show it.
        g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    }
    if (attrs_.visible) gtk_widget_show(window_);
    attrs_.related_to.native.reset(); // the new view keeps what it needs of its opener
    return {};
}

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

Result<> GtkWindowImpl::navigate_impl(const url::Url &url) {
    navigation_.navigate(url);
    return {};
}

Result<> GtkWindowImpl::set_inner_size_impl(LogicalSize size) {
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width),
                      static_cast<int>(size.height));
    return {};
}

Result<> GtkWindowImpl::set_position_impl(LogicalPosition position) {
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x),
                    static_cast<int>(position.y));
    return {};
}

void GtkWindowImpl::on_ready_to_show(WebKitWebView *view, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    auto *properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    if (geometry.width > 0 && geometry.height > 0) {
        (void)window.set_inner_size({double(geometry.width), double(geometry.height)});
    }
    if (geometry.x != 0 || geometry.y != 0) {
        (void)window.set_position({double(geometry.x), double(geometry.y)});
    }
    if (window.attrs_.visible) gtk_widget_show(window.window_);
}

Result<PhysicalSize> GtkWindowImpl::inner_size_impl() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return PhysicalSize{std::uint32_t(std::max(w, 0) * scale()),
                        std::uint32_t(std::max(h, 0) * scale())};
}

Result<PhysicalPosition> GtkWindowImpl::outer_position_impl() const {
    int x = 0, y = 0;
    if (GdkWindow *gdk = gtk_widget_get_window(window_); gdk && gtk_widget_get_mapped(window_)) {
        gdk_window_get_root_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    return PhysicalPosition{x * scale(), y * scale()};
}

Result<bool> GtkWindowImpl::is_maximized_impl() const {
    return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

Result<bool> GtkWindowImpl::is_minimized_impl() const {
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWindowImpl::is_fullscreen_impl() const {
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWindowImpl::is_decorated_impl() const {
    return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE;
}

Result<> GtkWindowImpl::set_inner_size_physical_impl(PhysicalSize size) {
    const int s = scale();
    // Sizes above INT_MAX must not wrap to negative; GDK clamps what is left to its own limit.
    const auto logical = [s](std::uint32_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t(v) / s, 1, INT32_MAX));
    };
    const int w = logical(size.width), h = logical(size.height);
    if (gtk_widget_get_realized(window_)) {
        gtk_window_resize(GTK_WINDOW(window_), w, h);
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
    }
    return {};
}

Result<> GtkWindowImpl::set_outer_position_impl(PhysicalPosition position) {
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
    return {};
}

Result<> GtkWindowImpl::maximize_impl() {
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
}

Result<> GtkWindowImpl::set_fullscreen_impl(bool fullscreen) {
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    return {};
}

Result<> GtkWindowImpl::set_decorations_impl(bool decorated) {
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    return {};
}

Result<std::vector<Monitor>> GtkWindowImpl::monitors_impl() const {
    std::vector<Monitor> result;
    GdkDisplay *display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (!display) return result;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor *monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int s = gdk_monitor_get_scale_factor(monitor);
        result.push_back({{area.x * s, area.y * s},
                          {std::uint32_t(area.width * s), std::uint32_t(area.height * s)}});
    }
    return result;
}

gboolean GtkWindowImpl::on_configure(GtkWidget *, GdkEventConfigure *, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    auto size = window.inner_size();
    auto position = window.outer_position();
    if (!size || !position) return FALSE;
    const bool resized = !window.last_size_ || size->width != window.last_size_->width ||
                         size->height != window.last_size_->height;
    // Until the window is mapped its position is only the one asked for, not a place the window
    // has been at: reported as a move, it would become the "previous" position of the next one.
    const bool moved = gtk_widget_get_mapped(window.window_) &&
                       (!window.last_position_ || position->x != window.last_position_->x ||
                        position->y != window.last_position_->y);
    window.last_size_ = *size;
    if (moved) window.last_position_ = *position;
    if (resized) window.dispatch_event({WindowEvent::Kind::resized, *size, {}});
    if (moved) window.dispatch_event({WindowEvent::Kind::moved, {}, *position});
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self) {
    static_cast<GtkWindowImpl *>(self)->state_ = event->new_window_state;
    return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget *, GdkEvent *, gpointer self) {
    static_cast<GtkWindowImpl *>(self)->dispatch_event(
        {WindowEvent::Kind::close_requested, {}, {}});
    return FALSE; // the close goes on
}

void GtkWindowImpl::on_web_close(WebKitWebView *, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    // A page's window.close() closes the window as its close button does, so handlers see the
    // close request first (the window-state keeper captures a maximised window then).
    window.dispatch_event({WindowEvent::Kind::close_requested, {}, {}});
    if (window.window_) gtk_widget_destroy(window.window_);
}

void GtkWindowImpl::on_destroy(GtkWidget *, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    // Nothing may call back into this object once it is gone.
    if (window.view_) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view_),
                                             self);
        g_signal_handlers_disconnect_by_data(window.view_, self);
    }
    window.finish_page_bridge();
    window.navigation_.window_closed();
    window.window_ = nullptr;
    window.view_ = nullptr;
    window.mark_closed();
    std::string label = window.attrs_.label;
    // Dropping the registry's reference may delete `window`; nothing touches it afterwards.
    window.backend_.window_gone(label);
}

} // namespace fw::gtk
