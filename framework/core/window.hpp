#pragma once
// Windows with one web view each, what builds them and what they report.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/download.hpp"
#include "core/error.hpp"
#include "url/url.hpp"

namespace fw {

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

/// Where a web view starts: an app page served by the asset protocol, or an external URL.
struct StartLocation {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string value; // app: a relative path ("index.html"); external: an absolute URL

    static StartLocation app(std::string path) { return {Kind::app, std::move(path)}; }
    static StartLocation external(const url::Url &url) { return {Kind::external, url.href()}; }
};

/// The scheme and host under which embedded pages are served: asset://shell.localhost/index.html.
inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_host = "shell.localhost";

/// The web view that asked for a pop-up. Opaque to portable code; the new window's web view is
/// created related to it (same web process, session, cookies and storage).
struct OpenerRef {
    std::shared_ptr<void> native;
};

struct NewWindowFeatures {
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
    OpenerRef opener;
};

class Window;

/// The answer to a pop-up request: hand over a window built for it, or refuse.
struct NewWindowResponse {
    std::shared_ptr<Window> window; // null: refused

    static NewWindowResponse create(std::shared_ptr<Window> w) { return {std::move(w)}; }
    static NewWindowResponse deny() { return {}; }
};

using NavigationHandler = std::function<bool(const url::Url &url)>;
using NewWindowHandler = std::function<NewWindowResponse(url::Url url, NewWindowFeatures features)>;
/// Called for the started and the finished event; true lets a started download proceed.
using DownloadHandler = std::shared_ptr<std::function<bool(Window &window, DownloadEvent &event)>>;
/// Called when a load of the top-level document fails (not when it is cancelled, the navigation
/// policy's refusals included): the page to show in place of the web view's error page, or nothing
/// to keep the web view's own.
using LoadFailedHandler = std::function<std::optional<StartLocation>(const url::Url &url)>;
/// Called for each HTTP authentication challenge of a site (a proxy's are left to the web view),
/// with the challenging origin as a URL: true lets the web view ask the user, false refuses the
/// challenge without showing anything.
using AuthenticationHandler = std::function<bool(const url::Url &origin)>;

struct WindowAttributes {
    std::string label;
    StartLocation start;
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool visible = true;
    std::optional<std::string> top_frame_script;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    LoadFailedHandler on_load_failed;
    AuthenticationHandler on_authentication;
    OpenerRef related_to;
};

class WindowBuilder {
  public:
    WindowBuilder(std::string label, StartLocation start) {
        attrs_.label = std::move(label);
        attrs_.start = std::move(start);
    }
    WindowBuilder &title(std::string t) { return attrs_.title = std::move(t), *this; }
    WindowBuilder &inner_size(double w, double h) { return attrs_.inner_size = {w, h}, *this; }
    WindowBuilder &min_inner_size(double w, double h) {
        return attrs_.min_inner_size = {w, h}, *this;
    }
    WindowBuilder &position(double x, double y) { return attrs_.position = {x, y}, *this; }
    WindowBuilder &visible(bool v) { return attrs_.visible = v, *this; }
    /// Runs in every new top-level document before the page's scripts; never in frames.
    WindowBuilder &initialization_script(std::string js) {
        return attrs_.top_frame_script = std::move(js), *this;
    }
    WindowBuilder &on_navigation(NavigationHandler h) {
        return attrs_.on_navigation = std::move(h), *this;
    }
    WindowBuilder &on_new_window(NewWindowHandler h) {
        return attrs_.on_new_window = std::move(h), *this;
    }
    WindowBuilder &on_download(DownloadHandler h) {
        return attrs_.on_download = std::move(h), *this;
    }
    WindowBuilder &on_load_failed(LoadFailedHandler h) {
        return attrs_.on_load_failed = std::move(h), *this;
    }
    WindowBuilder &on_authentication(AuthenticationHandler h) {
        return attrs_.on_authentication = std::move(h), *this;
    }
    /// Creates the web view related to the opener of a pop-up; the opener's request then loads
    /// into it instead of the start location.
    WindowBuilder &related_to(OpenerRef opener) {
        return attrs_.related_to = std::move(opener), *this;
    }

    WindowAttributes &attributes() { return attrs_; }
    Result<std::shared_ptr<Window>> build(const AppHandle &app) && {
        return app.build_window(std::move(*this));
    }

