#pragma once
// The window-state component: remembers windows' geometry between runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.hpp"

namespace fw::window_state {

enum StateFlags : std::uint32_t {
    size = 1,
    position = 2,
    maximized = 4,
    visible = 8,
    decorations = 16,
    fullscreen = 32,
};

struct Settings {
    std::string filename = ".window-state.json";
    std::uint32_t flags = 0x3f;
    /// Only windows whose label passes are restored, tracked and saved.
    std::function<bool(std::string_view label)> filter;
};

PluginPtr make_plugin(Settings settings);

} // namespace fw::window_state
