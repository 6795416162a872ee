#include "plugins/single_instance/single_instance_plugin.hpp"

#include <cstdlib>
#include <memory>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "plugins/single_instance/handover.hpp"

namespace fw::single_instance {

namespace {

// Nothing in this component writes a log line: a second copy ends before the log component is
// set up, and the first copy's hand-overs are the shell's business.

/// The first copy's guard, kept in the managed state for the exit hook.
struct GuardState {
    platform::InstanceLock lock;
    platform::InstanceListener listener;
    platform::MainLoopWatch watch;
};

class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(Callback callback)
        : callback_(std::make_shared<Callback>(std::move(callback))) {}
    std::string name() const override { return "single-instance"; }

    Result<> setup(AppHandle &app, const nlohmann::json &) override {
        auto dir = platform::runtime_dir();
        // Without a private runtime folder there is nowhere safe for the guard: run unguarded.
        if (!dir) return {};
        auto names = instance_paths(*dir, app.config().identifier);
        auto guard = std::make_shared<GuardState>();
        auto outcome = platform::InstanceLock::try_acquire(names.lock, guard->lock);
        if (outcome == platform::InstanceLock::Outcome::held_elsewhere) {
            hand_over_or_continue(app, names.socket);
            // Still here: no first copy answers, so this one runs on its own, without a guard.
            return {};
        }
        // A lock that could not be taken for another reason still makes this the first copy.
        if (auto listener = platform::InstanceListener::open(names.socket)) {
            guard->listener = std::move(*listener);
        }
        app.manage(guard);
        return {};
    }

    void run_event(AppHandle &app, RunEvent event) override {
        auto *guard = app.try_state<GuardState>();
        if (!guard) return;
        if (event == RunEvent::ready) {
            start_receiving(app, *guard);
        } else if (event == RunEvent::exit) {
            guard->lock.release();
            guard->watch.reset();
            guard->listener.close();
        }
    }

  private:
    struct Paths {
        std::filesystem::path lock;
        std::filesystem::path socket;
    };

    static Paths instance_paths(const std::filesystem::path &dir, const std::string &id) {
        return {dir / (id + "-sim"), dir / (id + "-sic")};
    }

    static void hand_over_or_continue(const AppHandle &app, const std::filesystem::path &socket) {
        auto text = build_handover_text(current_dir_text(), app.args());
        if (!platform::send_to_instance_socket(socket, frame_handover(handover_marker, text))) {
            return;
        }
        app.cleanup_before_exit();
        // Nothing of this copy needs saving, and the web context's threads are already running:
        // leave without static destructors racing them.
        std::_Exit(0);
    }

    // Connections are accepted only once the setup hook has run, so a hand-over never reaches the
    // shell before its main window exists; until then senders wait in the socket's backlog.
    void start_receiving(const AppHandle &app, GuardState &guard) {
        if (!guard.listener.is_open() || guard.watch.active()) return;
        // The watch holds its own handle clone; the exit hook drops it with the watch.
        guard.watch = platform::MainLoopWatch(
            guard.listener.fd(), [app, callback = callback_, listener = &guard.listener] {
                receive_all(app, *callback, *listener);
            });
    }

    static void receive_all(const AppHandle &app, const Callback &callback,
                            const platform::InstanceListener &listener) {
        while (auto peer = listener.accept_peer()) {
            auto message = platform::read_instance_message(peer.get(), max_handover_length);
            if (!message) continue; // refused: closed without an answer
            if (message->marker == handover_marker) {
                auto handover = parse_handover_text(message->data);
                AppHandle target = app;
                if (callback) callback(target, std::move(handover.args), std::move(handover.cwd));
            }
            platform::answer_instance_peer(peer.get());
        }
    }

    std::shared_ptr<Callback> callback_;
};

} // namespace

PluginPtr make_plugin(Callback on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

} // namespace fw::single_instance
