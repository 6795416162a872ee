#pragma once
// The file name under which a download is saved in the downloads folder.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

/// How many numbered names ("name (1).ext" to "name (9999).ext") are tried after the plain one.
inline constexpr int download_name_attempts = 9999;

/// The name for a download that the web view suggests calling `suggested` (any bytes). Only the
/// last path component is kept; an empty one, "." or ".." becomes "download". A name for which
/// `taken` answers true gets " (1)", " (2)", … before its extension, so an earlier download is
/// never overwritten. Every name is at most `name_limit` bytes: a longer one is shortened before
/// its extension (or, when the extension leaves no room, as a whole), never inside a UTF-8
/// sequence. Nothing when every numbered name is taken too.
std::optional<std::string>
propose_download_name(std::string_view suggested, std::size_t name_limit,
                      const std::function<bool(std::string_view)> &taken);

} // namespace fw
