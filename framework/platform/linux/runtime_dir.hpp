#pragma once
// The user's runtime folder, where the single-instance guard keeps its lock and socket.
#include <filesystem>

#include "core/error.hpp"

namespace fw::platform::linux_os {

/// How many private folders under the temporary folder runtime_dir tries, in order.
inline constexpr int runtime_dir_candidates = 8;

/// $XDG_RUNTIME_DIR when it is a folder of the user's own that nobody else may enter, else a
/// private 0700 folder under the temporary folder named after the uid, checked after creation
/// (owner, mode, not a symbolic link); when another user holds that name, the next of a fixed
/// series. The error says why none could be had.
Result<std::filesystem::path> runtime_dir();

/// Succeeds when `dir` is a folder (not a link to one) owned by this user, usable by it, with no
/// group or other access; the error says which of these fails.
Result<> check_private_dir(const std::filesystem::path &dir);
bool is_private_dir(const std::filesystem::path &dir);

} // namespace fw::platform::linux_os
