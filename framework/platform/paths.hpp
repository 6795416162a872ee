#pragma once
// Per-user folders of the operating system.
#include <filesystem>

#include "core/error.hpp"

namespace fw::platform {

/// Local application data: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> local_data_dir();
/// Roaming application data (configuration): $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> roaming_data_dir();
/// The user's runtime folder: $XDG_RUNTIME_DIR, else a private 0700 folder under the temporary
/// folder named after the uid.
Result<std::filesystem::path> runtime_dir();

} // namespace fw::platform
