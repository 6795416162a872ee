#pragma once
// The operating system's side of the single-instance guard: an exclusive lock on a file and the
// hand-over socket, both in the user's runtime folder, and a watch that runs a callback on the
// main thread when the socket has connections waiting.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace fw::platform {

/// Owns one file descriptor; closes it on destruction.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

  private:
    int fd_ = -1;
};

/// An exclusive advisory lock on a file, held until release() or destruction.
class InstanceLock {
  public:
    enum class Outcome {
        acquired,       // this process holds the lock now
        held_elsewhere, // another process holds it
        failed,         // the file could not be opened or locked for another reason
    };

    /// Tries to take the lock without waiting; `lock` holds it when the outcome is `acquired`.
    static Outcome try_acquire(const std::filesystem::path &path, InstanceLock &lock);

    bool held() const { return static_cast<bool>(fd_); }
    /// Unlocks and closes the file; the file itself stays.
    void release();

  private:
    UniqueFd fd_;
};

/// Connects to the stream socket at `path`, writes `message` and waits, without a time limit,
/// for the one-byte answer. Only a socket that cannot be reached is an error: once connected, a
/// peer that goes away before answering still counts as delivered.
Result<> send_to_instance_socket(const std::filesystem::path &path, std::string_view message);

/// The first instance's listening socket. Not copyable; closing unlinks the socket file when it
/// is still the one this listener created.
class InstanceListener {
  public:
    InstanceListener() = default;
    InstanceListener(InstanceListener &&) noexcept = default;
    InstanceListener &operator=(InstanceListener &&) noexcept = default;
    ~InstanceListener() { close(); }

    /// Removes a stale socket file at `path`, binds a new one readable by the user alone (0600)
    /// and listens on it without blocking.
    static Result<InstanceListener> open(const std::filesystem::path &path);

    int fd() const { return fd_.get(); }
    bool is_open() const { return static_cast<bool>(fd_); }
    /// The next waiting connection, or an empty descriptor when none is waiting.
    UniqueFd accept_peer() const;
    void close();

  private:
    UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

/// One message from a connected peer: its marker and the bytes after the header.
struct InstanceMessage {
    std::uint32_t marker = 0;
    /// At most the announced length; fewer when the peer closed early.
    std::string data;
};

/// Reads one message (4-byte little-endian marker, 4-byte little-endian length, data) from a
/// connected peer. Refuses peers of another user, a header that does not arrive and a length
/// above `max_length`. Never reads past the announced length. A peer that stalls is given up
/// after a few seconds, so the main thread is never held for long.
Result<InstanceMessage> read_instance_message(int peer, std::size_t max_length);

/// Writes the one-byte answer the sender waits for. Failures are ignored: the peer may be gone.
void answer_instance_peer(int peer);

/// Runs `on_readable` on the main thread each time `fd` becomes readable, until destroyed or
/// reset. The callback must not destroy the watch that runs it. Main thread only.
class MainLoopWatch {
  public:
    MainLoopWatch() = default;
    MainLoopWatch(int fd, std::function<void()> on_readable);
    MainLoopWatch(MainLoopWatch &&other) noexcept;
    MainLoopWatch &operator=(MainLoopWatch &&other) noexcept;
    MainLoopWatch(const MainLoopWatch &) = delete;
    MainLoopWatch &operator=(const MainLoopWatch &) = delete;
    ~MainLoopWatch() { reset(); }

    bool active() const { return source_ != 0; }
    void reset();

  private:
    unsigned source_ = 0;
};

} // namespace fw::platform
