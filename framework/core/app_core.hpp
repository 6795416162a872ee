#pragma once
// The application's shared state behind AppHandle, and the seam to the windowing backend. Only the
// framework includes this header.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/app.hpp"
#include "core/window.hpp"

namespace fw {

/// What a platform backend provides. Implemented once per platform (platform/gtk).
class Backend {
  public:
    virtual ~Backend() = default;
    /// Thread-safe.
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;
    /// Main thread.
    virtual Result<std::shared_ptr<Window>> build_window(const AppHandle &app,
                                                         WindowAttributes attrs) = 0;
    virtual std::shared_ptr<Window> find_window(std::string_view label) const = 0;
    /// Runs the loop until it is asked to end; `ready` runs once, at its first ready event.
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int code) = 0;
    virtual void cleanup_before_exit() = 0;
};

/// Creates the backend: the event loop, the shared web context and the asset protocol.
Result<std::unique_ptr<Backend>> make_backend(AppCore &core);

struct AppCore {
    AppContext context;
    std::vector<std::string> args;
    std::vector<PluginPtr> plugins;
    SetupHook setup;
    std::unique_ptr<Backend> backend;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    struct Listener {
        ListenerId id;
        std::string event;
        std::shared_ptr<std::function<void(const std::string &)>> callback;
    };
    std::mutex listener_mutex;
    std::vector<Listener> listeners;
    ListenerId next_listener = 1;

    /// Set when the exit event has been delivered; later posts are dropped.
    std::atomic<bool> ended{false};
};

} // namespace fw
