/*
 * Wraps the log settings as a component. Its setup finds the local data folder, builds the writer
 * from the app's identifier and product name, and installs it as the process logger only when the
 * settings ask for that.
 */
#include "plugins/log/log_plugin.hpp"

#include "core/app.hpp"
#include "platform/paths.hpp"

namespace fw {

namespace {

class LogPlugin : public Plugin {
  public:
    explicit LogPlugin(LogSettings settings) : settings_(std::move(settings)) {}

    std::string name() const override { return "log"; }

    Result<> setup(AppHandle &app, const nlohmann::json &) override {
        auto local = platform::local_data_dir();
        if (!local) return fail(std::move(local).error());
        auto writer = build_log_writer(
            settings_, LogPlace{*local, app.config().identifier, app.product().name});
        if (!writer) return fail(std::move(writer).error());
        // With install_logger false, the built writer is destroyed on return. Building it has
        // still created the folder and opened and size-checked the file.
        if (settings_.install_logger) install_log_writer(std::move(*writer));
        return {};
    }

  private:
    LogSettings settings_;
};

} // namespace

PluginPtr make_log_plugin(LogSettings settings) {
    return std::make_unique<LogPlugin>(std::move(settings));
}

} // namespace fw
