#pragma once
// Host parsing for the URL parser: domains (with IDNA), IPv4 in every number form, IPv6 and
// opaque hosts. Internal to the url module.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "url/url.hpp"

namespace fw::url::detail {

/// Parses `input` (raw, still percent-encoded) as a host and appends its serialisation to `out`.
/// Returns the kind of host, or an error.
Result<HostKind> parse_host(std::string_view input, bool is_opaque, std::string &out);

/// Domain to ASCII with beStrict false: lower-cases ASCII domains, runs IDNA otherwise.
Result<void> domain_to_ascii(std::string_view domain, std::string &out);

} // namespace fw::url::detail
