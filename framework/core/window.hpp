#pragma once
// Windows with one web view each. Built by WindowBuilder, owned by the application, found again by
// label. Every Window member must be called on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    Kind kind;
    PhysicalSize size;         // resized: the new inner size
    PhysicalPosition position; // moved: the new outer position
};

using WindowEventHandler = std::function<void(Window &window, const WindowEvent &event)>;

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string &label() const = 0;
    virtual AppHandle app() const = 0;
    virtual Result<> show() = 0;
    virtual Result<> hide() = 0;
    virtual Result<> unminimize() = 0;
    virtual Result<> focus() = 0;
    virtual Result<> close() = 0;
    virtual Result<> navigate(const url::Url &url) = 0;
    virtual Result<> set_inner_size(LogicalSize size) = 0;
    virtual Result<> set_position(LogicalPosition position) = 0;
    virtual bool is_visible() const = 0;
    /// The web view's current page.
    virtual std::string current_url() const = 0;

    // Geometry and state in device pixels, as a window-state keeper needs them.
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_fullscreen() const = 0;
    virtual Result<bool> is_decorated() const = 0;
    virtual Result<> set_inner_size_physical(PhysicalSize size) = 0;
    virtual Result<> set_outer_position(PhysicalPosition position) = 0;
    virtual Result<> maximize() = 0;
    virtual Result<> set_fullscreen(bool fullscreen) = 0;
    virtual Result<> set_decorations(bool decorated) = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    /// Handlers run on the main thread for as long as the window lives; a close request is never
    /// refused by them.
    virtual void on_window_event(WindowEventHandler handler) = 0;
};

} // namespace fw
