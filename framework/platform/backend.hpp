#pragma once
// The windowing side of the platform seam: the event loop and the windows with their web views.
// One implementation per platform (platform/gtk, platform/fake); the framework reaches it only
// through this interface.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/window.hpp"

namespace fw::platform {

class Backend {
  public:
    virtual ~Backend() = default;

    /// Any thread: queues `task` for the main thread; tasks run in the order they were posted.
    virtual void post(std::function<void()> task) = 0;

    // Main thread only.
    virtual Result<std::shared_ptr<Window>> build_window(const AppHandle &app,
                                                         WindowAttributes attrs) = 0;
    virtual std::shared_ptr<Window> find_window(std::string_view label) const = 0;
    /// Runs the loop on the calling thread until quit() or until the last window has closed;
    /// `ready` runs once, at its first ready event. Returns the exit code.
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int code) = 0;

    /// Any thread: closes what the backend holds before the process is handed to another program.
    virtual void cleanup_before_exit() = 0;

    /// Main thread. The activation token of another launch that is being handled, or empty once
    /// it has been: a window focused meanwhile comes forward on that launch's behalf, which a
    /// window manager that prevents focus stealing lets through.
    /// (Taken by value: a backend that uses it keeps it.)
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void set_activation_token(std::string /*token*/) {}
};

/// Opens a backend for the application's context, which outlives it.
using BackendFactory = std::function<Result<std::unique_ptr<Backend>>(const AppContext &context)>;

/// This build's backend (ZORVI_BACKEND): the display, the event loop and the shared web context.
Result<std::unique_ptr<Backend>> make_backend(const AppContext &context);

} // namespace fw::platform
