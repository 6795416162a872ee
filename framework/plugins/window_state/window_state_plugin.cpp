#include "plugins/window_state/window_state_plugin.hpp"

namespace fw::window_state {

namespace {

class WindowStatePlugin final : public Plugin {
  public:
    explicit WindowStatePlugin(Settings settings) : settings_(std::move(settings)) {}
    std::string name() const override { return "window-state"; }

  private:
    Settings settings_;
};

} // namespace

PluginPtr make_plugin(Settings settings) {
    return std::make_unique<WindowStatePlugin>(std::move(settings));
}

} // namespace fw::window_state
