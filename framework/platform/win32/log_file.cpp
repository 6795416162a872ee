// The log file on Windows: opened for appending only, shared with every other process for
// reading, writing and deleting.
#include "platform/log_file.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

struct LogFile::Native {
    win32::UniqueHandle file;
};

namespace {

std::atomic<std::uint64_t> write_calls{0};

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

LogFile::LogFile() = default;
LogFile::LogFile(LogFile &&other) noexcept = default;
LogFile &LogFile::operator=(LogFile &&other) noexcept = default;
LogFile::~LogFile() = default;

bool LogFile::is_open() const { return native_ && native_->file; }

Result<LogFile> LogFile::open_append(const std::filesystem::path &path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, also
    // when another process has written meanwhile.
    win32::UniqueHandle file(CreateFileW(path.c_str(),
                                         FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return fail(
            fmt::format("cannot open {}: {}", win32::path_text(path), win32::last_error_text()));
    }
    LogFile log;
    if (GetFileType(file.get()) == FILE_TYPE_DISK) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size)) {
            return fail(fmt::format("cannot read the size of {}: {}", win32::path_text(path),
                                    win32::last_error_text()));
        }
        log.length_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    log.native_ = std::make_unique<Native>(Native{std::move(file)});
    return log;
}

Result<> LogFile::write_all(std::string_view bytes, std::size_t &written) {
    written = 0;
    if (!is_open()) return fail("the log file is not open");
    while (written < bytes.size()) {
        write_calls.fetch_add(1, std::memory_order_relaxed);
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(native_->file.get(), bytes.data() + written, chunk, &done, nullptr))
            return fail("cannot write the log file: " + win32::last_error_text());
        if (done == 0) return fail("cannot write the log file: no bytes were accepted");
        written += done;
    }
    return {};
}

void LogFile::close() { native_.reset(); }

Result<> remove_log_file(const std::filesystem::path &path) {
    // DeleteFileW never removes a folder.
    if (DeleteFileW(path.c_str())) return {};
    const DWORD error = GetLastError();
    if (is_missing(error)) return {};
    return fail(
        fmt::format("cannot delete {}: {}", win32::path_text(path), win32::error_text(error)));
}

Result<> write_std_stream(StdStream stream, std::string_view bytes, std::chrono::milliseconds) {
    // A windowed program usually has no standard streams at all. Windows has no bounded write to
    // an anonymous pipe that leaves the handle alone for its other writers, so a pipe that nobody
    // drains holds the writer here; consoles and files never do.
    const HANDLE handle =
        GetStdHandle(stream == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD done = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &done, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_INVALID_HANDLE) return {}; // not attached
            return fail(win32::error_text(error));
        }
        if (done == 0) return fail("the stream took no bytes");
        bytes.remove_prefix(done);
    }
    return {};
}

std::uint64_t log_file_write_calls() { return write_calls.load(std::memory_order_relaxed); }

} // namespace fw::platform
