#pragma once
// The hand-over to the downloaded installer: write it to a new private folder, run the clean-up
// before exit, start it with the command line its kind expects, and end the process.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

enum class PackageKind { zip, nsis, msi };

/// The package kind by its first bytes; "invalid updater binary format" for anything else.
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

/// Creates "{product}-{version}-updater-" plus six random letters or digits as a new folder with
/// mode 0700 under the system's temporary folder.
Result<std::filesystem::path> create_update_folder(std::string_view product,
                                                   std::string_view version);

/// Flushes the standard streams and ends the process with code 0 at once, without exit hooks.
[[noreturn]] void exit_for_installer();

/// Writes the installer out of `bytes`, runs `info.before_exit`, starts the installer and then
/// calls `exit_process`, which by default ends the process with code 0. Returns only when a step
/// fails (with its error) or when `exit_process` returns.
Result<> install_update(const UpdateInfo &info, std::span<const std::uint8_t> bytes,
                        const std::function<void()> &exit_process = exit_for_installer);

} // namespace fw::updater
