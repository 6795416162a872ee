#pragma once
// The application's window icon from its encoded image.
#include <cstdint>
#include <span>

#include "core/context.hpp"
#include "core/error.hpp"

namespace fw {

/// Decodes a PNG into RGBA with the platform's image loaders.
Result<Icon> decode_icon(std::span<const std::uint8_t> encoded);

/// The application's default window icon: the executable's icon resource where programs carry
/// one (Windows), else `embedded`, a PNG, decoded.
Result<Icon> load_default_window_icon(std::span<const std::uint8_t> embedded);

} // namespace fw
