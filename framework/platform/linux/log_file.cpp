#include "platform/log_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/os_error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::platform {

struct LogFile::Native {
    linux_os::UniqueFd fd;
    bool regular = true;
};

namespace {

std::atomic<std::uint64_t> write_calls{0};

using linux_os::os_error;

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which would end the process.
// The signal is blocked on this thread for the duration of the write and a SIGPIPE it raised is
// taken off the pending set, so the write reports EPIPE instead.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        if (raised_ && !already_pending_) {
            timespec zero{};
            while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;
    void note_epipe() { raised_ = true; }

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool already_pending_ = false;
    bool raised_ = false;
};

// One write(2); retries EINTR only. Returns the count, or -1 with errno set.
ssize_t write_once(int fd, const char *data, std::size_t size) {
    for (;;) {
        ssize_t n = ::write(fd, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

} // namespace

LogFile::LogFile() = default;
LogFile::LogFile(LogFile &&other) noexcept = default;
LogFile &LogFile::operator=(LogFile &&other) noexcept = default;
LogFile::~LogFile() = default;

bool LogFile::is_open() const { return native_ && native_->fd; }

Result<LogFile> LogFile::open_append(const std::filesystem::path &path) {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader without bound. It
    // has no effect on regular files.
    linux_os::UniqueFd fd;
    do {
        fd = linux_os::UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    } while (!fd && errno == EINTR);
    if (!fd) return fail(fmt::format("cannot open {}: {}", path.string(), os_error(errno)));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return fail(fmt::format("cannot read the size of {}: {}", path.string(), os_error(errno)));
    }
    LogFile file;
    file.native_ = std::make_unique<Native>(Native{std::move(fd), S_ISREG(st.st_mode)});
    file.length_ = file.native_->regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return file;
}

Result<> LogFile::write_all(std::string_view bytes, std::size_t &written) {
    written = 0;
    if (!is_open()) return fail("the log file is not open");
    std::optional<SigpipeGuard> guard;
    if (!native_->regular) guard.emplace();
    while (written < bytes.size()) {
        write_calls.fetch_add(1, std::memory_order_relaxed);
        ssize_t n = write_once(native_->fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            int err = errno;
            if (err == EPIPE && guard) guard->note_epipe();
            return fail(fmt::format("cannot write the log file: {}", os_error(err)));
        }
        if (n == 0) return fail("cannot write the log file: no bytes were accepted");
        written += static_cast<std::size_t>(n);
    }
    return {};
}

void LogFile::close() { native_.reset(); }

Result<> remove_log_file(const std::filesystem::path &path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail(fmt::format("cannot delete {}: {}", path.string(), os_error(errno)));
}

Result<> write_std_stream(StdStream stream, std::string_view bytes,
                          std::chrono::milliseconds budget) {
    const int fd = stream == StdStream::out ? STDOUT_FILENO : STDERR_FILENO;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    SigpipeGuard guard;
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return fail("the stream stayed full");
        if (ready < 0 || (p.revents & POLLNVAL)) return {}; // not attached
        // At most PIPE_BUF bytes: a pipe that polls writable takes that much without blocking.
        std::size_t chunk = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
        ssize_t n = write_once(fd, bytes.data() + done, chunk);
        if (n < 0) {
            int err = errno;
            if (err == EBADF) return {};
            if (err == EAGAIN || err == EWOULDBLOCK) continue;
            if (err == EPIPE) guard.note_epipe();
            return fail(os_error(err));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t log_file_write_calls() { return write_calls.load(std::memory_order_relaxed); }

} // namespace fw::platform
