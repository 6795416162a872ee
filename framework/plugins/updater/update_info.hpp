#pragma once
// Values shared by the check, the download and the installer hand-over.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "semver/semver.hpp"

namespace fw::updater {

enum class InstallMode { basic_ui, quiet, passive };

/// Bounds on the update requests, so that no server can hold the update thread or fill memory or
/// the disk. A connect that takes longer than `connect_timeout_seconds` fails. A transfer is
/// aborted when it moves less than `floor_bytes_per_second` for `stall_seconds` on end, or when,
/// after its first `stall_seconds`, it falls behind that rate on average since it began. The
/// manifest request ends after `manifest_deadline_seconds` in all. A package is at most
/// `max_package_bytes` long (a longer declared length is refused before the body is read), and its
/// download ends within `download_base_seconds` plus one second for every
/// `download_deadline_bytes_per_second` bytes it declares, or within
/// `download_unknown_length_seconds` when it declares no length. The values here are the built-in
/// ones; tests shorten them.
struct TransferLimits {
    long connect_timeout_seconds = 30;
    long stall_seconds = 60;
    long floor_bytes_per_second = 1024;
    long manifest_deadline_seconds = 60;
    std::uint64_t max_package_bytes = std::uint64_t{1} << 30; // 1 GiB
    long download_base_seconds = 600;
    long download_deadline_bytes_per_second = 32768; // 32 KiB
    long download_unknown_length_seconds = 7200;
};

/// Hands the file at a file URI to the desktop's default handler for its type; the error is the
/// system's when there is none or it refuses.
using PackageOpener = std::function<Result<>(std::string_view file_uri)>;

/// The "updater" section of the configuration, plus what the shell sets in code.
struct UpdaterSettings {
    std::string pubkey;
    bool require_signed_version = false;
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
};

/// What a check yields for a newer release; owned by one check.
// nlohmann::json's noexcept move runs its invariant check, which this check takes for a throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct UpdateInfo {
    std::string version;         // normalised: no leading "v"
    std::string current_version; // the running version
    std::string download_url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string target; // the platform key's operating system, e.g. "linux"
    nlohmann::json raw_json;
    std::string product_name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string pubkey;
    bool require_signed_version = false;
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
    bool relaunch_after_install = true;
    /// The framework's clean-up before exit; run before the installer starts.
    std::function<void()> before_exit;
    /// Opens a Debian package with the desktop's handler for it; unset, such a package cannot be
    /// installed.
    PackageOpener open_package;
    /// The arguments the process was started with, without the program path.
    std::vector<std::string> startup_args;
    /// The limits the download request applies (same as the check's). Added by the check half;
    /// the installer hand-over does not read it.
    TransferLimits limits;
};

} // namespace fw::updater
