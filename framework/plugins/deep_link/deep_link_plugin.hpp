#pragma once
// The deep-link component: the links of the launch and the event "deep-link://new-url".
#include "core/app.hpp"

namespace fw::deep_link {

PluginPtr make_plugin();

} // namespace fw::deep_link
