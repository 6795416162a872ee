#include "plugins/single_instance/single_instance_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "core/app_core.hpp"
#include "core/log.hpp"
#include "platform/instance_guard.hpp"
#include "plugins/single_instance/handover.hpp"

namespace fw::single_instance {

namespace {

// A second copy ends before the log component is set up, and the first copy's hand-overs are the
// shell's business: the one line this component writes says why a first copy runs unguarded,
// once the log can take it.
constexpr const char *log_target = "fw::single_instance";

/// The first copy's guard, kept in the managed state for the exit hook.
struct GuardState {
    std::unique_ptr<platform::InstanceGuard> guard;
};

/// Why a first copy has no guard, until the log has taken it.
struct UnguardedState {
    std::string reason;
};

class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(Callback callback)
        : callback_(std::make_shared<Callback>(std::move(callback))) {}
    std::string name() const override { return "single-instance"; }
    // A second copy hands over before the display is opened or the windowing side is loaded.
    bool runs_before_backend() const override { return true; }

    Result<> setup(AppHandle &app, const nlohmann::json &) override {
        auto outcome = platform::acquire_instance(app.config().identifier);
        if (auto *second = std::get_if<platform::SecondCopy>(&outcome)) {
            hand_over_or_continue(app, *second->sender);
            // Still here: no first copy answers, so this one runs on its own, without a guard.
            return {};
        }
        auto &first = std::get<platform::FirstCopy>(outcome);
        if (first.guard) {
            app.manage(std::make_shared<GuardState>(GuardState{std::move(first.guard)}));
        } else {
            app.manage(std::make_shared<UnguardedState>(
                UnguardedState{std::move(first.unguarded_reason)}));
        }
        return {};
    }

    void run_event(AppHandle &app, RunEvent event) override {
        if (auto *unguarded = app.try_state<UnguardedState>();
            unguarded && event == RunEvent::ready) {
            FW_LOG(log::Level::warn, log_target,
                   "running without the single-instance guard, so later launches open their own "
                   "windows: {}",
                   unguarded->reason);
        }
        auto *state = app.try_state<GuardState>();
        if (!state) return;
        if (event == RunEvent::ready) {
            start_receiving(app, *state->guard);
        } else if (event == RunEvent::exit) {
            state->guard->release();
        }
    }

  private:
    static void hand_over_or_continue(const AppHandle &app, platform::InstanceSender &sender) {
        const auto text = build_handover_text(current_dir_text(), app.args());
        if (text.size() > platform::max_handover_text_bytes) {
            // The running copy would refuse it: say so rather than lose the launch unseen.
            std::fprintf(stderr,
                         "%s is already running, and this launch's command line (%zu bytes) is "
                         "too long to hand over to it (at most %zu bytes)\n",
                         app.product().name.c_str(), text.size(),
                         platform::max_handover_text_bytes);
            std::fflush(stderr);
            std::_Exit(1);
        }
        auto delivered = sender.deliver(text);
        if (!delivered) return;
        if (*delivered == platform::Delivery::not_taken) {
            // The running copy is there but did not take it, even when sent again: this launch
            // still ends, as it would have after a hand-over, but says that it came to nothing.
            std::fprintf(stderr,
                         "%s is already running but did not take this launch's hand-over: the "
                         "link was not handed over\n",
                         app.product().name.c_str());
            std::fflush(stderr);
        }
        app.cleanup_before_exit();
        // Nothing of this copy needs saving, and other threads may already run: leave without
        // static destructors racing them.
        std::_Exit(0);
    }

    // Hand-overs are received only once the setup hook has run, so one never reaches the shell
    // before its main window exists; until then senders wait.
    // While the callback runs, windows brought forward do so on the second launch's behalf.
    void start_receiving(const AppHandle &app, platform::InstanceGuard &guard) {
        guard.receive([app](std::function<void()> task) { app.post_to_main(std::move(task)); },
                      [app, callback = callback_](const platform::ReceivedHandover &received) {
                          auto handover = parse_handover_text(received.text);
                          AppHandle target = app;
                          auto &backend = *target.core().backend;
                          backend.set_activation_token(std::string(received.activation_token));
                          if (*callback) {
                              (*callback)(target, std::move(handover.args),
                                          std::move(handover.cwd));
                          }
                          backend.set_activation_token({});
                      });
    }

    std::shared_ptr<Callback> callback_;
};

} // namespace

PluginPtr make_plugin(Callback on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

} // namespace fw::single_instance
