#pragma once
// Small files that components read and replace whole (the window-state file). Reading never
// waits and never takes more than a given size; replacing leaves either the old or the new content
// at the path, also across a power loss. Large files (a downloaded package) are mapped instead of
// read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

/// A regular file mapped read-only into memory, whole. Its pages are the file's own (the system's
/// file cache), so mapping a large file takes none of the process's heap. Move-only; unmapped when
/// it goes away. The file must not shrink while it is mapped: pages past its new end cannot be
/// read, so map only files that nobody else may change (in a folder of the user's own).
class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(MappedFile &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile &operator=(MappedFile &&other) noexcept {
        if (this != &other) {
            unmap(data_, size_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile() { unmap(data_, size_); }

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t *>(data_), size_};
    }

  private:
    friend Result<MappedFile> map_regular_file(const std::filesystem::path &path);
    MappedFile(const void *data, std::size_t size) : data_(data), size_(size) {}
    static void unmap(const void *data, std::size_t size) noexcept;

    const void *data_ = nullptr;
    std::size_t size_ = 0;
};

/// Maps the whole regular file at `path` read-only. The file is opened without blocking and its
/// kind checked first, as read_regular_file does; an empty file gives an empty view.
Result<MappedFile> map_regular_file(const std::filesystem::path &path);

/// The longest file name, in bytes, that the file system holding `folder` accepts.
std::size_t file_name_limit(const std::filesystem::path &folder);

} // namespace fw::platform
