#pragma once
// The application: a builder with ordered components and a setup hook, the event loop, and the
// cheap, thread-safe handle that callbacks keep.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/plugin.hpp"

namespace fw {

class Window;
class WindowBuilder;
struct AppCore;

namespace platform {
class Backend;
} // namespace platform

/// Opens the windowing backend for the application's context (platform/backend.hpp).
using BackendFactory =
    std::function<Result<std::unique_ptr<platform::Backend>>(const AppContext &context)>;

using ListenerId = std::uint64_t;

/// A clone of the running application. Copies share one application; every member is safe to
/// call from any thread unless it says "main thread".
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const Config &config() const;
    const ProductInfo &product() const;
    const EmbeddedAssetTable &assets() const;
    /// The process's command line, program path first.
    const std::vector<std::string> &args() const;

    /// Runs `task` on the main thread, in order of posting; tasks posted before the windowing
    /// backend is open wait for it. Dropped once the loop has ended.
    void post_to_main(std::function<void()> task) const;
    /// True on the thread that built the application and runs its event loop.
    bool on_main_thread() const;

    /// Main thread: builds a window; every component's window hook runs before it returns.
    Result<std::shared_ptr<Window>> build_window(WindowBuilder builder) const;
    /// Main thread: the open window with this label, or null (also on any other thread).
    std::shared_ptr<Window> find_window(std::string_view label) const;

    /// Application events: listeners run on the main thread with the payload text.
    void emit(std::string_view event, std::string payload) const;
    ListenerId listen(std::string event,
                      std::function<void(const std::string &payload)> listener) const;
    void unlisten(ListenerId id) const;

    /// Managed state, one value per type. `state<T>()` ends the process when T is not managed.
    template <class T> void manage(std::shared_ptr<T> value) const {
        manage_any(typeid(T), std::move(value));
    }
    template <class T> T &state() const { return *static_cast<T *>(lookup_any(typeid(T), true)); }
    template <class T> T *try_state() const {
        return static_cast<T *>(lookup_any(typeid(T), false));
    }

    /// Closes what the framework holds before the process is handed to another program.
    void cleanup_before_exit() const;
    /// Ends the event loop with `code`; the exit event then reaches the components.
    void exit(int code) const;

    AppCore &core() const { return *core_; }

  private:
    void manage_any(std::type_index type, std::shared_ptr<void> value) const;
    void *lookup_any(std::type_index type, bool required) const;
    std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<Result<>(AppHandle &app)>;

class App {
  public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    /// Runs the event loop on the main thread and exits the process with its code.
    [[noreturn]] void run();
    /// Runs the event loop on the main thread and delivers the exit event to the components;
    /// returns the loop's exit code. Later posts are dropped. run() without the process exit.
    int run_loop();

  private:
    std::shared_ptr<AppCore> core_;
};

class AppBuilder {
  public:
    AppBuilder();
    /// Appends a component; one with the same name is removed first, the new one goes last.
    AppBuilder &register_plugin(PluginPtr plugin);
    AppBuilder &set_setup_hook(SetupHook hook);
    /// The command line the components read (program path first).
    AppBuilder &set_args(std::vector<std::string> args);
    /// Replaces the platform's windowing backend (tests open a fake one).
    AppBuilder &set_backend(BackendFactory factory);
    /// Sets up every component in registration order on the calling thread, which becomes the
    /// main thread. The windowing backend is opened just before the first component that does
    /// not run before it (Plugin::runs_before_backend), or after the last set-up. The first
    /// failure is returned.
    Result<App> build(AppContext context);

    const std::vector<PluginPtr> &plugins() const { return plugins_; }

  private:
    std::vector<PluginPtr> plugins_;
    SetupHook setup_;
    std::vector<std::string> args_;
    BackendFactory backend_;
};

/// Starts a named thread with a stack of `stack_bytes` and waits for it to end. An error means
/// the thread could not be started.
Result<> run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body);

/// Starts a thread with the platform's default stack size that nobody waits for, named `name`
/// when one is given (at most 15 bytes are kept).
Result<> start_detached_thread(std::function<void()> body, std::string_view name = {});

} // namespace fw
