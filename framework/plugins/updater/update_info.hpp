#pragma once
// Values shared by the check, the download and the installer hand-over.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "semver/semver.hpp"

namespace fw::updater {

enum class InstallMode { basic_ui, quiet, passive };

/// Bounds on the update requests, so that no server can hold the update thread. A connect that
/// takes longer than `connect_timeout_seconds` fails. A transfer is aborted when it moves less than
/// `floor_bytes_per_second` for `stall_seconds` on end, or when, after its first `stall_seconds`,
/// it falls behind that rate on average since it began: a download may take as long as the bytes
/// it has delivered justify. The manifest request ends after `manifest_deadline_seconds` in all.
/// There is deliberately no cap on a download's total length. Tests shorten all of them.
struct TransferLimits {
    long connect_timeout_seconds = 30;
    long stall_seconds = 60;
    long floor_bytes_per_second = 1024;
    long manifest_deadline_seconds = 60;
};

/// The "updater" section of the configuration, plus what the shell sets in code.
struct UpdaterSettings {
    std::string pubkey;
    bool require_signed_version = false;
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
};

/// What a check yields for a newer release; owned by one check.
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
    /// The arguments the process was started with, without the program path.
    std::vector<std::string> startup_args;
    /// The limits the download request applies (same as the check's). Added by the check half;
    /// the installer hand-over does not read it.
    TransferLimits limits;
};

} // namespace fw::updater
