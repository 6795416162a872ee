#pragma once
// Image decoding through the platform's image loaders.
#include <cstdint>
#include <span>

#include "core/context.hpp"
#include "core/error.hpp"

namespace fw::platform {

/// Decodes a PNG (or any format the platform reads) into RGBA, 4 bytes a pixel, rows top-down.
Result<Icon> decode_icon(std::span<const std::uint8_t> encoded);

} // namespace fw::platform
