/*
 * Serves the embedded web assets: a request path is resolved to a stored key, its
 * Brotli-compressed body is decoded, and an HTML page gets a fresh random nonce put in place of
 * the style placeholder plus a content security policy built for it. The policy is the configured
 * one split into directives, with the page's script and style hashes and the nonce merged into
 * script-src and style-src, then joined again. Lookups are linear scans over the table's entries.
 * A missing file, corrupt data or no random source all yield no response.
 */
#include "core/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <brotli/decode.h>
#include <sodium.h>

#include "core/log.hpp"

namespace fw {

namespace {

constexpr std::string_view log_target = "fw::assets";

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input) {
    // Decodes in a streaming loop through a 16 KiB buffer, appending what each pass produces, so
    // the output size need not be known in advance.
    BrotliDecoderState *state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> chunk{};
    const std::uint8_t *next_in = input.data();
    std::size_t avail_in = input.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
    // NEEDS_MORE_OUTPUT means the buffer filled and the loop goes on; any other result ends it,
    // including NEEDS_MORE_INPUT for truncated data, since all input was given at once.
    do {
        std::uint8_t *next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        // next_out has advanced past the bytes written in this pass, so chunk.data() up to
        // next_out is exactly the new output.
        out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A stream that stops early, fails, or is followed by stray bytes is not the stored file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Splits on ASCII whitespace and drops empty tokens, e.g. "  script-src   'self' " gives two
// tokens.
std::vector<std::string> split_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        if (i > start) tokens.emplace_back(text.substr(start, i - start));
    }
    return tokens;
}

// ASCII-only case folding, enough to match directive names such as Script-Src against script-src.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// One directive: its name followed by its sources.
using Directive = std::vector<std::string>;

// Splits on ';' and tokenizes each part; blank parts are skipped, so "a x;; b y;" gives two
// directives. Names keep their original case.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        std::size_t end = policy.find(';');
        auto tokens = split_tokens(policy.substr(0, end));
        if (!tokens.empty()) directives.push_back(std::move(tokens));
        if (end == std::string_view::npos) break;
        policy.remove_prefix(end + 1);
    }
    return directives;
}

// Appends `sources` to the first directive called `name` (a browser ignores later duplicates),
// skipping sources it already lists; adds the directive at the end when there is none.
void add_sources(std::vector<Directive> &directives, std::string_view name,
                 const std::vector<std::string> &sources) {
    for (auto &directive : directives) {
        // front() is always present: parse_policy keeps no empty directive and an added one starts
        // with its name.
        if (!iequals(directive.front(), name)) continue;
        for (const auto &source : sources) {
            // Sources are compared exactly and case-sensitively, unlike directive names.
            if (std::find(directive.begin() + 1, directive.end(), source) == directive.end()) {
                directive.push_back(source);
            }
        }
        return;
    }
    Directive added{std::string(name)};
    added.insert(added.end(), sources.begin(), sources.end());
    directives.push_back(std::move(added));
}

// Rejoins with "; " between directives and single spaces between tokens, so the configured spacing
// and empty parts are not preserved.
std::string join_policy(const std::vector<Directive> &directives) {
    std::string out;
    for (const auto &directive : directives) {
        if (!out.empty()) out += "; ";
        for (std::size_t i = 0; i < directive.size(); ++i) {
            if (i > 0) out += ' ';
            out += directive[i];
        }
    }
    return out;
}

// Matched by suffix, case-sensitively, in table order; any other extension, e.g. .css, is served
// as application/octet-stream.
std::string_view media_type(std::string_view key) {
    struct Type {
        std::string_view extension, media;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},      {".htm", "text/html"},     {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
    };
    for (const auto &type : types) {
        if (key.ends_with(type.extension)) return type.media;
    }
    return "application/octet-stream";
}

bool contains(const EmbeddedAssetTable &table, std::string_view key) {
    for (const auto &entry : table.entries()) {
        if (entry.key == key) return true;
    }
    return false;
}

