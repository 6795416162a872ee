#pragma once
// Extraction of a ZIP package into the installer folder.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace fw::updater {

/// Extracts the ZIP archive `bytes` into the existing folder `folder`. Every entry name is
/// checked before anything is written: an absolute name or one that climbs out with ".." fails
/// the whole extraction. Returns the regular files at the top level of the archive, in the
/// archive's listing order.
Result<std::vector<std::filesystem::path>> extract_zip(std::span<const std::uint8_t> bytes,
                                                       const std::filesystem::path &folder);

} // namespace fw::updater
