/*
 * Registers the "updater" component. Its setup turns the configuration section into settings and,
 * only when that succeeds, manages a shared `UpdaterState` holding them. The state's headers and
 * limits keep their defaults.
 */
#include "plugins/updater/updater_plugin.hpp"

#include <memory>

#include "core/app.hpp"
#include "plugins/updater/settings.hpp"

namespace fw::updater {
namespace {

class UpdaterPlugin final : public Plugin {
  public:
    std::string name() const override { return "updater"; }

    Result<> setup(AppHandle &app, const nlohmann::json &section) override {
        auto settings = read_updater_settings(section);
        // A bad section fails setup, and no state is managed.
        if (!settings) return fail(std::move(settings).error());
        auto state = std::make_shared<UpdaterState>();
        state->settings = std::move(*settings);
        app.manage<UpdaterState>(std::move(state));
        return {};
    }
};

} // namespace

PluginPtr make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

} // namespace fw::updater
