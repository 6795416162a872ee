#pragma once
// The single-instance component: a second launch hands its arguments and working directory to
// the running instance and exits.
#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"

namespace fw::single_instance {

/// Runs in the first instance, on the main thread, for every second launch.
using Callback =
    std::function<void(AppHandle &app, std::vector<std::string> args, std::string cwd)>;

PluginPtr make_plugin(Callback on_second_instance);

} // namespace fw::single_instance
