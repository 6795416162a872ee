#pragma once
// Image decoding for the window icon. Needs no display: it runs before the process knows whether
// it is the first copy.
#include <cstdint>
#include <span>

#include "core/context.hpp"
#include "core/error.hpp"

namespace fw::platform {

/// Decodes a PNG into RGBA, 4 bytes a pixel, rows top-down.
Result<Icon> decode_icon(std::span<const std::uint8_t> encoded);

/// The application's default window icon, RGBA. A Windows program carries it as its icon
/// resource 32512, loaded at the system's large icon size; elsewhere it is `embedded` (a PNG built
/// into the program), decoded.
Result<Icon> load_default_window_icon(std::span<const std::uint8_t> embedded);

} // namespace fw::platform
