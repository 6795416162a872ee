#pragma once
// The window-state component: remembers windows' geometry between runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "plugins/window_state/keeper.hpp"

namespace fw::window_state {

struct Settings {
    std::string filename = ".window-state.json";
    StateFlags flags = StateFlags::all;
    /// Only windows whose label passes are restored, tracked and saved; no filter passes all.
    std::function<bool(std::string_view label)> filter;
};

/// Reads "<roaming data>/<identifier>/<filename>" once at set-up, restores and tracks the windows
/// the filter passes, and writes the file when the event loop ends. Failures stay silent.
PluginPtr make_plugin(Settings settings);

} // namespace fw::window_state