// The stored key a request path resolves to: the path itself, then with ".html", then with
// "/index.html", and finally the start page.
std::string resolve_key(const EmbeddedAssetTable &table, std::string_view path) {
    // Example: "/" becomes "index.html" and then "/index.html"; "/about" tries "/about",
    // "/about.html" and "/about/index.html", and falls back to "/index.html" when none is stored.
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    std::string base = "/" + std::string(path);
    for (std::string candidate : {base, base + ".html", base + "/index.html"}) {
        if (contains(table, candidate)) return candidate;
    }
    return "/index.html";
}

// A nonce from the system's CSPRNG. Without one the page is not served: a predictable nonce would
// let injected styles through.
std::optional<std::string> fresh_nonce() {
    // sodium_init runs once, on first call, through static initialization; a negative return
    // disables nonces for the rest of the process.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return std::nullopt;
    std::uint64_t value = 0;
    // Eight random bytes written as an unsigned decimal number of up to 20 digits.
    randombytes_buf(&value, sizeof value);
    return std::to_string(value);
}

void replace_all(std::vector<std::uint8_t> &body, std::string_view from, std::string_view to) {
    // Copies the body into a string, rebuilds it with each non-overlapping occurrence replaced
    // from left to right, then copies the result back.
    std::string text(body.begin(), body.end());
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = 0; (hit = text.find(from, pos)) != std::string::npos;
         pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    body.assign(out.begin(), out.end());
}

} // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
    for (const auto &entry : entries_) {
        // The first entry with the key wins; a stored but undecodable body gives nullopt just as a
        // missing key does, and serve_asset tells the two apart with contains.
        if (entry.key == key) return brotli_decompress(entry.brotli);
    }
    return std::nullopt;
}

std::vector<CspHash> EmbeddedAssetTable::csp_hashes(std::string_view page) const {
    // Global hashes come first, then those of every per-page group whose page matches, in table
    // order.
    std::vector<CspHash> hashes(global_.begin(), global_.end());
    for (const auto &own : pages_) {
        if (own.page == page) hashes.insert(hashes.end(), own.hashes.begin(), own.hashes.end());
    }
    return hashes;
}

std::string build_csp(std::string_view configured, const std::vector<CspHash> &hashes,
                      std::string_view style_nonce) {
    // 'self' is always a script source; hashes are split by kind, and the nonce goes last among
    // the style sources.
    std::vector<std::string> script_sources{"'self'"};
    std::vector<std::string> style_sources;
    for (const auto &hash : hashes) {
        auto &list = hash.kind == CspHash::Kind::script ? script_sources : style_sources;
        list.emplace_back(hash.source);
    }
    style_sources.push_back("'nonce-" + std::string(style_nonce) + "'");
    auto directives = parse_policy(configured);
    // When the configured policy has no script-src or style-src, one is appended holding only
    // these sources.
    add_sources(directives, "script-src", script_sources);
    add_sources(directives, "style-src", style_sources);
    return join_policy(directives);
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable &table, std::string_view path,
                                         std::string_view configured_csp) {
    std::string key = resolve_key(table, path);
    auto body = table.get(key);
    if (!body) {
        // A key that is stored but fails to decode is logged as corrupt; a path that resolves to
        // nothing stored fails without a log line.
        if (contains(table, key)) {
            FW_LOG(log::Level::error, log_target, "the embedded file {} is corrupt", key);
        }
        return std::nullopt;
    }
    AssetResponse response{std::move(*body), std::string(media_type(key)), std::nullopt};
    // Only text/html bodies get a nonce and a policy; every other type is returned with none.
    if (response.mime_type != "text/html") return response;
    auto nonce = fresh_nonce();
    if (!nonce) {
        FW_LOG(log::Level::error, log_target, "no random source for the style nonce of {}", key);
        return std::nullopt;
    }
    // Each occurrence of the placeholder gets the same nonce that goes into style-src, and a new
    // nonce is drawn for every response.
    replace_all(response.body, style_nonce_placeholder, *nonce);
    // Hashes are looked up by the resolved key, e.g. a request for "/about" uses the entries for
    // "/about.html" when that is what it resolved to.
    response.content_security_policy = build_csp(configured_csp, table.csp_hashes(key), *nonce);
    return response;
}

} // namespace fw