  private:
    WindowAttributes attrs_;
};

/// Device pixels: logical pixels times the monitor's scale factor.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
};

struct WindowEvent {
    enum class Kind { resized, moved, close_requested };
    Kind kind = Kind::resized;
    PhysicalSize size;         // resized: the new inner size
    PhysicalPosition position; // moved: the new outer position
};

using WindowEventHandler = std::function<void(Window &window, const WindowEvent &event)>;

/// A window with one web view. Built by WindowBuilder, owned by the application, found again by
/// label. The public members run the checks every platform shares and then the backend's own
/// `*_impl`: a window belongs to the thread that built it (the main thread) and answers every call
/// from another thread, and every call once it is closed, with an error.
class Window {
  public:
    virtual ~Window() = default;
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    /// Any thread.
    const std::string &label() const { return label_; }
    AppHandle app() const { return app_; }

    Result<> show();
    Result<> hide();
    Result<> unminimize();
    Result<> focus();
    Result<> close();
    /// Loads `url` in the web view. Navigations asked for in quick succession load one at a
    /// time, each once the one before has been answered or has failed (or has waited a few
    /// seconds), so that none is cancelled before its request has gone out.
    Result<> navigate(const url::Url &url);
    Result<> set_inner_size(LogicalSize size);
    Result<> set_position(LogicalPosition position);
    Result<bool> is_visible() const;
    /// The web view's current page.
    Result<std::string> current_url() const;

    // Geometry and state in device pixels, as a window-state keeper needs them.
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalPosition> outer_position() const;
    Result<bool> is_maximized() const;
    Result<bool> is_minimized() const;
    Result<bool> is_fullscreen() const;
    Result<bool> is_decorated() const;
    Result<> set_inner_size_physical(PhysicalSize size);
    Result<> set_outer_position(PhysicalPosition position);
    Result<> maximize();
    Result<> set_fullscreen(bool fullscreen);
    Result<> set_decorations(bool decorated);
    Result<std::vector<Monitor>> monitors() const;
    /// Handlers run on the main thread, in the order they were added, for as long as the window
    /// lives; a close request is never refused by them.
    Result<> on_window_event(WindowEventHandler handler);

  protected:
    Window(AppHandle app, std::string label);

    /// The backend's native window is gone: every later call answers "the window is closed".
    void mark_closed() { closed_ = true; }
    bool is_closed() const { return closed_; }
    /// Hands `event` to every handler; a handler may close windows, this one included.
    void dispatch_event(const WindowEvent &event);
    std::size_t event_handler_count() const { return event_handlers_.size(); }

  private:
    Result<> usable() const;

    virtual Result<> show_impl() = 0;
    virtual Result<> hide_impl() = 0;
    virtual Result<> unminimize_impl() = 0;
    virtual Result<> focus_impl() = 0;
    virtual Result<> close_impl() = 0;
    virtual Result<> navigate_impl(const url::Url &url) = 0;
    virtual Result<> set_inner_size_impl(LogicalSize size) = 0;
    virtual Result<> set_position_impl(LogicalPosition position) = 0;
    virtual Result<bool> is_visible_impl() const = 0;
    virtual Result<std::string> current_url_impl() const = 0;
    virtual Result<PhysicalSize> inner_size_impl() const = 0;
    virtual Result<PhysicalPosition> outer_position_impl() const = 0;
    virtual Result<bool> is_maximized_impl() const = 0;
    virtual Result<bool> is_minimized_impl() const = 0;
    virtual Result<bool> is_fullscreen_impl() const = 0;
    virtual Result<bool> is_decorated_impl() const = 0;
    virtual Result<> set_inner_size_physical_impl(PhysicalSize size) = 0;
    virtual Result<> set_outer_position_impl(PhysicalPosition position) = 0;
    virtual Result<> maximize_impl() = 0;
    virtual Result<> set_fullscreen_impl(bool fullscreen) = 0;
    virtual Result<> set_decorations_impl(bool decorated) = 0;
    virtual Result<std::vector<Monitor>> monitors_impl() const = 0;

    AppHandle app_;
    std::string label_;
    std::thread::id owner_;
    bool closed_ = false;
    std::vector<WindowEventHandler> event_handlers_;
};

} // namespace fw
