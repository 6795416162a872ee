#pragma once
// Small files that components read and replace whole (the window-state file). Reading never
// waits and never takes more than a given size; replacing leaves either the old or the new content
// at the path, also across a power loss.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace fw::platform {

struct FileReadError {
    enum class Kind {
        missing,     // nothing at the path
        not_regular, // a folder, FIFO, socket or device (also behind a symbolic link)
        too_large,   // more bytes than the limit
        unreadable,  // no access, or the read failed
    };
    Kind kind;
    std::string message;
};

/// The whole content of the regular file at `path` when it holds at most `limit` bytes. The file
/// is opened without blocking and its kind checked before anything is read, so a FIFO or a device
/// at the path is refused at once; at most `limit` + 1 bytes are ever read.
expected<std::string, FileReadError> read_regular_file(const std::filesystem::path &path,
                                                       std::size_t limit);

/// Puts `bytes` at `path` through `temporary`, a new file in the same folder: the bytes are written
/// and flushed to the disk, the temporary file is renamed over `path`, then the folder is flushed.
/// On failure the temporary file is removed and `path` keeps what it held.
Result<> replace_file(const std::filesystem::path &path, const std::filesystem::path &temporary,
                      std::string_view bytes);

/// The longest file name, in bytes, that the file system holding `folder` accepts.
std::size_t file_name_limit(const std::filesystem::path &folder);

} // namespace fw::platform
