/*
 * Creates uniquely named private folders under the system's temporary folder for the updater.
 * `temporary_root` finds the root and `release_folder_prefix` builds a checked prefix.
 * `create_private_folder` then appends random six-character suffixes until
 * `platform::create_private_dir` makes a folder that did not exist. The suffixes come from
 * libsodium, so `create_private_folder` initialises it before the first `random_suffix` call.
 */
#include "plugins/updater/temporary_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/process.hpp"

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

// Bounds the retry loop so that a crowded temporary folder ends in an error instead of looping
// forever.
constexpr std::size_t max_folder_attempts = 65536;

std::string random_suffix() {
    constexpr std::string_view chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(6, '\0');
    // randombytes_uniform(62) gives 0..61 without modulo bias, so each of the six characters is
    // one of 62 and a suffix is one of 62^6 names.
    for (char &c : out)
        c = chars[randombytes_uniform(static_cast<std::uint32_t>(chars.size()))];
    return out;
}

// Names become one path component each; a separator would move the folder elsewhere.
bool plain_name(std::string_view s) {
    // The explicit length of 3 keeps the NUL byte in the set, which a plain literal would end at,
    // so names holding a NUL are refused too.
    return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

} // namespace

Error path_error(std::error_code ec, const fs::path &path) {
    return Error(fmt::format("{} at path {}", ec.message(), path.string()));
}

fs::path temporary_root() {
    // When the system's temporary folder is unusable its path is still named, so that creating a
    // folder in it fails with the operating system's error on that path.
    std::error_code ec;
    // The error_code overload reports an unusable folder through `ec` instead of throwing.
    fs::path root = fs::temp_directory_path(ec);
    if (ec) {
        root = "/tmp";
        // The first set and non-empty variable in this order wins; with none set, "/tmp" stays.
        for (const char *name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
            if (const char *value = std::getenv(name); value && *value) {
                root = value;
                break;
            }
        }
    }
    return root.is_relative() ? fs::current_path(ec) / root : root;
}

Result<std::string> release_folder_prefix(std::string_view product, std::string_view version,
                                          std::string_view purpose) {
    // `purpose` is not checked here; `create_private_folder` checks the whole prefix before use.
    if (!plain_name(product) || !plain_name(version))
        return fail(fmt::format("the product name \"{}\" and version \"{}\" must not contain "
                                "path separators",
                                product, version));
    // Product "app", version "1.2.0" and purpose "download" give "app-1.2.0-download-".
    return fmt::format("{}-{}-{}-", product, version, purpose);
}

Result<fs::path> create_private_folder(std::string_view prefix) {
    if (!plain_name(prefix))
        return fail(fmt::format("the folder name \"{}\" must not contain path separators", prefix));
    // sodium_init returns 1 when libsodium is already initialised, so only a negative result fails
    // and repeated calls are harmless.
    if (sodium_init() < 0) return fail("the random number generator could not be initialised");
    fs::path root = temporary_root();
    for (std::size_t attempt = 0; attempt < max_folder_attempts; ++attempt) {
        fs::path candidate = root / (std::string(prefix) + random_suffix());
        std::error_code ec = platform::create_private_dir(candidate);
        if (!ec) return candidate;
        // Only a name collision retries with a fresh suffix; any other error ends at once, naming
        // the candidate path.
        if (ec != std::errc::file_exists) return fail(path_error(ec, candidate));
    }
    return fail("too many temporary files exist");
}

} // namespace fw::updater
