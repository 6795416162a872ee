/*
 * On setup, the plugin records the app identifier, builds the state file path under the roaming
 * data folder and loads any stored states into a shared StateKeeper. Each created window that
 * passes the filter is then tracked by that keeper. When the exit run event arrives, the plugin
 * captures the open windows and writes all states back, and the result of that write is discarded.
 * Both window_created and run_event do nothing until setup has created the keeper.
 */
#include "plugins/window_state/window_state_plugin.hpp"

#include <filesystem>
#include <optional>

#include "core/window.hpp"
#include "platform/paths.hpp"

namespace fw::window_state {

namespace {

class WindowStatePlugin final : public Plugin {
  public:
    explicit WindowStatePlugin(Settings settings) : settings_(std::move(settings)) {}
    std::string name() const override { return "window-state"; }

    Result<> setup(AppHandle &app, const nlohmann::json &) override {
        // A missing or broken file means nothing is remembered; the next save replaces it.
        identifier_ = app.config().identifier;
        // When the platform reports no roaming folder, the keeper starts with an empty map.
        auto path = state_path();
        keeper_ = std::make_shared<StateKeeper>(settings_.flags,
                                                path ? load_states_file(*path) : StateMap{});
        return {};
    }

    void window_created(Window &window) override {
        // An empty filter passes every label. A window created before setup, while keeper_ is
        // still null, is ignored.
        if (!keeper_ || (settings_.filter && !settings_.filter(window.label()))) return;
        keeper_->track(window);
    }

    void run_event(AppHandle &app, RunEvent event) override {
        if (event != RunEvent::exit || !keeper_) return;
        (void)save(app);
    }

  private:
    std::optional<std::filesystem::path> state_path() const {
        auto roaming = platform::roaming_data_dir();
        if (!roaming) return std::nullopt;
        return *roaming / identifier_ / settings_.filename;
    }

    Result<> save(const AppHandle &app) {
        auto path = state_path();
        if (!path) return fail("the roaming data folder is unknown");
        // Each tracked label is looked up through the app to read its current geometry. If
        // capturing fails, the function returns before writing, so the file on disk is left
        // unchanged.
        auto captured = keeper_->capture_open(
            [&app](std::string_view label) { return app.find_window(label); });
        if (!captured) return captured;
        return save_states_file(*path, keeper_->states());
    }

    Settings settings_;
    std::string identifier_;
    std::shared_ptr<StateKeeper> keeper_;
};

} // namespace

PluginPtr make_plugin(Settings settings) {
    return std::make_unique<WindowStatePlugin>(std::move(settings));
}

} // namespace fw::window_state
