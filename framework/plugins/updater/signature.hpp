#pragma once
// Verification of a release package against its minisign signature and the configured key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace fw::updater {

/// A BLAKE2b-512 digest: what a prehashed ("ED") signature covers.
using Blake2b512 = std::array<std::uint8_t, 64>;

/// A minisign public key: the second line of a public-key file, decoded.
struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

/// A minisign signature file, decoded.
struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 hash of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

/// Reads the text of a minisign public-key file (comment line, key line).
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
/// Reads the text of a minisign signature file (four lines).
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

/// Decodes a base64 setting or manifest value and requires the result to be UTF-8 text.
Result<std::string> decode_base64_text(std::string_view b64);

/// Checks `data` against `release_signature_b64` (base64 of a minisign signature file) made with
/// the key in `pubkey_b64` (base64 of a minisign public-key file), then the signed-version rule:
/// a "version:" field of the trusted comment must name `release_version`; without one the
/// check fails when `require_signed_version` is set.
Result<> verify_signature(std::span<const std::uint8_t> data,
                          std::string_view release_signature_b64, std::string_view pubkey_b64,
                          std::string_view release_version, bool require_signed_version);

/// The same check over the package file at `file`, whose BLAKE2b-512 digest `blake2b` was taken
/// while it was written: a prehashed signature is checked against that digest, a legacy one
/// against the file's bytes, mapped read-only so that they stay the file's pages, not the heap's.
/// Errors and their order are those of verify_signature.
Result<> verify_signature_of_file(const std::filesystem::path &file, const Blake2b512 &blake2b,
                                  std::string_view release_signature_b64,
                                  std::string_view pubkey_b64, std::string_view release_version,
                                  bool require_signed_version);

} // namespace fw::updater
