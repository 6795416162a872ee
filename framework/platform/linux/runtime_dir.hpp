#pragma once
// The user's runtime folder, where the single-instance guard keeps its lock and socket.
#include <filesystem>

#include "core/error.hpp"

namespace fw::platform::linux_os {

/// $XDG_RUNTIME_DIR when it is a folder of the user's own that nobody else may enter, else a
/// private 0700 folder under the temporary folder named after the uid, checked after creation
/// (owner, mode, not a symbolic link).
Result<std::filesystem::path> runtime_dir();

/// True when `dir` is a folder (not a link to one) owned by this user with no group or other
/// access.
bool is_private_dir(const std::filesystem::path &dir);

} // namespace fw::platform::linux_os
