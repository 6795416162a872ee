#pragma once
// Semantic versions (SemVer 2.0.0): parsing, text form and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace fw::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers, in order
    std::vector<std::string> build; // build-metadata identifiers, in order

    /// The canonical text: "1.2.3", "1.2.3-beta.1+5".
    std::string to_string() const;
};

/// Parses a SemVer 2.0.0 text (no leading "v", no surrounding blanks).
Result<Version> parse(std::string_view text);

/// Precedence: major, minor, patch numerically; a pre-release ranks below the same version
/// without one; then build metadata compared identifier by identifier, a version with build
/// metadata ranking above the same version without.
std::strong_ordering compare(const Version &a, const Version &b);

/// Equal in major, minor, patch, pre-release and build metadata.
bool same(const Version &a, const Version &b);

} // namespace fw::semver
