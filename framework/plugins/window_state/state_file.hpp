#pragma once
// The window-state file: the document format of ".window-state.json", and reading and replacing
// the file on disk. Reading is bounded and never blocks; replacing is atomic and durable.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace fw::window_state {

/// One window's remembered state, in device pixels. Member order is the file's member order.
struct SavedWindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const SavedWindowState &) const = default;
    /// A state equal to the default in every field means nothing is remembered.
    bool is_default() const { return *this == SavedWindowState{}; }
};

/// Remembered states keyed by window label.
using StateMap = std::map<std::string, SavedWindowState, std::less<>>;

/// The largest state file that is read. A document of one window is about 250 bytes; anything
/// near this size is not a state file.
inline constexpr std::size_t max_state_file_bytes = 64 * 1024;

/// The state document: two-space indentation, LF line breaks, no final line break, "{}" when empty.
std::string write_states(const StateMap &states);

/// Reads a state document. Any fault (syntax, a missing or repeated member, a value of the wrong
/// type or out of range, anything after the object) rejects the whole document.
Result<StateMap> read_states(std::string_view text);

/// The file's states at load. A missing, unreadable or invalid file counts as no states at all;
/// so does anything that is not a regular file of at most max_state_file_bytes, which is
/// also logged once, since only something other than this component puts such a thing there.
StateMap load_states_file(const std::filesystem::path &path);

/// Writes the document to a new temporary file beside `path` and puts it in place of `path`,
/// creating the folder when needed. Temporary files that an interrupted earlier save left behind
/// are removed first.
Result<> save_states_file(const std::filesystem::path &path, const StateMap &states);

/// True when `name` is one of the temporary files that saving `file_name` uses:
/// "<file_name>.XXXXXXXX.tmp" with eight hexadecimal digits.
bool is_temporary_name(std::string_view file_name, std::string_view name);

} // namespace fw::window_state
