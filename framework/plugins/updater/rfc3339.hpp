#pragma once
// RFC 3339 date-time texts ("2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+02:00").
#include <string_view>

#include "core/error.hpp"

namespace fw::updater {

/// Checks that `text` is an RFC 3339 date-time with valid calendar and clock values. The error
/// names the first fault found.
Result<> validate_rfc3339(std::string_view text);

} // namespace fw::updater
