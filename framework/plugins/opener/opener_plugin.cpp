#include <utility>

#include "core/app.hpp"
#include "plugins/opener/opener.hpp"

namespace fw {

namespace {

class OpenerPlugin final : public Plugin {
  public:
    /// Without a state of its own the plugin opens through the system's opener, made at set-up:
    /// by then the windowing side is loaded, and a second copy never makes one.
    explicit OpenerPlugin(std::shared_ptr<opener::Opener> state) : state_(std::move(state)) {}

    std::string name() const override { return "opener"; }

    Result<> setup(AppHandle &app, const nlohmann::json &settings) override {
        (void)settings;
        if (!state_) {
            state_ = std::make_shared<opener::SystemOpener>(platform::make_system_opener_backend());
        }
        app.manage<opener::Opener>(state_);
        return {};
    }

  private:
    std::shared_ptr<opener::Opener> state_;
};

} // namespace

PluginPtr make_opener_plugin() { return std::make_unique<OpenerPlugin>(nullptr); }

PluginPtr make_opener_plugin(std::shared_ptr<opener::Opener> state) {
    return std::make_unique<OpenerPlugin>(std::move(state));
}

} // namespace fw
