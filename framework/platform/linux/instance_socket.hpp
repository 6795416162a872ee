#pragma once
// The single-instance guard on Linux: an exclusive lock on a file and the hand-over socket, both
// in the user's runtime folder. A hand-over is one frame: the marker 1542 and the text's byte
// length (4 bytes each, little-endian), then the text; the receiver answers one byte once it has
// handled it. A launch that brings an activation token sends it first in a frame of its own
// (marker 1543), so the hand-over text stays exactly the text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/instance_guard.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::platform::linux_os {

/// Marks a hand-over; frames with another marker are answered and ignored.
inline constexpr std::uint32_t handover_marker = 1542;
/// Marks the activation token that may come before the hand-over.
inline constexpr std::uint32_t activation_marker = 1543;
/// The longest hand-over text a receiver accepts.
inline constexpr std::size_t max_handover_bytes = max_handover_text_bytes;
/// The longest activation token a receiver accepts; a sender leaves a longer one out.
inline constexpr std::size_t max_activation_token_bytes = 4096;
/// How long a sender keeps trying a socket that is missing or refuses: the first copy listens a
/// moment after it has taken the lock.
inline constexpr std::chrono::milliseconds listener_grace{1500};
/// How long a receiver gives one peer for everything it sends.
inline constexpr std::chrono::seconds peer_deadline{2};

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

/// How long a sender keeps sending again once the first copy has closed its connection without an
/// answer: the first copy may have dropped it (a sender held up past its deadline, a copy that is
/// ending), and a copy that is ending leaves its socket to the next first copy.
inline constexpr std::chrono::milliseconds resend_window{3000};

/// Connects to the stream socket at `path` (trying a missing or refusing one again for
/// listener_grace), writes `frames` and waits, without a time limit, for the one-byte answer.
/// A connection closed without an answer is sent again, over a new connection, for `resend_for`;
/// when no answer has come by then the hand-over was not taken. Only a socket that cannot be
/// reached at all, or whose listener belongs to another user, is an error.
Result<Delivery> send_to_instance_socket(const std::filesystem::path &path, std::string_view frames,
                                         std::chrono::milliseconds resend_for = resend_window);

/// The first copy's listening socket. Closing unlinks the socket file when it is still the one
/// this listener created.
class InstanceListener {
  public:
    InstanceListener() = default;
    InstanceListener(InstanceListener &&) noexcept = default;
    InstanceListener &operator=(InstanceListener &&) noexcept = default;
    ~InstanceListener() { close(); }
    InstanceListener(const InstanceListener &) = delete;
    InstanceListener &operator=(const InstanceListener &) = delete;

    /// Removes a stale socket file at `path`, binds a new one readable by the user alone (0600)
    /// and listens on it without blocking.
    static Result<InstanceListener> open(const std::filesystem::path &path);

    int fd() const { return fd_.get(); }
    bool is_open() const { return static_cast<bool>(fd_); }
    /// The next waiting connection, an empty descriptor when none is waiting, or the error number
    /// when accepting failed (out of descriptors, for one) while the connection still waits. No
    /// text is made for it: out of descriptors, nothing that needs one should run.
    expected<UniqueFd, int> accept_peer() const;
    void close();

  private:
    UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

/// What one peer sent, once it is complete.
struct InstanceMessage {
    std::uint32_t marker = 0;
    std::string data;
    /// The activation token that came before it; empty when none did.
    std::string activation_token;
};

/// Reads one peer's frames as their bytes arrive, so a receiver can serve many peers at once. It
/// asks for no more bytes than the frames announce, and refuses a length above its limits and a
/// second activation token.
class PeerReader {
  public:
    enum class State {
        reading,  // wants more bytes
        complete, // message() holds the frame that ends the exchange
        refused,  // the peer broke the protocol: close it without an answer
    };

    explicit PeerReader(std::size_t max_bytes = max_handover_bytes) : max_bytes_(max_bytes) {}

    /// How many bytes the reader takes next (at least 1 while reading, else 0).
    std::size_t wanted() const;
    /// Takes `bytes`, at most wanted() of them.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    const InstanceMessage &message() const { return message_; }
    /// Moves the complete message out; the reader is spent afterwards.
    InstanceMessage take_message() { return std::move(message_); }

  private:
    void start_frame();

    std::size_t max_bytes_;
    State state_ = State::reading;
    bool in_header_ = true;
    std::string header_;
    std::uint32_t marker_ = 0;
    std::size_t length_ = 0;
    std::string data_;
    InstanceMessage message_;
};

/// The user that owns the process at the other end of a connected socket.
Result<unsigned> peer_user(int fd);

/// Writes the one-byte answer the sender waits for. Failures are ignored: the peer may be gone.
void answer_instance_peer(int peer);

} // namespace fw::platform::linux_os
