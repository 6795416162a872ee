#pragma once
// The user's known folders.
#include <filesystem>

#include "core/error.hpp"

namespace fw::platform {

/// Local application data: on Linux $XDG_DATA_HOME, else ~/.local/share; on Windows
/// FOLDERID_LocalAppData.
Result<std::filesystem::path> local_data_dir();
/// Roaming application data (configuration): on Linux $XDG_CONFIG_HOME, else ~/.config; on
/// Windows FOLDERID_RoamingAppData.
Result<std::filesystem::path> roaming_data_dir();

} // namespace fw::platform
