#pragma once
// The hand-over a second launch sends to the running instance: the text "cwd|arg0|arg1…" with a
// terminating NUL.
#include <string>
#include <string_view>
#include <vector>

namespace fw::single_instance {

struct Handover {
    std::string cwd;
    std::vector<std::string> args;
};

/// The working directory, "|", the arguments joined by "|" (no escaping), then one NUL byte.
std::string build_handover_text(std::string_view cwd, const std::vector<std::string> &args);

/// Reads `data` up to its first NUL (or its end when there is none), decodes it as UTF-8 with
/// invalid sequences as U+FFFD and splits it at every "|", keeping empty pieces. The first piece
/// is the working directory, the others the arguments.
Handover parse_handover_text(std::string_view data);

/// This process's working directory as text; empty when it cannot be read or is not UTF-8.
std::string current_dir_text();

} // namespace fw::single_instance
