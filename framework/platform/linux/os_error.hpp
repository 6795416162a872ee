#pragma once
// The text of a system error number, as every Linux service of the seam reports it.
#include <cstring>
#include <fmt/format.h>
#include <string>

namespace fw::platform::linux_os {

inline std::string os_error(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

} // namespace fw::platform::linux_os
