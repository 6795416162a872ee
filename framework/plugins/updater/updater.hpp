#pragma once
// The updater component's network half: build a checker, ask the release endpoint for its
// manifest, decide whether the release is newer, and download its verified package. Every call
// blocks the calling thread (meant for the update thread) and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "plugins/updater/http.hpp"
#include "plugins/updater/package_file.hpp"
#include "plugins/updater/update_info.hpp"
#include "semver/semver.hpp"
#include "url/url.hpp"

namespace fw::updater {

/// The log target of the component's own records.
inline constexpr const char *log_target = "fw::updater";

/// The longest release manifest read: far more than any manifest needs.
inline constexpr std::size_t max_manifest_bytes = std::size_t{1024} * 1024;

/// Everything one check uses; the builder fills it in.
struct CheckerConfig {
    UpdaterSettings settings;
    std::string product_name;
    semver::Version current_version;
    std::vector<std::string> startup_args; // without the program path
    std::function<void()> before_exit;
    PackageOpener open_package;
    std::vector<std::string> endpoints; // https URLs
    HeaderList headers;
    bool relaunch_after_install = true;
    TransferLimits limits;
};

/// Collects what one check needs. Not thread-safe; build it on the thread that checks.
class UpdateCheckerBuilder {
  public:
    explicit UpdateCheckerBuilder(CheckerConfig config) : config_(std::move(config)) {}

    /// Replaces the endpoint list. Every endpoint must be an https URL; otherwise nothing is
    /// changed and the insecure-endpoint error is returned.
    Result<> endpoints(const std::vector<url::Url> &urls);
    /// Request headers sent with the check and the download. Names must be tokens and values
    /// may hold no control characters.
    Result<> headers(HeaderList headers);
    void relaunch_after_install(bool relaunch) { config_.relaunch_after_install = relaunch; }
    void limits(TransferLimits limits) { config_.limits = limits; }
    /// How a Debian package is handed to the desktop's handler for it.
    void package_opener(PackageOpener opener) { config_.open_package = std::move(opener); }

    const CheckerConfig &config() const { return config_; }
    CheckerConfig take() && { return std::move(config_); }

  private:
    CheckerConfig config_;
};

/// A finished checker: immutable, one per check.
class UpdateChecker {
  public:
    explicit UpdateChecker(CheckerConfig config) : config_(std::move(config)) {}
    const CheckerConfig &config() const { return config_; }

  private:
    CheckerConfig config_;
};

/// `startup_args` is the process's command line with the program path first; the path is
/// dropped here.
UpdateCheckerBuilder new_update_checker_builder(UpdaterSettings settings, std::string product_name,
                                                semver::Version current_version,
                                                std::vector<std::string> startup_args,
                                                std::function<void()> before_exit);

/// Fails when no endpoint is set.
Result<UpdateChecker> build_update_checker(UpdateCheckerBuilder builder);

/// Asks each endpoint in turn for its release manifest; the first answer decides. Yields the
/// release when it is newer than the running version, nothing when there is no update. Writes
/// the component's error records for a transport failure, an unsuccessful status and an
/// unreadable manifest. A manifest longer than `max_manifest_bytes`, or a request that runs
/// past the limits' manifest deadline, fails the check.
Result<std::optional<UpdateInfo>> check_update(const UpdateChecker &checker);

/// Reads the body of a successful answer from the release endpoint at `url`: the manifest, its
/// platform entry and whether the release is newer. Writes the component's record for an
/// unreadable manifest.
Result<std::optional<UpdateInfo>>
read_release(const CheckerConfig &config, std::span<const std::uint8_t> body, std::string_view url);

/// Downloads the release's package into a file of its own in a new private folder (hashing it as
/// it arrives) and verifies its signature against the configured key (with the signed-version
/// rule). The download is held to the limits' package ceiling and deadline. Whatever fails, no
/// file is left behind; the verified package is removed when the result goes away unless it is
/// installed.
Result<PackageFile> download_update(const UpdateInfo &info);

/// The platform keys this build tries ("linux-x86_64" on an x86-64 Linux build).
std::vector<std::string> current_platform_keys();
/// The operating system word of the platform keys ("linux").
std::string_view current_os();

} // namespace fw::updater
