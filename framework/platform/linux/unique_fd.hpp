#pragma once
// Owns one file descriptor; closes it on destruction.
#include <unistd.h>
#include <utility>

namespace fw::platform::linux_os {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor. It is released even when close reports an error: never retried.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    /// Closes now and returns what close answered (0, or -1 with errno set): after a write, close
    /// can be the first to see a failure. Released either way.
    int close() { return ::close(release()); }

  private:
    int fd_ = -1;
};

} // namespace fw::platform::linux_os
