/*
 * Checks the generated embedded asset table against the shell sources under ZORVI_SOURCE_DIR:
 * which keys it holds, what line ends each page has, its script hash and the window icon. The same
 * table is also served under the configured policy. Serving rules are then exercised on a small
 * table built from Brotli-compressed strings: path resolution, MIME types, per-response style
 * nonces, page hashes after global ones, CSP directive merging, and damaged or empty tables.
 * Helpers read source files in binary, normalize line ends and compress with Brotli.
 */
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "context.hpp"
#include "core/assets.hpp"
#include "embedded_assets.hpp"
#include "support/test_names.hpp"

namespace {

// The policy the shell is configured with, as the asset protocol is given it.
const std::string &configured_policy() {
    // Built once from the application context made out of the embedded table, then reused by every
    // test that serves with the shell's policy.
    static const std::string policy =
        zorvi::build_app_context(zorvi::embedded_asset_table()).config.csp;
    return policy;
}

// Binary mode keeps any CR bytes as they are on disk. A missing file records a test failure and
// yields an empty string.
std::string read_source(const std::string &relative) {
    std::ifstream in(std::string(ZORVI_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text(const std::vector<std::uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Removes every CR, e.g. "a\r\nb" becomes "a\nb", so the comparisons do not depend on how the
// source was checked out.
std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

// Inserts a CR before every LF, e.g. "a\nb\n" becomes "a\r\nb\r\n". An existing CR is not skipped,
// so callers pass text that has already been through without_cr.
std::string with_crlf(const std::string &lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::vector<std::uint8_t> compress(std::string_view data) {
    // The buffer is sized to Brotli's bound for the input plus slack. size goes in as the capacity
    // and comes back as the bytes written, which resize then keeps.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t *>(data.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// Answers the first script-kind hash of "/index.html", or an empty string when it has none.
std::string splash_hash() {
    for (const auto &hash : zorvi::embedded_asset_table().csp_hashes("/index.html")) {
        if (hash.kind == fw::CspHash::Kind::script) return std::string(hash.source);
    }
    return {};
}

// --- The generated table -------------------------------------------------------------------

TEST(GeneratedAssets, HoldsTheThreePagesWithTheirLineEnds) {
    auto table = zorvi::embedded_asset_table();
    std::vector<std::string> keys;
    for (const auto &entry : table.entries())
        keys.emplace_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/icon.svg", "/index.html", "/splash.js"}));

    // index.html is stored with LF line ends, and its first "<style>" (7 characters) is replaced
    // by the nonce placeholder tag.
    std::string html = without_cr(read_source("shell/index.html"));
    auto at = html.find("<style>");
    ASSERT_NE(at, std::string::npos);
    html.replace(at, 7, "<style nonce=\"__FW_STYLE_NONCE__\">");
    EXPECT_EQ(text(*table.get("/index.html")), html);

    // The script and the icon are stored with CRLF line ends, unlike the page.
    for (const char *name : {"splash.js", "icon.svg"}) {
        std::string lf = without_cr(read_source(std::string("shell/") + name));
        EXPECT_EQ(text(*table.get(std::string("/") + name)), with_crlf(lf)) << name;
    }
}

// Two gets give equal bytes in different buffers, so every get decompresses again. Keys need the
// leading slash and match case-sensitively.
TEST(GeneratedAssets, DecompressesAfreshOnEveryGet) {
    auto table = zorvi::embedded_asset_table();
    auto first = table.get("/splash.js");
    auto second = table.get("/splash.js");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_NE(first->data(), second->data());
    EXPECT_FALSE(table.get("splash.js")) << "keys match exactly";
    EXPECT_FALSE(table.get("/SPLASH.JS"));
}

// The hash is the base64 (original alphabet) SHA-256 of the LF text, wrapped as 'sha256-…'. It is
// global, so a page with no entry of its own still gets it.
TEST(GeneratedAssets, ScriptHashIsTheSha256OfTheLfText) {
    std::string lf = without_cr(read_source("shell/splash.js"));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(lf.data()), lf.size());
    // The sodium size macro includes room for the terminating NUL that sodium_bin2base64 writes.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

    auto table = zorvi::embedded_asset_table();
    auto hashes = table.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, fw::CspHash::Kind::script);
    EXPECT_EQ(hashes[0].source, "'sha256-" + std::string(b64) + "'");
    EXPECT_EQ(table.csp_hashes("/other.html").size(), 1u) << "the global hash applies everywhere";
}

TEST(GeneratedAssets, WindowIconIsThe128PixelPng) {
    std::string png = read_source("icons/128x128.png");
    auto icon = zorvi::embedded_icon_png();
    EXPECT_EQ(std::string(icon.begin(), icon.end()), png);
    // Bytes 1 to 3 of a PNG signature spell "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(GeneratedAssets, ServesTheStartPageUnderTheConfiguredPolicy) {
    auto response = fw::serve_asset(zorvi::embedded_asset_table(), "/", configured_policy());
    ASSERT_TRUE(response);
    std::smatch match;
    std::string body = text(response->body);
    // The body carries a numeric nonce, and the policy is the configured one followed by that
    // nonce, then a script-src with 'self' and the splash hash.
    ASSERT_TRUE(std::regex_search(body, match, std::regex("<style nonce=\"([0-9]+)\">")));
    EXPECT_EQ(*response->content_security_policy, configured_policy() + " 'nonce-" +
                                                      match[1].str() + "'; script-src 'self' " +
                                                      splash_hash());
    EXPECT_EQ(response->mime_type, "text/html");
}

// --- Serving rules on a small table --------------------------------------------------------

struct Fixture {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams;
    std::vector<fw::EmbeddedAsset> entries;
    // The global hash applies to every page; own is attached to "/docs.html" only, through pages.
    std::vector<fw::CspHash> global{{fw::CspHash::Kind::script, "'sha256-AAAA'"}};
    std::vector<fw::CspHash> own{{fw::CspHash::Kind::style, "'sha256-STYLE'"}};
    std::vector<fw::PageCspHashes> pages;

    explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
        for (auto &[key, content] : files)
            streams.emplace_back(key, compress(content));
        for (auto &[key, stream] : streams)
            entries.push_back({key, stream});
        pages.push_back({"/docs.html", own});
    }
    // Each call makes a fresh table view over the fixture's vectors, which live as long as the
    // static fixture.
    fw::EmbeddedAssetTable table() const { return {entries, global, pages}; }
};

const Fixture &site() {
    static const Fixture fixture({
        {"/index.html", "<style nonce=\"__FW_STYLE_NONCE__\">start</style>"},
        {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},
        {"/app.js", "script"},
        {"/logo.svg", "svg"},
        {"/logo.png", "png"},
        {"/data.bin", "bin"},
    });
    return fixture;
}

struct PathCase {
    std::string_view path;
    std::string_view body_start;
    std::string_view mime;
};

class ServePath : public testing::TestWithParam<PathCase> {};

TEST_P(ServePath, ResolvesAndTypes) {
    auto [path, body_start, mime] = GetParam();
    auto response = fw::serve_asset(site().table(), path, configured_policy());
    ASSERT_TRUE(response);
    EXPECT_TRUE(text(response->body).starts_with(body_start)) << text(response->body);
    EXPECT_EQ(response->mime_type, mime);
    EXPECT_EQ(response->content_security_policy.has_value(), mime == "text/html");
}

// "", "/" and "index.html" resolve to the start page; "/docs" gains ".html"; "/guide" resolves to
// its index.html. "/guide/", unknown paths and wrong-case keys fall back to the start page as
// text/html. Other files take their MIME type from the extension, with ".bin" as octet-stream.
INSTANTIATE_TEST_SUITE_P(Paths, ServePath,
                         testing::Values(PathCase{"", "<style", "text/html"},
                                         PathCase{"/", "<style", "text/html"},
                                         PathCase{"index.html", "<style", "text/html"},
                                         PathCase{"/docs", "docs", "text/html"},
                                         PathCase{"/docs.html", "docs", "text/html"},
                                         PathCase{"/guide", "guide", "text/html"},
                                         PathCase{"guide/index.html", "guide", "text/html"},
                                         PathCase{"/guide/", "<style", "text/html"},
                                         PathCase{"/missing/page", "<style", "text/html"},
                                         PathCase{"/APP.JS", "<style", "text/html"},
                                         PathCase{"/app.js", "script", "text/javascript"},
                                         PathCase{"/logo.svg", "svg", "image/svg+xml"},
                                         PathCase{"/logo.png", "png", "image/png"},
                                         PathCase{"/data.bin", "bin", "application/octet-stream"}),
                         zorvi::testing::name_from_member(&PathCase::path, /*numbered=*/true));

// Three serves of the same page give three nonces, and neighbouring ones must differ. The
// configured style-src gains the nonce, and a script-src is created holding 'self' and the global
// hash.
TEST(ServeAsset, EachHtmlResponseGetsItsOwnNonceInBodyAndPolicy) {
    std::vector<std::string> nonces;
    for (int i = 0; i < 3; ++i) {
        auto response = fw::serve_asset(site().table(), "/", "style-src 'self'");
        ASSERT_TRUE(response);
        std::string body = text(response->body);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(body, match, std::regex("<style nonce=\"([0-9]+)\">start.*")));
        EXPECT_EQ(*response->content_security_policy, "style-src 'self' 'nonce-" + match[1].str() +
                                                          "'; script-src 'self' 'sha256-AAAA'");
        nonces.push_back(match[1]);
    }
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_NE(nonces[1], nonces[2]);
}

// With an empty policy, docs gets script-src first and then style-src, with the page's style hash
// placed before the nonce.
TEST(ServeAsset, PageHashesFollowTheGlobalOnes) {
    auto hashes = site().table().csp_hashes("/docs.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].source, "'sha256-AAAA'");
    EXPECT_EQ(hashes[1].source, "'sha256-STYLE'");
    auto response = fw::serve_asset(site().table(), "/docs", "");
    ASSERT_TRUE(response);
    EXPECT_TRUE(std::regex_match(*response->content_security_policy,
                                 std::regex("script-src 'self' 'sha256-AAAA'; "
                                            "style-src 'sha256-STYLE' 'nonce-[0-9]+'")));
}

// Nonce "7" and one script hash. Missing directives are created after the configured ones.
// Existing script-src and style-src get the additions appended, while script-src-elem does not
// count as script-src.
TEST(BuildCsp, AddsToOrCreatesTheDirectives) {
    std::vector<fw::CspHash> hashes{{fw::CspHash::Kind::script, "'sha256-X'"}};
    struct Case {
        std::string_view configured, expected;
    } cases[] = {
        {"", "script-src 'self' 'sha256-X'; style-src 'nonce-7'"},
        {"default-src 'none'",
         "default-src 'none'; script-src 'self' 'sha256-X'; style-src 'nonce-7'"},
        {"script-src https://cdn.example; style-src 'self'",
         "script-src https://cdn.example 'self' 'sha256-X'; style-src 'self' 'nonce-7'"},
        // Sources already listed are not repeated; names match in any case; stray separators and
        // whitespace go away.
        {"  Script-Src 'self'  ;; STYLE-SRC\t'self' ; ",
         "Script-Src 'self' 'sha256-X'; STYLE-SRC 'self' 'nonce-7'"},
        // Only the first of two directives counts in a browser, so that one gets the additions.
        {"style-src a; style-src b",
         "style-src a 'nonce-7'; style-src b; script-src 'self' 'sha256-X'"},
        {"script-src-elem 'self'",
         "script-src-elem 'self'; script-src 'self' 'sha256-X'; style-src 'nonce-7'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fw::build_csp(c.configured, hashes, "7"), c.expected) << c.configured;
    }
}

// --- Damaged streams -------------------------------------------------------------------------

TEST(ServeAsset, DamagedStreamsAnswerNothing) {
    // Three damages of one stream: the last two bytes cut off, a zero byte added, and four 0xff
    // bytes. With the start page damaged, neither "/" nor a fallback path answers, while an intact
    // file is still served.
    auto good = compress("<style nonce=\"__FW_STYLE_NONCE__\"></style>");
    auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 2);
    auto trailing = good;
    trailing.push_back(0);
    std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
    auto script = compress("script");

    for (const auto *broken : {&truncated, &trailing, &garbage}) {
        fw::EmbeddedAsset entries[] = {{"/index.html", *broken}, {"/app.js", script}};
        fw::EmbeddedAssetTable table(entries, {}, {});
        EXPECT_FALSE(table.get("/index.html"));
        EXPECT_FALSE(fw::serve_asset(table, "/", configured_policy()));
        EXPECT_FALSE(fw::serve_asset(table, "/missing", configured_policy()));
        EXPECT_TRUE(fw::serve_asset(table, "/app.js", configured_policy()));
    }
    // A damaged file that is asked for by name is not replaced by the start page.
    fw::EmbeddedAsset entries[] = {{"/index.html", good}, {"/app.js", garbage}};
    // The good start page is still served at "/", while the damaged script fails on its own.
    fw::EmbeddedAssetTable table(entries, {}, {});
    EXPECT_FALSE(fw::serve_asset(table, "/app.js", configured_policy()));
    EXPECT_TRUE(fw::serve_asset(table, "/", configured_policy()));
}

// A default-constructed table has no entries and no hashes, so nothing is served and no hashes are
// returned.
TEST(ServeAsset, EmptyTableAnswersNothing) {
    EXPECT_FALSE(fw::serve_asset(fw::EmbeddedAssetTable(), "/", configured_policy()));
    EXPECT_FALSE(fw::EmbeddedAssetTable().get("/index.html"));
    EXPECT_TRUE(fw::EmbeddedAssetTable().csp_hashes("/index.html").empty());
}

} // namespace
