#pragma once
// URLs as the WHATWG URL Standard defines them: parsing (with an optional base), serialisation,
// origins and application/x-www-form-urlencoded decoding. Input is UTF-8; invalid sequences are
// read as U+FFFD. Nothing here throws: a parse failure is an fw::Error with a readable reason.
// Every function may be called from any thread at once.
//
// A Url keeps its serialisation (href) in one string and the components as offsets into it, so a
// parsed URL costs one allocation and every getter is a view valid while the Url lives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace fw::url {

/// The kind of a URL's host; `none` means the URL has no host at all (e.g. "mailto:x").
enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

class Url {
  public:
    /// The serialisation, e.g. "https://example.com/a?b#c".
    const std::string &href() const { return href_; }
    /// The scheme without its colon, lower-cased.
    std::string_view scheme() const { return view(0, scheme_end_); }
    /// The scheme followed by ":".
    std::string_view protocol() const { return view(0, scheme_end_ + 1); }
    std::string_view username() const { return view(user_begin_, user_end_); }
    std::string_view password() const { return view(pass_begin_, pass_end_); }

    bool has_host() const { return host_kind_ != HostKind::none; }
    HostKind host_kind() const { return host_kind_; }
    /// The serialised host ("example.com", "[::1]", "10.0.0.1"); empty when there is none.
    std::string host_text() const { return std::string(hostname()); }
    /// Same as host_text() as a view (the URL API's hostname).
    std::string_view hostname() const { return view(host_begin_, host_end_); }
    /// The URL API's host: hostname plus ":port" when a non-default port is present.
    std::string_view host() const { return view(host_begin_, port_end_); }
    /// The port after default-port elision.
    std::optional<std::uint16_t> port() const { return port_; }
    /// The URL API's port: the digits, or empty.
    std::string_view port_text() const {
        return port_ ? view(host_end_ + 1, port_end_) : std::string_view{};
    }

    /// The serialised path ("/a/b", or the opaque path of "mailto:x").
    std::string_view pathname() const { return view(path_begin_, path_end_); }
    bool has_opaque_path() const { return opaque_path_; }

    /// The query without "?", absent when the URL has none (an empty query is present).
    std::optional<std::string_view> query() const;
    /// The fragment without "#", absent when the URL has none.
    std::optional<std::string_view> fragment() const;
    /// The URL API's search: "?" and the query, or empty when the query is absent or empty.
    std::string_view search() const;
    /// The URL API's hash: "#" and the fragment, or empty when it is absent or empty.
    std::string_view hash() const;
    /// The href without the fragment and its "#".
    std::string_view href_without_fragment() const {
        return frag_begin_ ? view(0, frag_begin_ - 1) : std::string_view(href_);
    }

    friend bool operator==(const Url &a, const Url &b) { return a.href_ == b.href_; }

  private:
    friend class Parser;
    std::string_view view(std::uint32_t b, std::uint32_t e) const {
        return std::string_view(href_).substr(b, e - b);
    }
    std::uint32_t href_size() const { return static_cast<std::uint32_t>(href_.size()); }

    std::string href_;
    std::uint32_t scheme_end_ = 0;
    std::uint32_t user_begin_ = 0, user_end_ = 0;
    std::uint32_t pass_begin_ = 0, pass_end_ = 0;
    std::uint32_t host_begin_ = 0, host_end_ = 0, port_end_ = 0;
    std::uint32_t path_begin_ = 0, path_end_ = 0;
    std::uint32_t query_begin_ = 0; // index after "?", 0 when absent
    std::uint32_t frag_begin_ = 0;  // index after "#", 0 when absent
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::none;
    bool opaque_path_ = false;
};

/// Runs the basic URL parser on `input`, resolving it against `base` when one is given.
Result<Url> parse(std::string_view input, const Url *base = nullptr);

/// True for "ftp", "file", "http", "https", "ws" and "wss".
bool is_special_scheme(std::string_view scheme);
/// The default port of a special scheme ("http" 80, ...), if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

/// An origin: a tuple (scheme, host, port) or an opaque origin. Opaque origins are unique: one
/// never equals another, nor itself.
class Origin {
  public:
    static Origin opaque() { return Origin{}; }
    static Origin tuple(std::string scheme, std::string host, HostKind kind,
                        std::optional<std::uint16_t> port);

    bool is_opaque() const { return opaque_; }
    std::string_view scheme() const { return scheme_; }
    std::string_view host() const { return host_; }
    HostKind host_kind() const { return kind_; }
    /// The port, absent when it is the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    /// "https://example.com:8443", or "null" for an opaque origin.
    std::string ascii_serialization() const;

  private:
    bool opaque_ = true;
    std::string scheme_;
    std::string host_;
    HostKind kind_ = HostKind::none;
    std::optional<std::uint16_t> port_;
};

/// The URL's origin: a tuple for http, https, ws, wss and ftp; for blob the origin of the http(s)
/// URL in its path; opaque otherwise.
Origin origin(const Url &url);
/// Same origin: two tuples with equal scheme, host (kind and text) and port; opaque never matches.
bool same_origin(const Origin &a, const Origin &b);

using Pairs = std::vector<std::pair<std::string, std::string>>;
/// The application/x-www-form-urlencoded parser: "&"-separated pieces, "+" as space, percent
/// escapes decoded, invalid UTF-8 replaced by U+FFFD.
Pairs form_urlencoded_parse(std::string_view input);
/// The URL's query decoded as form data (empty when the URL has no query).
Pairs query_pairs(const Url &url);

/// Percent-decodes bytes ("%" not followed by two hex digits stays as written).
std::string percent_decode(std::string_view input);

} // namespace fw::url
