#pragma once
// Installer command lines: the parameter strings the Windows installers expect. Their split into
// arguments by the rules Windows programs apply is core/command_line.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

/// Parameters of an NSIS installer: mode switch, "/UPDATE", with `relaunch` the relaunch switch,
/// "/ARGS" and the quoted start-up arguments, then the configured installer arguments.
std::string nsis_parameters(InstallMode mode, bool relaunch,
                            const std::vector<std::string> &startup_args,
                            const std::vector<std::string> &installer_args);

/// Parameters of msiexec for the package at `package_path`.
std::string msi_parameters(InstallMode mode, bool relaunch, std::string_view package_path,
                           const std::vector<std::string> &startup_args,
                           const std::vector<std::string> &installer_args);

/// The msiexec program: `systemroot` + "\System32\msiexec.exe", or "msiexec.exe" when the
/// variable is missing or not valid UTF-8 text.
std::string msiexec_program(const std::optional<std::string> &systemroot);

/// One start-up argument as written after "/ARGS" for an NSIS installer.
std::string quote_nsis_argument(std::string_view arg);
/// One start-up argument as written inside LAUNCHAPPARGS for msiexec.
std::string quote_msi_argument(std::string_view arg);

} // namespace fw::updater
