#pragma once
// The start page and the window icon, compiled into the program by tools/embed_assets.
#include <cstdint>
#include <span>

#include "core/assets.hpp"

namespace zorvi {

// The pages "/index.html", "/splash.js" and "/icon.svg" as brotli streams, with the script hash
// of splash.js for every page and an empty list of its own for "/index.html".
fw::EmbeddedAssetTable embedded_asset_table();

// The PNG bytes of icons/128x128.png, decoded into the default window icon at start-up.
std::span<const std::uint8_t> embedded_icon_png();

} // namespace zorvi
