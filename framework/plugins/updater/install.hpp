#pragma once
// The hand-over to the downloaded installer: put it into a new private folder, run the clean-up
// before exit, start it with the command line its kind expects (or, for a Debian package, hand it
// to the desktop's handler), and end the process.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "plugins/updater/package_file.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

enum class PackageKind { zip, nsis, msi, deb };

/// The package kind by its first bytes; "invalid updater binary format" for anything else. A
/// Debian package is an `ar` archive whose first member is "debian-binary".
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

/// Creates "{product}-{version}-updater-" plus six random letters or digits as a new folder with
/// mode 0700 under the system's temporary folder.
Result<std::filesystem::path> create_update_folder(std::string_view product,
                                                   std::string_view version);

/// "file://" and the absolute `path` with every byte but unreserved characters and "/"
/// percent-encoded.
std::string file_uri(const std::filesystem::path &path);

/// Flushes the standard streams and ends the process with code 0 at once, without exit hooks.
[[noreturn]] void exit_for_installer();

/// Puts the installer in place from the verified `package` (a bare installer is moved into the
/// installer folder under its name; an archive is extracted there and then removed), runs
/// `info.before_exit`, starts the installer (a Debian package goes to `info.open_package` with its
/// file URI) and then calls `exit_process`, which by default ends the process with code 0.
/// Returns only when a step fails (with its error) or when `exit_process` returns. A package of no
/// known kind is removed without anything else being written.
Result<> install_update(const UpdateInfo &info, PackageFile package,
                        const std::function<void()> &exit_process = exit_for_installer);

/// The same from bytes in memory, which are written out first.
Result<> install_update(const UpdateInfo &info, std::span<const std::uint8_t> bytes,
                        const std::function<void()> &exit_process = exit_for_installer);

} // namespace fw::updater
