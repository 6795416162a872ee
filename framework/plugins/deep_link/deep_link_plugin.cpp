#include "plugins/deep_link/deep_link_plugin.hpp"

namespace fw::deep_link {

namespace {

class DeepLinkPlugin final : public Plugin {
  public:
    std::string name() const override { return "deep-link"; }
};

} // namespace

PluginPtr make_plugin() { return std::make_unique<DeepLinkPlugin>(); }

} // namespace fw::deep_link
