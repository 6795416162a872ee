#include "plugins/single_instance/single_instance_plugin.hpp"

#include <cstdlib>
#include <memory>
#include <variant>

#include "platform/instance_guard.hpp"
#include "plugins/single_instance/handover.hpp"

namespace fw::single_instance {

namespace {

// Nothing in this component writes a log line: a second copy ends before the log component is
// set up, and the first copy's hand-overs are the shell's business.

/// The first copy's guard, kept in the managed state for the exit hook.
struct GuardState {
    std::unique_ptr<platform::InstanceGuard> guard;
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
        if (first.guard) app.manage(std::make_shared<GuardState>(std::move(first.guard)));
        return {};
    }

    void run_event(AppHandle &app, RunEvent event) override {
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
        if (!sender.deliver(build_handover_text(current_dir_text(), app.args()))) return;
        app.cleanup_before_exit();
        // Nothing of this copy needs saving, and other threads may already run: leave without
        // static destructors racing them.
        std::_Exit(0);
    }

    // Hand-overs are received only once the setup hook has run, so one never reaches the shell
    // before its main window exists; until then senders wait.
    void start_receiving(const AppHandle &app, platform::InstanceGuard &guard) {
        guard.receive([app](std::function<void()> task) { app.post_to_main(std::move(task)); },
                      [app, callback = callback_](std::string_view text) {
                          auto handover = parse_handover_text(text);
                          AppHandle target = app;
                          if (*callback) {
                              (*callback)(target, std::move(handover.args),
                                          std::move(handover.cwd));
                          }
                      });
    }

    std::shared_ptr<Callback> callback_;
};

} // namespace

PluginPtr make_plugin(Callback on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

} // namespace fw::single_instance
