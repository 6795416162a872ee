#include "core/icon.hpp"

#include "platform/image.hpp"

namespace fw {

Result<Icon> decode_icon(std::span<const std::uint8_t> encoded) {
    return platform::decode_icon(encoded);
}

} // namespace fw
