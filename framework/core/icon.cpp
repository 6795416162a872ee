/*
 * Both icon functions forward unchanged to the platform layer's functions of the same name.
 */
#include "core/icon.hpp"

#include "platform/image.hpp"

namespace fw {

Result<Icon> decode_icon(std::span<const std::uint8_t> encoded) {
    return platform::decode_icon(encoded);
}

Result<Icon> load_default_window_icon(std::span<const std::uint8_t> embedded) {
    return platform::load_default_window_icon(embedded);
}

} // namespace fw
