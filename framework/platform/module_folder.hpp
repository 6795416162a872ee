#pragma once
// Where the program finds the modules it loads into other processes, and the check that nobody
// but their owner can change them.
#include <filesystem>

#include "core/error.hpp"

namespace fw::platform {

/// The folder that holds the running program's executable.
Result<std::filesystem::path> executable_folder();

/// The canonical form of `folder` when it is safe to load modules from: the folder, each folder
/// above it and each entry in it belong to the superuser or to this user, and none can be written
/// by others (a folder above may be world-writable only with its sticky bit set). The reason
/// otherwise.
Result<std::filesystem::path> trusted_module_folder(const std::filesystem::path &folder);

} // namespace fw::platform
