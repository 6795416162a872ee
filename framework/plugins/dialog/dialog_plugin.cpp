#include "plugins/dialog/dialog_plugin.hpp"

namespace fw::dialog {

namespace {

class DialogPlugin final : public Plugin {
  public:
    std::string name() const override { return "dialog"; }
};

} // namespace

PluginPtr make_plugin() { return std::make_unique<DialogPlugin>(); }

} // namespace fw::dialog
