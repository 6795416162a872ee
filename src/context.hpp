#pragma once
// The configuration built into the program.
#include "core/assets.hpp"
#include "core/context.hpp"

namespace zorvi {

fw::AppContext build_app_context(fw::EmbeddedAssetTable assets);

} // namespace zorvi
