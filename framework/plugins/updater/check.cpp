/*
 * Looks for a newer release and downloads its package. check_update asks each configured endpoint
 * in turn for a manifest. read_release parses it, matches it to this platform and compares it with
 * the running version, turning a newer release into an UpdateInfo that carries what the later
 * download and install need. download_update fetches the package through a PackageWriter and
 * returns it only once its signature checks against the configured key. Both run their work under
 * as_result, so a thrown exception ends as an error.
 */
#include <fmt/format.h>

#include "core/log.hpp"
#include "plugins/updater/as_result.hpp"
#include "plugins/updater/manifest.hpp"
#include "plugins/updater/signature.hpp"
#include "plugins/updater/temporary_folder.hpp"
#include "plugins/updater/updater.hpp"

namespace fw::updater {
namespace {

bool successful(long status) { return status >= 200 && status <= 299; }

HttpRequest make_request(std::string url, const HeaderList &configured, const char *accept,
                         TransferLimits limits) {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = configured;
    // Accept is added only when the configured headers lack one, compared without case, so a
    // configured value wins.
    if (!has_header(configured, "Accept")) req.headers.emplace_back("Accept", accept);
    req.limits = limits;
    return req;
}

// Copies the settings the download and install steps read later, so the UpdateInfo carries them on
// its own.
UpdateInfo make_info(const CheckerConfig &c, nlohmann::json raw_json, const ReleaseManifest &m,
                     ReleasePlatform platform) {
    UpdateInfo info;
    info.version = m.version.to_string();
    info.current_version = c.current_version.to_string();
    info.download_url = std::move(platform.url);
    info.signature = std::move(platform.signature);
    info.notes = m.notes;
    info.pub_date = m.pub_date;
    info.target = std::string(current_os());
    info.raw_json = std::move(raw_json);
    info.product_name = c.product_name;
    info.headers = c.headers;
    info.pubkey = c.settings.pubkey;
    info.require_signed_version = c.settings.require_signed_version;
    info.install_mode = c.settings.install_mode;
    info.installer_args = c.settings.installer_args;
    info.relaunch_after_install = c.relaunch_after_install;
    info.before_exit = c.before_exit;
    info.open_package = c.open_package;
    info.startup_args = c.startup_args;
    info.limits = c.limits;
    return info;
}

// One endpoint: the request, then the manifest and the decision.
Result<std::optional<UpdateInfo>> check_endpoint(const CheckerConfig &c,
                                                 const std::string &endpoint) {
    HttpRequest req = make_request(endpoint, c.headers, "application/json", c.limits);
    req.https_redirects_only = true;
    req.max_body_bytes = max_manifest_bytes;
    req.deadline_seconds = c.limits.manifest_deadline_seconds;
    auto response = http_get(req);
    // A failure before any answer arrived has no status worth reading, so its text is returned as
    // is.
    if (!response && !response.error().response_started) {
        FW_LOG(log::Level::error, log_target, "failed to check for updates: {}",
               response.error().text);
        return fail(response.error().text);
    }
    // A transfer stopped after its answer began still has a status, so 204 means no update even if
    // its body failed.
    long status = response ? response->status : response.error().status;
    if (status == 204) return std::nullopt;
    // Any other status outside 2xx gives one fixed message, whatever the server sent.
    if (!successful(status)) {
        FW_LOG(log::Level::error, log_target,
               "update endpoint did not respond with a successful status code");
        return fail("Could not fetch a valid release JSON from the remote");
    }
    // A 2xx answer whose body failed, such as one over max_manifest_bytes, returns the transfer's
    // error text.
    if (!response) return fail(response.error().text);
    return read_release(c, response->body, response->url);
}

Result<PackageFile> download_verified(const UpdateInfo &info) {
    auto prefix = release_folder_prefix(info.product_name, info.version, "download");
    if (!prefix) return fail(std::move(prefix).error());
    // Removes whatever it wrote unless it hands the package over below.
    PackageWriter writer(std::move(*prefix));
    HttpRequest req =
        make_request(info.download_url, info.headers, "application/octet-stream", info.limits);
    req.max_body_bytes = info.limits.max_package_bytes;
    // The deadline is the base seconds plus the declared length divided by the byte rate, or the
    // unknown-length seconds when no length is declared.
    req.length_deadline = LengthDeadline{info.limits.download_base_seconds,
                                         info.limits.download_deadline_bytes_per_second,
                                         info.limits.download_unknown_length_seconds};
    req.sink = &writer;
    auto response = http_get(req);
    if (!response && !response.error().response_started) return fail(response.error().text);
    long status = response ? response->status : response.error().status;
    if (!successful(status))
        return fail(fmt::format("`Download request failed with status: {}`", status_text(status)));
    if (!response) return fail(response.error().text);

    auto package = writer.finish();
    if (!package) return fail(std::move(package).error());
    auto verified =
        verify_signature_of_file(package->path(), package->blake2b(), info.signature, info.pubkey,
                                 info.version, info.require_signed_version);
    // A failed signature check returns an error in place of the package.
    if (!verified) return fail(std::move(verified).error());
    return package;
}

} // namespace

Result<std::optional<UpdateInfo>>
read_release(const CheckerConfig &c, std::span<const std::uint8_t> body, std::string_view url) {
    auto doc = parse_manifest_document(
        std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
    // A body that is not a valid document fails with the address it came from after redirects.
    if (!doc)
        return fail(fmt::format("error decoding response body ({}): {}", url, doc.error().text()));
    auto manifest = read_manifest(*doc);
    if (!manifest) {
        FW_LOG(log::Level::error, log_target, "failed to deserialize update response: {}",
               manifest.error().text());
        return fail(manifest.error().text());
    }
    // The platform entry is required even for a release that is not offered.
    auto platform = select_platform(*manifest, current_platform_keys());
    if (!platform) return fail(platform.error().text());
    // Only a strictly greater version is offered: an equal or older one gives no update, not an
    // error.
    if (semver::compare(manifest->version, c.current_version) != std::strong_ordering::greater)
        return std::nullopt;
    // Moved, not copied: the document goes with the UpdateInfo and is never walked again.
    return make_info(c, std::move(doc->value), *manifest, std::move(*platform));
}

Result<std::optional<UpdateInfo>> check_update(const UpdateChecker &checker) {
    return as_result([&]() -> Result<std::optional<UpdateInfo>> {
        const auto &c = checker.config();
        // With no endpoints, this error is what returns.
        Result<std::optional<UpdateInfo>> last = fail("Updater does not have any endpoints set.");
        for (const auto &endpoint : c.endpoints) {
            last = check_endpoint(c, endpoint);
            // Any success ends the loop, a no-update answer included, so later endpoints are tried
            // only after an error. When all of them fail, the last error returns.
            if (last) return last;
        }
        return last;
    });
}

Result<PackageFile> download_update(const UpdateInfo &info) {
    return as_result([&] { return download_verified(info); });
}

} // namespace fw::updater
