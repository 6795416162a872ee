/*
 * Keeps the receiver's connected hand-over peers and moves each one from sending to queued to
 * handing_on. add starts the peer's deadline, and add_waits and next_deadline feed a poll loop.
 * read_all reads without blocking into one shared buffer, then drops closed peers and senders past
 * their deadline. Complete hand-overs wait in queued_, and next_handover gives them out one at a
 * time until finish answers or drops each.
 */
#include "platform/linux/instance_peers.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace fw::platform::linux_os {

void PeerTable::add(UniqueFd fd, Clock::time_point now) {
    // next_id_ only grows, so an Id held in queued_ or handing_on_ names at most one peer, even
    // after earlier peers are erased.
    peers_.push_back({next_id_++, std::move(fd), now + deadline_, PeerReader{}});
}

void PeerTable::add_waits(std::vector<pollfd> &waits) const {
    for (const auto &peer : peers_) {
        if (peer.state == State::sending) waits.push_back({peer.fd.get(), POLLIN, 0});
    }
}

PeerTable::Clock::time_point PeerTable::next_deadline() const {
    auto next = Clock::time_point::max();
    for (const auto &peer : peers_) {
        if (peer.state == State::sending) next = std::min(next, peer.deadline);
    }
    return next;
}

void PeerTable::read_all(Clock::time_point now) {
    for (auto &peer : peers_) {
        if (peer.state == State::sending) read_from(peer);
    }
    // Peers whose fd read_from reset go here; queued and handing_on peers are never timed out.
    std::erase_if(peers_, [now](const Peer &peer) {
        return !peer.fd || (peer.state == State::sending && peer.deadline <= now);
    });
}

void PeerTable::read_from(Peer &peer) {
    while (peer.reader.state() == PeerReader::State::reading) {
        // Capping at wanted() takes no byte past the announced frames, e.g. 8 for a fresh header.
        const std::size_t want = std::min(buffer_.size(), peer.reader.wanted());
        const ssize_t n = ::recv(peer.fd.get(), buffer_.data(), want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // Gone, or closed before its message was complete: no answer.
            peer.fd.reset();
            return;
        }
        peer.reader.feed(std::string_view(buffer_.data(), std::size_t(n)));
    }
    if (peer.reader.state() == PeerReader::State::refused) {
        peer.fd.reset();
        return;
    }
    if (peer.reader.message().marker != handover_marker) {
        // Another kind of message: answered and ignored.
        answer_instance_peer(peer.fd.get());
        peer.fd.reset();
        return;
    }
    peer.state = State::queued;
    queued_.push_back(peer.id);
}

std::optional<PeerTable::Handover> PeerTable::next_handover() {
    while (!handing_on_ && !queued_.empty()) {
        const Id id = queued_.front();
        queued_.pop_front();
        auto peer =
            std::find_if(peers_.begin(), peers_.end(), [id](const Peer &p) { return p.id == id; });
        // An id whose peer is already gone is skipped, and the next one is tried.
        if (peer == peers_.end()) continue;
        peer->state = State::handing_on;
        handing_on_ = id;
        auto message = peer->reader.take_message();
        std::string text = std::move(message.data);
        // Cuts the text at its first NUL: "abc\0def" becomes "abc".
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return Handover{id, std::move(text), std::move(message.activation_token)};
    }
    return std::nullopt;
}

void PeerTable::finish(Id id, bool handled) {
    // Cleared even when the peer is gone, so next_handover can give out the next one.
    if (handing_on_ == id) handing_on_.reset();
    auto peer =
        std::find_if(peers_.begin(), peers_.end(), [id](const Peer &p) { return p.id == id; });
    if (peer == peers_.end()) return;
    if (handled) answer_instance_peer(peer->fd.get());
    peers_.erase(peer);
}

} // namespace fw::platform::linux_os
