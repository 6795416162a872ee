#pragma once
// Unbuffered file and standard-stream writes for the log component. Every write either goes out
// whole (retried when the system takes only part of it) or reports how far it got, so the caller
// can keep exactly the bytes that did not reach the file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace fw::platform {

/// A log file opened for appending. Move-only; closes on destruction. Other processes may read,
/// write and delete the file while it is open.
class LogFile {
  public:
    LogFile();
    LogFile(LogFile &&other) noexcept;
    LogFile &operator=(LogFile &&other) noexcept;
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    ~LogFile();

    /// Opens `path` for appending, creating it when missing. Never waits for a reader, even when
    /// a FIFO stands at the path.
    static Result<LogFile> open_append(const std::filesystem::path &path);

    bool is_open() const;
    /// The file's length when it was opened.
    std::uint64_t length_at_open() const { return length_; }
    /// Writes all of `bytes`; `written` receives what reached the file, also on failure.
    Result<> write_all(std::string_view bytes, std::size_t &written);
    void close();

  private:
    struct Native; // the platform's open file
    std::unique_ptr<Native> native_;
    std::uint64_t length_ = 0;
};

/// Deletes the file at `path`; a missing file is no error. Never removes a folder.
Result<> remove_log_file(const std::filesystem::path &path);

enum class StdStream { out, err };

/// Writes `bytes` to standard output or error, waiting at most `budget` for a full pipe to drain.
/// A stream that is not attached counts as written. An error means the stream stayed blocked or
/// failed; the bytes not written are dropped.
Result<> write_std_stream(StdStream stream, std::string_view bytes,
                          std::chrono::milliseconds budget);

/// How many writes LogFile::write_all has asked of the system in this process.
std::uint64_t log_file_write_calls();

} // namespace fw::platform
