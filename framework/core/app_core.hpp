#pragma once
// The application's shared state behind AppHandle. Only the framework includes this header.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/app.hpp"
#include "core/window.hpp"
#include "platform/backend.hpp"

namespace fw {

struct AppCore {
    AppContext context;
    std::vector<std::string> args;
    std::vector<PluginPtr> plugins;
    SetupHook setup;
    std::thread::id main_thread = std::this_thread::get_id();

    /// Set once, on the main thread, while the application is built. Posts that arrive before
    /// it is open wait in `early_posts`.
    std::mutex backend_mutex;
    std::unique_ptr<platform::Backend> backend;
    std::vector<std::function<void()>> early_posts;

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
