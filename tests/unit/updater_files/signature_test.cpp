// Signatures made by the real minisign tool at test time, checked by verify_signature.
#include <gtest/gtest.h>

#include "plugins/updater/base64.hpp"
#include "plugins/updater/signature.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using fw::updater::base64_encode;
using fw::updater::verify_signature;
using namespace test_support;

// Error texts are compared exactly.
constexpr const char *different_key =
    "The signature was created with a different key than the one provided";
constexpr const char *failed = "The signature verification failed";
constexpr const char *invalid_encoding = "Invalid encoding in minisign data";
constexpr const char *unsupported =
    "This signature algorithm is not supported by this implementation";
constexpr const char *missing_version =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

std::string b64(const std::string &s) {
    return base64_encode(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
}

std::string mismatch(const std::string &signed_for, const std::string &announced) {
    return "The update was signed for version " + signed_for +
           " but the update endpoint announced version " + announced +
           ". The endpoint response may have been tampered with to force installing a different "
           "release.";
}

// Replaces line `n` (0-based) of a minisign file.
std::string with_line(const std::string &file, std::size_t n, const std::string &line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t nl = file.find('\n', start);
        lines.push_back(file.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    lines.at(n) = line;
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

class Signature : public testing::Test {
  protected:
    // Runs once for the suite: it writes a 300 KiB package and the main and other key pairs, which
    // all tests share. dir_ lives on the heap until TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new scratch_dir();
        package_ = std::string(300 * 1024, '\0');
        for (std::size_t i = 0; i < package_.size(); ++i)
            package_[i] = static_cast<char>((i * 131) ^ (i >> 7));
        write_file(at("package.zip"), package_);
        for (const char *name : {"main", "other"})
            ASSERT_EQ(run({ZORVI_MINISIGN, "-G", "-W", "-p", at(name + std::string(".pub")), "-s",
                           at(name + std::string(".sec"))}),
                      0);
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string at(const std::string &name) { return (dir_->path() / name).string(); }
    static std::string pubkey(const char *key = "main") {
        return read_file(at(std::string(key) + ".pub"));
    }

    // The text of a .minisig file for the package, made by minisign.
    static std::string sign(const std::string &trusted_comment, bool legacy = false,
                            const char *key = "main") {
        // Every call overwrites the same .minisig file, so the text is read back at once.
        std::string out = at("package.zip.minisig");
        std::vector<std::string> argv = {ZORVI_MINISIGN, "-S",
                                         "-s",           at(key + std::string(".sec")),
                                         "-m",           at("package.zip"),
                                         "-x",           out,
                                         "-t",           trusted_comment};
        if (legacy) argv.push_back("-l");
        EXPECT_EQ(run(argv), 0);
        return read_file(out);
    }

    // Defaults to the announced version 1.4.0, a required signed version and the main key.
    static fw::Result<> verify(const std::string &sig_file, const std::string &version = "1.4.0",
                               bool require = true, const std::string &key_file = pubkey()) {
        return verify_signature(bytes_of(package_), b64(sig_file), b64(key_file), version, require);
    }

    static inline scratch_dir *dir_ = nullptr;
    static inline std::string package_;
};

TEST_F(Signature, HashedAndLegacySignaturesOfTheSameKeyVerify) {
    for (bool legacy : {false, true}) {
        std::string sig = sign("timestamp:1700000000\tfile:package.zip\tversion:1.4.0", legacy);
        // Checks that each mode gives its own signature line before verifying, so the loop really
        // covers both.
        EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU"); // "Ed" / "ED"
        auto r = verify(sig);
        EXPECT_TRUE(r) << (legacy ? "Ed: " : "ED: ") << r.error().text();
    }
}

// CRLF line endings must be accepted.
TEST_F(Signature, FileWithCarriageReturnsVerifies) {
    std::string sig = sign("version:1.4.0");
    std::string crlf;
    for (char c : sig)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(crlf));
}

TEST_F(Signature, TamperingIsDetected) {
    std::string sig = sign("timestamp:1\tversion:1.4.0");
    for (bool legacy : {false, true}) {
        std::string s = sign("timestamp:1\tversion:1.4.0", legacy);
        std::string data = package_;
        // One flipped byte of the data fails both modes with the generic message.
        data[data.size() / 2] ^= 1;
        auto r = verify_signature(bytes_of(data), b64(s), b64(pubkey()), "1.4.0", true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), failed);
    }
    // Trusted comment changed after signing: the global signature no longer matches.
    auto r = verify(with_line(sig, 2, "trusted comment: timestamp:1\tversion:9.9.9"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), failed);
}

// A signature from the other key gets the different-key message, not the generic failure.
TEST_F(Signature, OtherKeyIsNamed) {
    auto r = verify(sign("version:1.4.0", false, "other"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), different_key);
}

// The table covers these rules: leading 'v's are ignored, and a mismatch is reported even when
// require is false. Build metadata such as "+5" counts as a different version. A missing version
// is an error only when required, and a space does not separate fields.
TEST_F(Signature, SignedVersionRule) {
    struct {
        std::string comment;
        bool require;
        std::string expected_error; // empty: accepted
    } cases[] = {
        {"timestamp:1\tversion:v1.4.0", true, ""},
        {"version:vv1.4.0\tversion:2.0.0", true, ""}, // the first field decides
        {"timestamp:1\tversion:1.4.1", true, mismatch("1.4.1", "1.4.0")},
        {"timestamp:1\tversion:1.4.1", false, mismatch("1.4.1", "1.4.0")},
        {"version:1.4.0+5", true, mismatch("1.4.0+5", "1.4.0")},
        {"version:not-a-version", true, mismatch("not-a-version", "1.4.0")},
        {"timestamp:1\tfile:package.zip", true, missing_version},
        {"timestamp:1\tfile:package.zip", false, ""},
        {"timestamp:1 version:1.4.0", true, missing_version}, // only TAB separates fields
    };
    for (const auto &c : cases) {
        auto r = verify(sign(c.comment), "1.4.0", c.require);
        if (c.expected_error.empty()) {
            EXPECT_TRUE(r) << c.comment << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.comment;
            EXPECT_EQ(r.error().text(), c.expected_error) << c.comment;
        }
    }
}

TEST_F(Signature, MalformedFilesAndSettings) {
    std::string sig = sign("version:1.4.0");
    std::string key = pubkey();
    // The first 56 characters of the key line decode to the key bytes. Changing byte 1 and
    // re-encoding the first 42 bytes yields the key that the "key algorithm" case expects to be
    // refused as unsupported.
    std::string key_line = key.substr(key.find('\n') + 1, 56);
    auto key_bytes = *fw::updater::base64_decode(key_line);
    key_bytes[1] = 'x';
    std::string other_algorithm_key = with_line(key, 1, base64_encode(key_bytes.data(), 42));

    struct {
        const char *what;
        std::string sig_b64;
        std::string key_b64;
        std::string expected;
    } cases[] = {
        {"one-line key", b64(sig), b64("untrusted comment: x\n"), invalid_encoding},
        {"short key", b64(sig), b64(with_line(key, 1, "RWQ=")), invalid_encoding},
        {"key algorithm", b64(sig), b64(other_algorithm_key), unsupported},
        {"three-line signature", b64(sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1)), b64(key),
         invalid_encoding},
        {"no trusted prefix", b64(with_line(sig, 2, "trusted: version:1.4.0")), b64(key),
         invalid_encoding},
        {"short global signature", b64(with_line(sig, 3, "AAAA")), b64(key), invalid_encoding},
        {"signature not base64", "%%%%", b64(key), "Invalid symbol 37, offset 0."},
        {"key not base64", b64(sig), "AAAAA", "Invalid input length: 5"},
        {"empty signature", "", b64(key), invalid_encoding},
        {"not UTF-8", "//79", b64(key),
         "The text //79 could not be decoded, please check that it is valid base64. The "
         "signature must be the contents of the \".sig\" file made by the packaging step, as a "
         "string."},
    };
    for (const auto &c : cases) {
        auto r = verify_signature(bytes_of(package_), c.sig_b64, c.key_b64, "1.4.0", true);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.expected) << c.what;
    }
}

// A changed byte 1 in the decoded signature line is refused as unsupported, ahead of any check of
// the signature itself.
TEST_F(Signature, SignatureAlgorithmOtherThanEdIsRefused) {
    std::string sig = sign("version:1.4.0");
    std::size_t start = sig.find('\n') + 1;
    std::string line = sig.substr(start, sig.find('\n', start) - start);
    auto bytes = *fw::updater::base64_decode(line);
    bytes[1] = 'X';
    auto r = verify(with_line(sig, 1, base64_encode(bytes.data(), bytes.size())));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), unsupported);
}

} // namespace
