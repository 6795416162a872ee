#pragma once
// URLs as the WHATWG URL Standard defines them: the basic URL parser (with and without a base),
// the serialiser, hosts (domains through UTS #46 / IDNA, IPv4 in every number form, IPv6, opaque
// hosts), origins and the application/x-www-form-urlencoded parser.
//
// Input is UTF-8; byte sequences that are not UTF-8 count as U+FFFD where the Standard encodes or
// decodes them. Nothing here throws (running out of memory ends the process, as everywhere else)
// and every function is safe to call from any thread at once: there is no shared state.
//
// A Url holds its serialisation (href) in one string and the components as offsets into it; the
// accessors return views into that string, valid for as long as the Url lives unchanged.
//
// Known limit of the IDNA step: domains go through libidn2 (TR46 non-transitional mapping), whose
// validity rules are those of IDNA2008. The parser relaxes the ones the Standard switches off
// (hyphen rules, DNS length limits of the whole name), but code points that UTS #46 keeps valid
// while IDNA2008 disallows them (symbols and emoji such as U+2603) make the host fail here, where
// the Standard would give their Punycode form. See README.md beside this file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace fw::url {

/// What a URL's host is; `none` when the URL has no host (the Standard's null host).
enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

/// The schemes the Standard treats specially, and everything else.
enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };

class Url;

namespace detail {
class Parser;
}

class Url {
  public:
    /// An empty placeholder (href ""); never the result of a parse.
    Url() = default;

    /// The serialisation, fragment included.
    const std::string &href() const { return href_; }
    /// The serialisation without the fragment (and without its "#").
    std::string_view href_without_fragment() const;

    /// The scheme, lower case, without ":".
    std::string_view scheme() const { return view(0, scheme_end_); }
    /// The scheme followed by ":" (the API's `protocol`).
    std::string_view protocol() const { return view(0, scheme_end_ + 1); }
    SchemeKind scheme_kind() const { return scheme_kind_; }
    bool is_special() const { return scheme_kind_ != SchemeKind::other; }

    std::string_view username() const;
    std::string_view password() const;
    bool has_credentials() const { return has_host() && host_start_ > scheme_end_ + 3; }

    bool has_host() const { return host_kind_ != HostKind::none; }
    HostKind host_kind() const { return host_kind_; }
    /// The serialised host ("example.com", "192.0.2.1", "[::1]"), "" without a host.
    std::string host_text() const { return std::string(hostname()); }
    /// The API's `hostname`: the serialised host, "" without a host.
    std::string_view hostname() const { return view(host_start_, host_end_); }
    /// The API's `host`: the serialised host and, when there is a port, ":" and the port.
    std::string_view host() const { return has_host() ? view(host_start_, path_start_) : ""; }

    /// The port; none when absent or when it is the scheme's default (elided by the parser).
    std::optional<std::uint16_t> port() const;
    /// The API's `port`: the port in decimal, or "".
    std::string_view port_text() const;
    /// The scheme's default port (80, 443, 80, 443, 21 for http, https, ws, wss, ftp).
    std::optional<std::uint16_t> default_port() const;

    /// The API's `pathname`: the serialised path (an opaque path as it is).
    std::string_view pathname() const { return view(path_start_, path_end()); }
    bool has_opaque_path() const { return opaque_path_; }

    /// The query without "?"; none when the URL has no query (an empty one is "").
    std::optional<std::string_view> query() const;
    /// The API's `search`: "?" and the query, or "" when the query is absent or empty.
    std::string_view search() const;
    /// The fragment without "#"; none when the URL has no fragment.
    std::optional<std::string_view> fragment() const;
    /// The API's `hash`: "#" and the fragment, or "" when the fragment is absent or empty.
    std::string_view hash() const;

    /// The IPv4 address of an ipv4 host, in host order; 0 for other hosts.
    std::uint32_t ipv4_address() const;
    /// The pieces of an ipv6 host; all zero for other hosts.
    std::array<std::uint16_t, 8> ipv6_address() const;

    /// URLs are equal when their serialisations are.
    friend bool operator==(const Url &a, const Url &b) { return a.href_ == b.href_; }

  private:
    friend class detail::Parser;
    static constexpr std::uint32_t npos = 0xffffffffu;

    std::string_view view(std::uint32_t b, std::uint32_t e) const {
        return std::string_view(href_).substr(b, e - b);
    }
    std::uint32_t path_end() const {
        if (query_start_ != npos) return query_start_;
        if (fragment_start_ != npos) return fragment_start_;
        return static_cast<std::uint32_t>(href_.size());
    }

    std::string href_;
    // Layout: scheme ":" ["//" [username [":" password] "@"] host [":" port]] path
    //         ["?" query] ["#" fragment]. With a null host the path follows the ":" directly,
    //         after a "/." when the path begins with an empty segment.
    std::uint32_t scheme_end_ = 0;     // index of the ":" after the scheme
    std::uint32_t username_end_ = 0;   // end of the username
    std::uint32_t host_start_ = 0;     // start of the host ("@" before it with credentials)
    std::uint32_t host_end_ = 0;       // end of the host (":" port may follow)
    std::uint32_t path_start_ = 0;     // start of the path
    std::uint32_t query_start_ = npos; // index of "?", or npos
    std::uint32_t fragment_start_ = npos; // index of "#", or npos
    std::int32_t port_ = -1;
    HostKind host_kind_ = HostKind::none;
    SchemeKind scheme_kind_ = SchemeKind::other;
    bool opaque_path_ = false;
};

/// Parses `input` as a URL, relative to `base` when one is given (the basic URL parser without
/// encoding override or state override). A failure carries a short reason, such as "invalid port
/// number" or "relative URL without a base".
Result<Url> parse(std::string_view input, const Url *base = nullptr) noexcept;

/// True when parse(input, base) succeeds.
bool can_parse(std::string_view input, const Url *base = nullptr) noexcept;

/// An origin: a tuple (scheme, host, port) or an opaque origin.
class Origin {
  public:
    /// A fresh opaque origin.
    Origin() = default;

    bool is_opaque() const { return opaque_; }
    std::string_view scheme() const { return scheme_; }
    /// The serialised host of a tuple origin.
    std::string_view host() const { return host_; }
    HostKind host_kind() const { return host_kind_; }
    /// The port of a tuple origin; none when it is the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }

    /// "scheme://host[:port]", or "null" for an opaque origin.
    std::string ascii_serialization() const;

  private:
    friend Origin origin(const Url &url);
    bool opaque_ = true;
    std::string scheme_;
    std::string host_;
    HostKind host_kind_ = HostKind::none;
    std::optional<std::uint16_t> port_;
};

/// The origin of a URL: a tuple for http, https, ws, wss and ftp; for blob the origin of the URL
/// in its path when that is an http or https URL; an opaque origin otherwise.
Origin origin(const Url &url);

/// Same origin: two tuples with equal scheme, host (kind and text) and port. An opaque origin is
/// never the same as anything, itself included.
bool same_origin(const Origin &a, const Origin &b);

using NameValue = std::pair<std::string, std::string>;

/// The application/x-www-form-urlencoded parser: pieces split at "&" (empty ones skipped), name
/// and value split at the first "=", "+" read as a space, percent escapes decoded, and byte
/// sequences that are not UTF-8 replaced by U+FFFD.
std::vector<NameValue> form_urlencoded_parse(std::string_view input);

/// The form-urlencoded pairs of the URL's query (none without a query).
std::vector<NameValue> query_pairs(const Url &url);

/// The Standard's percent-decode of a byte string ("%" not followed by two hex digits stays).
std::string percent_decode(std::string_view input);

} // namespace fw::url
