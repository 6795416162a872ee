#pragma once
// New private folders under the system's temporary folder, for the download and the installer.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace fw::updater {

/// The system's temporary folder; a relative one is taken relative to the current directory.
std::filesystem::path temporary_root();

/// Creates `prefix` followed by six random letters or digits as a new folder with mode 0700 under
/// the system's temporary folder. A name that exists already is replaced by a fresh random one,
/// up to 65,536 attempts in all ("too many temporary files exist"). `prefix` must not hold a path
/// separator.
Result<std::filesystem::path> create_private_folder(std::string_view prefix);

/// "{product}-{version}-{purpose}-": the prefix of the folders of one release. Fails when the
/// product name or the version holds a path separator, which would move the folder elsewhere.
Result<std::string> release_folder_prefix(std::string_view product, std::string_view version,
                                          std::string_view purpose);

/// "{message} at path {path}": a file system error on a named path.
Error path_error(std::error_code ec, const std::filesystem::path &path);

} // namespace fw::updater
