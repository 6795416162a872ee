#include <utility>

#include "core/app.hpp"
#include "plugins/opener/opener.hpp"

namespace fw {

namespace {

class OpenerPlugin final : public Plugin {
  public:
    explicit OpenerPlugin(std::shared_ptr<opener::Opener> state) : state_(std::move(state)) {}

    std::string name() const override { return "opener"; }

    Result<> setup(AppHandle &app, const nlohmann::json &settings) override {
        (void)settings;
        app.manage<opener::Opener>(state_);
        return {};
    }

  private:
    std::shared_ptr<opener::Opener> state_;
};

} // namespace

PluginPtr make_opener_plugin() {
    return make_opener_plugin(
        std::make_shared<opener::SystemOpener>(platform::make_system_opener_backend()));
}

PluginPtr make_opener_plugin(std::shared_ptr<opener::Opener> state) {
    return std::make_unique<OpenerPlugin>(std::move(state));
}

} // namespace fw
