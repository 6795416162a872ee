#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), decoded strictly: canonical padding only and
// no stray bits in the last symbol, so that every text has at most one decoding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace fw::updater {

/// Decodes `text`. Errors: "Invalid symbol {byte}, offset {offset}.", "Invalid input length:
/// {symbols}", "Invalid last symbol {byte}, offset {offset}." and "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

/// Encodes `bytes` with padding.
std::string base64_encode(const std::uint8_t *bytes, std::size_t size);

} // namespace fw::updater
