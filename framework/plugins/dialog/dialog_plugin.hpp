#pragma once
// The dialog component: message dialogs with custom buttons.
#include "core/app.hpp"

namespace fw::dialog {

PluginPtr make_plugin();

} // namespace fw::dialog
