#pragma once
// The "updater" component: reads its settings section during the build and keeps it as managed
// state for the update check.
#include "core/plugin.hpp"
#include "plugins/updater/http.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

/// The component's managed state, read with `AppHandle::state<UpdaterState>()`.
struct UpdaterState {
    UpdaterSettings settings;
    HeaderList headers; // default request headers; none are configured
    /// The bounds of every update request: the built-in ones (tests shorten them).
    TransferLimits limits;
};

PluginPtr make_updater_plugin();

} // namespace fw::updater
