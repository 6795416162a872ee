#pragma once
// Embedded files of the start page: brotli streams generated at build time, decompressed on every
// request, with the content-security hashes that their policy lists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct CspHash {
    enum class Kind { script, style };
    Kind kind;
    std::string_view source; // as it goes into a policy: 'sha256-…'
};

struct EmbeddedAsset {
    std::string_view key; // "/index.html"
    std::span<const std::uint8_t> brotli;
};

struct PageCspHashes {
    std::string_view page;
    std::span<const CspHash> hashes;
};

class EmbeddedAssetTable {
  public:
    EmbeddedAssetTable() = default;
    EmbeddedAssetTable(std::span<const EmbeddedAsset> entries, std::span<const CspHash> global,
                       std::span<const PageCspHashes> pages)
        : entries_(entries), global_(global), pages_(pages) {}

    /// The file's bytes, decompressed afresh; nothing when the key is absent or the stream is bad.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }
    /// The global hashes followed by the page's own.
    std::vector<CspHash> csp_hashes(std::string_view page) const;

  private:
    std::span<const EmbeddedAsset> entries_;
    std::span<const CspHash> global_;
    std::span<const PageCspHashes> pages_;
};

/// One answer of the asset protocol.
struct AssetResponse {
    std::vector<std::uint8_t> body;
    std::string mime_type;
    std::optional<std::string> content_security_policy; // HTML responses only
};

/// Serves a request path of the asset protocol: the leading slash removed, the empty path meaning
/// "index.html", a missing path tried with ".html" and "/index.html" appended, then answered with
/// "index.html". HTML bodies get a fresh style nonce in place of the placeholder and a policy made
/// of `configured_csp` plus the page's hashes and that nonce. Nothing when not even index.html is
/// stored.
std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable &table, std::string_view path,
                                         std::string_view configured_csp);

/// The placeholder the build writes as the style element's nonce.
inline constexpr std::string_view style_nonce_placeholder = "__FW_STYLE_NONCE__";

/// Adds `script-src` with 'self' and the script hashes, and the nonce to `style-src`.
std::string build_csp(std::string_view configured, const std::vector<CspHash> &hashes,
                      std::string_view style_nonce);

} // namespace fw
