#pragma once
// The user's runtime folder, where the single-instance guard keeps its lock and socket.
#include <cstddef>
#include <filesystem>
#include <sys/un.h>

#include "core/error.hpp"

namespace fw::platform::linux_os {

/// How many private folders under the temporary folder runtime_dir tries, in order.
inline constexpr int runtime_dir_candidates = 8;

/// The longest path a Unix socket can be bound to or reached at (its NUL does not count).
inline constexpr std::size_t max_socket_path_bytes = sizeof(sockaddr_un{}.sun_path) - 1;

/// The first usable folder of a fixed series, so that every launch of the user meets in the same
/// one. Usable: a folder of the user's own that nobody else may enter, in which a socket named with
/// `socket_name_bytes` bytes still fits. The series: $XDG_RUNTIME_DIR; private 0700 folders under
/// the temporary folder named after the uid, created when missing and checked after creation
/// (owner, mode, not a symbolic link); then the folder "zorvi-runtime" inside the user's cache
/// folder ($XDG_CACHE_HOME, else ~/.cache), which another user cannot create. The error says why
/// none of them could be had.
Result<std::filesystem::path> runtime_dir(std::size_t socket_name_bytes);

/// Succeeds when `dir` is a folder (not a link to one) owned by this user, usable by it, with no
/// group or other access; the error says which of these fails.
Result<> check_private_dir(const std::filesystem::path &dir);
bool is_private_dir(const std::filesystem::path &dir);

} // namespace fw::platform::linux_os
