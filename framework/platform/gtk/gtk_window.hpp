#pragma once
// A shell window on GTK 3 and WebKitGTK 4.1: a toplevel holding one web view. The window creates
// the widgets, connects their signals and hands each concern to its unit: geometry, navigation,
// the restore after a web process ended, the page bridge and downloads. Only platform/gtk
// includes this.
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

#include "core/window.hpp"
#include "platform/gtk/callbacks.hpp"
#include "platform/gtk/window_downloads.hpp"
#include "platform/gtk/window_geometry.hpp"
#include "platform/gtk/window_navigation.hpp"
#include "platform/gtk/window_page_bridge.hpp"
#include "platform/gtk/window_restore.hpp"

namespace fw::gtk {

class GtkBackend;

class GtkWindowImpl final : public Window,
                            public std::enable_shared_from_this<GtkWindowImpl>,
                            private NavigationHost {
  public:
    GtkWindowImpl(GtkBackend &backend, AppHandle app, WindowAttributes attrs);
    ~GtkWindowImpl() override;
    GtkWindowImpl(const GtkWindowImpl &) = delete;
    GtkWindowImpl &operator=(const GtkWindowImpl &) = delete;

    Result<> create(WebKitWebContext *context);

    /// Null once the window has been destroyed.
    WebKitWebView *view() const { return view_; }
    WindowNavigation &navigation() { return navigation_; }
    /// The window's downloads; one that runs keeps the window alive until it ends.
    std::shared_ptr<WindowDownloads> downloads() { return {shared_from_this(), &downloads_}; }

  private:
    Result<> show_impl() override;
    Result<> hide_impl() override;
    Result<> unminimize_impl() override;
    Result<> focus_impl() override;
    Result<> close_impl() override;
    Result<> navigate_impl(const url::Url &url) override;
    Result<> set_inner_size_impl(LogicalSize size) override;
    Result<> set_position_impl(LogicalPosition position) override;
    Result<bool> is_visible_impl() const override { return gtk_widget_get_visible(window_) != 0; }
    Result<std::string> current_url_impl() const override;
    Result<PhysicalSize> inner_size_impl() const override { return geometry_.inner_size(); }
    Result<PhysicalPosition> outer_position_impl() const override {
        return geometry_.outer_position();
    }
    Result<bool> is_maximized_impl() const override { return geometry_.is_maximized(); }
    Result<bool> is_minimized_impl() const override { return geometry_.is_minimized(); }
    Result<bool> is_fullscreen_impl() const override { return geometry_.is_fullscreen(); }
    Result<bool> is_decorated_impl() const override { return geometry_.is_decorated(); }
    Result<> set_inner_size_physical_impl(PhysicalSize size) override;
    Result<> set_outer_position_impl(PhysicalPosition position) override;
    Result<> maximize_impl() override;
    Result<> set_fullscreen_impl(bool fullscreen) override;
    Result<> set_decorations_impl(bool decorated) override;
    Result<std::vector<Monitor>> monitors_impl() const override { return geometry_.monitors(); }

    // What the navigation unit asks of its window.
    void load(const std::string &uri) override;
    void later(std::function<void()> task) override;
    void open_new_window(url::Url url, bool user_gesture) override;
    std::shared_ptr<void> keep_alive() override { return shared_from_this(); }

    GtkWidget *create_view(WebKitWebContext *context, WebKitWebView *opener);
    void connect_signals();
    gboolean decide_policy(WebKitPolicyDecision *decision, WebKitPolicyDecisionType type);
    gboolean authenticate(WebKitAuthenticationRequest *request);
    void process_ended(WebKitWebProcessTerminationReason reason);
    void ready_to_show();
    void configured();
    void web_close();
    void destroyed();
    GtkWidget *create_popup(WebKitNavigationAction *action);
    // `action`: WebKit's pop-up request, or none for a link that asks for a new window.
    GtkWidget *open_popup(url::Url url, WebKitNavigationAction *action, bool user_gesture);

    GtkBackend &backend_;
    // What only the window itself uses of its builder's attributes.
    StartLocation start_;
    std::string title_;
    bool visible_;
    std::optional<std::string> top_frame_script_;
    NewWindowHandler on_new_window_;
    AuthenticationHandler on_authentication_;
    OpenerRef related_to_; // until the view is created

    GtkWidget *window_ = nullptr;   // owned by GTK's toplevel list until destroyed
    WebKitWebView *view_ = nullptr; // owned by window_
    WindowGeometry geometry_;
    WindowNavigation navigation_;
    WindowRestore restore_;
    PageBridge page_bridge_;
    WindowDownloads downloads_;
    // The window's and the view's handlers, connected with this window.
    SignalConnections connections_;
};

} // namespace fw::gtk
