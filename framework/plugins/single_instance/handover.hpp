#pragma once
// The hand-over a second launch sends to the running instance: the text "cwd|arg0|arg1…" with a
// terminating NUL, framed by a marker and its byte length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::single_instance {

/// Marks a hand-over; messages with another marker are answered and ignored.
inline constexpr std::uint32_t handover_marker = 1542;
/// Longest hand-over text the receiver accepts.
inline constexpr std::size_t max_handover_length = 1024 * 1024;

struct Handover {
    std::string cwd;
    std::vector<std::string> args;
};

/// The working directory, "|", the arguments joined by "|" (no escaping), then one NUL byte.
std::string build_handover_text(std::string_view cwd, const std::vector<std::string> &args);

/// The text framed for the socket: marker and byte length, each 4 bytes little-endian, then the
/// text itself.
std::string frame_handover(std::uint32_t marker, std::string_view text);

/// Reads `data` up to its first NUL (or its end when there is none), decodes it as UTF-8 with
/// invalid sequences as U+FFFD and splits it at every "|", keeping empty pieces. The first piece
/// is the working directory, the others the arguments.
Handover parse_handover_text(std::string_view data);

/// This process's working directory as text; empty when it cannot be read or is not UTF-8.
std::string current_dir_text();

} // namespace fw::single_instance
