#pragma once
// The release manifest an update endpoint answers with, and the choice of its platform entry.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "semver/semver.hpp"

namespace fw::updater {

/// The deepest nesting of arrays and objects a manifest may have; the root counts as one level.
inline constexpr std::size_t max_manifest_depth = 512;

/// A response body parsed as JSON (later values of a repeated key win), with the keys given twice
/// where the manifest's fields live: in the root object and in each entry of a root "platforms"
/// object. Repeats anywhere else are ignored, like the keys around them.
struct ManifestDocument {
    nlohmann::json value;
    std::vector<std::string> root_duplicates;
    /// By platform key.
    std::map<std::string, std::vector<std::string>> platform_duplicates;
};

struct ReleasePlatform {
    std::string url; // absolute URL
    std::string signature;
};

struct ReleaseManifest {
    semver::Version version; // without the leading "v" letters
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // RFC 3339
    /// Absent when the manifest has no "platforms" object; then `url` and `signature` hold the
    /// top-level values, otherwise they are empty.
    std::optional<std::map<std::string, ReleasePlatform>> platforms;
    std::string url;
    std::string signature;
};

/// Parses JSON text; fails when the text is not JSON or nests deeper than `max_manifest_depth`.
/// Never recurses on nesting depth, and a refused document is never built deeper than that.
Result<ManifestDocument> parse_manifest_document(std::string_view text);

/// Reads a parsed document as a release manifest, with the texts the update log shows
/// ("missing field `version`", "duplicate field `url`", ...).
Result<ReleaseManifest> read_manifest(const ManifestDocument &document);

/// The platform keys a build tries, in order: "os-arch-kind" (when an installer kind is known),
/// then "os-arch".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer_kind);

/// The download URL and signature for the first of `keys` present in the manifest's platforms,
/// or the top-level ones when the manifest has no platforms.
Result<ReleasePlatform> select_platform(const ReleaseManifest &manifest,
                                        const std::vector<std::string> &keys);

} // namespace fw::updater
