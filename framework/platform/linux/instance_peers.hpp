#pragma once
// The first copy's table of connected hand-over peers. It holds a bounded number of them; a full
// table takes no more, so further launches wait in the listening socket's queue (and their
// senders with them) instead of pushing out a peer that has not been read. Each peer has one
// overall deadline for its whole message, counted from the moment it is taken in, which is when
// the receiver starts reading it. Complete hand-overs go on one at a time, in the order in which
// they arrived.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/linux/instance_socket.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::platform::linux_os {

/// How many peers a receiver holds at once: sending, waiting for their turn, or being handled.
inline constexpr std::size_t max_instance_peers = 64;

class PeerTable {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    /// A complete hand-over, handed on to be handled.
    struct Handover {
        Id id;
        std::string text; // up to its first NUL
        std::string activation_token;
    };

    explicit PeerTable(std::size_t capacity = max_instance_peers,
                       Clock::duration deadline = peer_deadline)
        : capacity_(capacity), deadline_(deadline) {}

    /// Whether another connection may be taken in.
    bool has_room() const { return peers_.size() < capacity_; }
    std::size_t size() const { return peers_.size(); }

    /// Takes in a peer just accepted. `now` is the moment the receiver can start reading it: its
    /// deadline counts from there, however long it waited in the listening socket's queue.
    void add(UniqueFd fd, Clock::time_point now);

    /// Appends a wait for input on every peer still sending, in the order they were taken in.
    void add_waits(std::vector<pollfd> &waits) const;
    /// The earliest deadline of a peer still sending; max() when there is none.
    Clock::time_point next_deadline() const;

    /// Reads whatever every peer still sending has sent, then closes, without an answer, those
    /// still short of their whole message at their deadline. Bytes already waiting are always
    /// read before a deadline is judged, so a receiver that was itself held up (stopped, or
    /// starved of time) cuts off no peer that had sent everything.
    void read_all(Clock::time_point now);

    /// The oldest complete hand-over not yet handed on, provided none is being handled: they go
    /// on one at a time, in the order their messages arrived in.
    std::optional<Handover> next_handover();
    /// Ends the hand-over handed on as `id`: its sender is answered when it was handled; otherwise
    /// its connection is closed without an answer, so the sender knows to try again.
    void finish(Id id, bool handled);

  private:
    enum class State { sending, queued, handing_on };
    struct Peer {
        Id id;
        UniqueFd fd;
        Clock::time_point deadline;
        PeerReader reader;
        State state = State::sending;
    };

    void read_from(Peer &peer);

    std::size_t capacity_;
    Clock::duration deadline_;
    std::list<Peer> peers_; // in the order they were taken in
    std::deque<Id> queued_; // complete hand-overs, oldest first
    std::optional<Id> handing_on_;
    Id next_id_ = 1;
    std::vector<char> buffer_ = std::vector<char>(16384);
};

} // namespace fw::platform::linux_os
