#include "plugins/single_instance/single_instance_plugin.hpp"

namespace fw::single_instance {

namespace {

class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

  private:
    Callback callback_;
};

} // namespace

PluginPtr make_plugin(Callback on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

} // namespace fw::single_instance
