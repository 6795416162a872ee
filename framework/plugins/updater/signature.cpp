/*
 * Verifies minisign signatures. The configured public key and the release signature each arrive as
 * base64 of a minisign file; each is decoded, split into lines, and its fixed-size binary fields
 * are copied out. Once the key ids match, Ed25519 checks the package bytes, or their BLAKE2b-512
 * digest for "ED" signatures. It then checks the global signature over the signature plus the
 * trusted comment. Last, it compares the version named in the trusted comment with the one the
 * endpoint announced. Both public entry points share read_key_and_signature and
 * check_signed_version, so their errors come in the same order.
 */
#include "plugins/updater/signature.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "plugins/updater/base64.hpp"
#include "semver/semver.hpp"

namespace fw::updater {
namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Splits like a line reader: at "\n", dropping one "\r" before it; no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives ["a", "b"], and "a\n\nb" gives ["a", "", "b"]. A final newline adds no
    // empty line because the loop ends once the text is used up.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only a "\r" directly before "\n" is dropped; a last line without a newline keeps its
        // "\r".
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    std::size_t b = s.find_first_not_of(blanks);
    // Text made only of blanks trims to empty.
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Decodes one base64 line of a minisign file that must hold exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_field(std::string_view line, std::size_t size) {
    auto bytes = base64_decode(line);
    // A wrong length is reported like bad base64; callers turn both into invalid_encoding.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

bool known_algorithm(const std::vector<std::uint8_t> &b) {
    // Callers check the decoded size first, so b[0] and b[1] exist. "Ed" is the legacy form and
    // "ED" the prehashed one.
    return b[0] == 'E' && (b[1] == 'd' || b[1] == 'D');
}

Blake2b512 blake2b_of(std::span<const std::uint8_t> data) {
    // Streamed in slices: one call takes an unsigned long long, but slicing keeps the hash state
    // small and lets very large packages through on any platform.
    Blake2b512 digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    // Slices are 16 MiB: 40 MiB of data goes in as updates of 16, 16 and 8 MiB. Empty data gives
    // the digest of empty input.
    constexpr std::size_t slice = std::size_t{1} << 24;
    for (std::size_t off = 0; off < data.size(); off += slice)
        crypto_generichash_update(&state, data.data() + off, std::min(slice, data.size() - off));
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// `message` is what line 2 signs: the package's bytes ("Ed") or their digest ("ED").
Result<> verify_ed25519(const MinisignKey &key, const MinisignSignature &sig,
                        std::span<const std::uint8_t> message) {
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return fail("The signature verification failed");

    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // which binds the comment to this signature. Both failures give the same message.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail("The signature verification failed");
    return {};
}

Result<> check_signed_version(std::string_view trusted_comment, std::string_view release_version,
                              bool require_signed_version) {
    std::optional<std::string_view> signed_version;
    std::string_view rest = trusted_comment;
    // Fields are split at tabs and the first one starting with "version:" wins:
    // "timestamp:1\tversion:v1.2.0" yields "v1.2.0".
    while (!signed_version) {
        std::size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        if (field.starts_with("version:")) signed_version = field.substr(8);
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (!signed_version) {
        if (!require_signed_version) return {};
        return fail("The update signature does not specify the version it was signed for, which "
                    "`requireSignedVersion` requires. Re-sign and re-publish this release, or "
                    "disable `requireSignedVersion`.");
    }
    std::string_view number = *signed_version;
    // Every leading 'v' is stripped, so "vv1.2.0" parses as "1.2.0"; release_version is parsed as
    // given.
    while (number.starts_with('v'))
        number.remove_prefix(1);
    auto signed_parsed = semver::parse(number);
    auto release_parsed = semver::parse(release_version);
    // If either side fails to parse, the result is the same mismatch error, quoting both texts
    // unparsed.
    if (signed_parsed && release_parsed && semver::same(*signed_parsed, *release_parsed)) return {};
    return fail(fmt::format("The update was signed for version {} but the update endpoint "
                            "announced version {}. The endpoint response may have been tampered "
                            "with to force installing a different release.",
                            *signed_version, release_version));
}

} // namespace

Result<std::string> decode_base64_text(std::string_view b64) {
    auto bytes = base64_decode(b64);
    // A base64 fault is passed through unchanged; only bytes that are not UTF-8 get the message
    // quoting the input.
    if (!bytes) return fail(std::move(bytes).error());
    std::string text(bytes->begin(), bytes->end());
    if (!utf8::is_valid(text))
        return fail(fmt::format(
            "The text {} could not be decoded, please check that it is valid base64. The "
            "signature must be the contents of the \".sig\" file made by the packaging step, as "
            "a string.",
            b64));
    return text;
}

Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
    auto lines = split_lines(file_text);
    if (lines.size() < 2) return fail(std::string(invalid_encoding));
    auto bin = decode_field(lines[1], 42);
    if (!bin) return fail(std::string(invalid_encoding));
    if (!known_algorithm(*bin)) return fail(std::string(unsupported_algorithm));
    MinisignKey key;
    std::copy_n(bin->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bin->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = split_lines(file_text);
    if (lines.size() < 4) return fail(std::string(invalid_encoding));
    // Lines: 0 is an untrusted comment and is ignored, 1 holds 74 bytes (2 algorithm, 8 key id, 64
    // signature), 2 is the trusted comment, and 3 is the global signature, trimmed first. Further
    // lines are ignored.
    auto bin = decode_field(lines[1], 74);
    auto global = decode_field(trim(lines[3]), 64);
    // All three faults give the same invalid_encoding text; the algorithm is checked only after
    // them.
    if (!bin || !global || !lines[2].starts_with(trusted_prefix))
        return fail(std::string(invalid_encoding));
    if (!known_algorithm(*bin)) return fail(std::string(unsupported_algorithm));
    MinisignSignature sig;
    // Only the second algorithm byte decides: 'D' means the signature covers the BLAKE2b-512
    // digest.
    sig.prehashed = (*bin)[1] == 'D';
    std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(bin->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

namespace {

struct KeyAndSignature {
    MinisignKey key;
    MinisignSignature sig;
};

// The configured key and the release's signature, read and matched by key id.
Result<KeyAndSignature> read_key_and_signature(std::string_view release_signature_b64,
                                               std::string_view pubkey_b64) {
    // The key is read before the signature, so a bad key is reported even when the signature is
    // also bad.
    if (sodium_init() < 0) return fail("the cryptography library could not be initialised");
    auto key_text = decode_base64_text(pubkey_b64);
    if (!key_text) return fail(std::move(key_text).error());
    auto key = parse_minisign_key(*key_text);
    if (!key) return fail(std::move(key).error());

    auto sig_text = decode_base64_text(release_signature_b64);
    if (!sig_text) return fail(std::move(sig_text).error());
    auto sig = parse_minisign_signature(*sig_text);
    if (!sig) return fail(std::move(sig).error());

    // Different key ids fail here, before any cryptographic check runs.
    if (key->key_id != sig->key_id)
        return fail("The signature was created with a different key than the one provided");
    return KeyAndSignature{*key, std::move(*sig)};
}

} // namespace

Result<> verify_signature(std::span<const std::uint8_t> data,
                          std::string_view release_signature_b64, std::string_view pubkey_b64,
                          std::string_view release_version, bool require_signed_version) {
    auto pair = read_key_and_signature(release_signature_b64, pubkey_b64);
    if (!pair) return fail(std::move(pair).error());
    // digest lives for the whole function, so `message` stays valid when it points into it.
    Blake2b512 digest{};
    std::span<const std::uint8_t> message = data;
    if (pair->sig.prehashed) {
        digest = blake2b_of(data);
        message = digest;
    }
    if (auto ok = verify_ed25519(pair->key, pair->sig, message); !ok) return ok;
    return check_signed_version(pair->sig.trusted_comment, release_version, require_signed_version);
}

Result<> verify_signature_of_file(const std::filesystem::path &file, const Blake2b512 &blake2b,
                                  std::string_view release_signature_b64,
                                  std::string_view pubkey_b64, std::string_view release_version,
                                  bool require_signed_version) {
    auto pair = read_key_and_signature(release_signature_b64, pubkey_b64);
    if (!pair) return fail(std::move(pair).error());
    if (pair->sig.prehashed) {
        // The digest taken while writing is used directly, so the file is not read again.
        if (auto ok = verify_ed25519(pair->key, pair->sig, blake2b); !ok) return ok;
    } else {
        // Ed25519 itself reads the message whole; the mapping lends it the file's pages.
        auto mapped = platform::map_regular_file(file);
        // mapped stays in scope through verify_ed25519, so the bytes it lends remain mapped during
        // the check.
        if (!mapped) return fail(std::move(mapped).error());
        if (auto ok = verify_ed25519(pair->key, pair->sig, mapped->bytes()); !ok) return ok;
    }
    return check_signed_version(pair->sig.trusted_comment, release_version, require_signed_version);
}

} // namespace fw::updater
