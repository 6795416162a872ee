#pragma once
// The single-instance guard on Linux: an exclusive lock on a file and the hand-over socket, both
// in the user's runtime folder. A hand-over is one frame: the marker 1542 and the text's byte
// length (4 bytes each, little-endian), then the text; the receiver answers one byte once it has
// handled it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::platform::linux_os {

/// Marks a hand-over; frames with another marker are answered and ignored.
inline constexpr std::uint32_t handover_marker = 1542;
/// The longest hand-over text a receiver accepts.
inline constexpr std::size_t max_handover_bytes = std::size_t{1} << 20;
/// How long a receiver gives one peer to send its whole frame.
inline constexpr std::chrono::seconds peer_deadline{5};

/// The frame for `text`: marker, byte length, then the text itself.
std::string frame_handover(std::uint32_t marker, std::string_view text);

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

/// Connects to the stream socket at `path`, writes `frame` and waits, without a time limit, for
/// the one-byte answer. Only a socket that cannot be reached, or that belongs to another user, is
/// an error: once connected, a peer that goes away before answering still counts as delivered.
Result<> send_to_instance_socket(const std::filesystem::path &path, std::string_view frame);

/// The first copy's listening socket. Closing unlinks the socket file when it is still the one
/// this listener created.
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

/// One frame from a connected peer: its marker and the bytes after the header.
struct InstanceMessage {
    std::uint32_t marker = 0;
    /// At most the announced length; fewer when the peer closed early.
    std::string data;
};

/// Reads one frame from a connected peer. Refuses peers of another user, a header that does not
/// arrive by `deadline` and a length above `max_bytes`; never reads past the announced length.
/// Gives up at once when `stop_fd` (if not -1) becomes readable.
Result<InstanceMessage> read_instance_message(int peer, std::size_t max_bytes,
                                              std::chrono::steady_clock::time_point deadline,
                                              int stop_fd = -1);

/// Writes the one-byte answer the sender waits for. Failures are ignored: the peer may be gone.
void answer_instance_peer(int peer);

} // namespace fw::platform::linux_os
