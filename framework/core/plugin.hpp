#pragma once
// Components ("plugins") extend the application. The builder keeps them in registration order:
// that order is set-up order during the build and the order in which run events, the exit event
// included, reach them. Every hook runs on the main thread.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace fw {

class AppHandle;
class Window;

enum class RunEvent {
    ready, // the event loop's first ready event, after the setup hook has run
    exit,  // the event loop has ended; the process exits after every component has seen it
};

class Plugin {
  public:
    virtual ~Plugin() = default;

    /// The registered name; also keys the component's settings in the configuration.
    virtual std::string name() const = 0;

    /// True for a component whose set-up must run before the windowing backend is opened (a
    /// single-instance guard, so that a second copy never opens a display). It does so while it
    /// leads the list: the backend opens before the first component that answers false.
    virtual bool runs_before_backend() const { return false; }

    /// Runs once while the application is built. `settings` is the component's entry in the
    /// configuration's component settings, or null. An error fails the build.
    virtual Result<> setup(AppHandle &app, const nlohmann::json &settings) {
        (void)app;
        (void)settings;
        return {};
    }

    /// Runs for every window the application builds, before it is first shown.
    virtual void window_created(Window &window) { (void)window; }

    virtual void run_event(AppHandle &app, RunEvent event) {
        (void)app;
        (void)event;
    }
};

using PluginPtr = std::unique_ptr<Plugin>;

} // namespace fw
