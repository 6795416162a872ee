// The single-instance guard on Linux: the lock file decides first and second copy. The first
// copy's listener thread serves every connected peer at once without blocking on any of them
// (each has one overall deadline), passes each complete hand-over to the main thread and answers
// its sender once the main thread has handled it.
#include "platform/instance_guard.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/linux/instance_socket.hpp"
#include "platform/linux/runtime_dir.hpp"

namespace fw::platform {

namespace {

using linux_os::InstanceListener;
using linux_os::InstanceLock;
using linux_os::PeerReader;
using linux_os::UniqueFd;
using Clock = std::chrono::steady_clock;

// More peers than this at once and the one that has been reading longest makes room: a genuine
// sender writes its frames as soon as it has connected, so only idle peers are ever pushed out.
constexpr std::size_t max_peers = 64;
constexpr auto accept_retry_delay = std::chrono::milliseconds(100);

// Counts on an eventfd: one side adds, the other side's poll wakes up.
void signal(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
}

void drain(int fd) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof(count));
}

// What the listener thread and the tasks it posts share; a posted task may outlive the guard.
struct Handled {
    std::mutex mutex;
    std::deque<std::uint64_t> peers; // handled, waiting for their answer
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void add(std::uint64_t peer) {
        {
            std::lock_guard lock(mutex);
            peers.push_back(peer);
        }
        signal(wake.get());
    }
    std::deque<std::uint64_t> take() {
        std::lock_guard lock(mutex);
        return std::exchange(peers, {});
    }
};

// Marks one hand-over as handled once the task that carries it has run, or when it is destroyed
// unrun (the loop has ended): either way its sender may go.
class HandoverDone {
  public:
    HandoverDone(std::shared_ptr<Handled> handled, std::uint64_t peer)
        : handled_(std::move(handled)), peer_(peer) {}
    HandoverDone(const HandoverDone &) = delete;
    HandoverDone &operator=(const HandoverDone &) = delete;
    ~HandoverDone() { finish(); }

    void finish() {
        if (!std::exchange(finished_, true)) handled_->add(peer_);
    }

  private:
    std::shared_ptr<Handled> handled_;
    std::uint64_t peer_;
    bool finished_ = false;
};

struct Peer {
    std::uint64_t id;
    UniqueFd fd;
    Clock::time_point deadline;
    PeerReader reader;
    bool handing_over = false; // with the main thread; no longer read
};

class LinuxInstanceGuard final : public InstanceGuard {
  public:
    LinuxInstanceGuard(InstanceLock lock, InstanceListener listener)
        : lock_(std::move(lock)), listener_(std::move(listener)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    }
    ~LinuxInstanceGuard() override { release(); }
    LinuxInstanceGuard(const LinuxInstanceGuard &) = delete;
    LinuxInstanceGuard &operator=(const LinuxInstanceGuard &) = delete;

    void receive(MainThreadPoster post, HandoverHandler handler) override {
        if (!listener_.is_open() || thread_.joinable()) return;
        if (!stop_ || !handled_->wake) {
            // Nobody could answer: the socket goes, and later launches run on their own.
            listener_.close();
            return;
        }
        post_ = std::move(post);
        handler_ = std::move(handler);
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error &) {
            // Nobody would answer: the socket goes, and later launches run on their own.
            listener_.close();
        }
    }

    void release() override {
        lock_.release();
        if (stop_) signal(stop_.get());
        if (thread_.joinable()) thread_.join();
        listener_.close();
        // The poster and handler hold the application; nothing calls them any more.
        post_ = nullptr;
        handler_ = nullptr;
    }

  private:
    void serve() {
        std::list<Peer> peers;
        std::uint64_t next_id = 1;
        std::vector<pollfd> waits;
        std::vector<Peer *> polled;
        // After a failed accept the connection still waits; it is tried again a moment later
        // rather than at once, over and over.
        auto accepting_from = Clock::time_point::min();
        for (;;) {
            const auto now = Clock::now();
            expire(peers, now);
            waits.clear();
            polled.clear();
            waits.push_back({stop_.get(), POLLIN, 0});
            waits.push_back({handled_->wake.get(), POLLIN, 0});
            const bool room = peers.size() < max_peers || has_reading_peer(peers);
            const bool accepting = room && now >= accepting_from;
            waits.push_back({accepting ? listener_.fd() : -1, POLLIN, 0});
            auto next_deadline = room && !accepting ? accepting_from : Clock::time_point::max();
            for (auto &peer : peers) {
                if (peer.handing_over) continue;
                waits.push_back({peer.fd.get(), POLLIN, 0});
                polled.push_back(&peer);
                next_deadline = std::min(next_deadline, peer.deadline);
            }
            int timeout = -1;
            if (next_deadline != Clock::time_point::max()) {
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(next_deadline - now).count());
                timeout = std::max(timeout, 0);
            }
            if (::poll(waits.data(), waits.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                // Nobody will answer any more: the socket goes, and later launches run on
                // their own.
                listener_.close();
                return;
            }
            if (waits[0].revents != 0) return;
            if (waits[1].revents != 0) answer_handled(peers);
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (waits[3 + i].revents != 0) read_from(*polled[i]);
            }
            std::erase_if(peers, [](const Peer &peer) { return !peer.fd; });
            if (waits[2].revents != 0 && !accept_peers(peers, next_id)) {
                accepting_from = Clock::now() + accept_retry_delay;
            }
        }
    }

    static bool has_reading_peer(const std::list<Peer> &peers) {
        return std::any_of(peers.begin(), peers.end(),
                           [](const Peer &peer) { return !peer.handing_over; });
    }

    // A peer that has not sent everything by its deadline is closed without an answer.
    static void expire(std::list<Peer> &peers, Clock::time_point now) {
        std::erase_if(
            peers, [now](const Peer &peer) { return !peer.handing_over && peer.deadline <= now; });
    }

    // False when accepting failed while a connection still waits.
    bool accept_peers(std::list<Peer> &peers, std::uint64_t &next_id) {
        while (peers.size() < max_peers || has_reading_peer(peers)) {
            auto accepted = listener_.accept_peer();
            if (!accepted) return false;
            UniqueFd fd = std::move(*accepted);
            if (!fd) return true;
            // Only the same user may hand over a launch: the socket's mode says so too, but the
            // folder it sits in might not.
            auto user = linux_os::peer_user(fd.get());
            if (!user || *user != ::geteuid()) continue;
            if (peers.size() >= max_peers) {
                auto reading_since = [](const Peer &peer) {
                    return peer.handing_over ? Clock::time_point::max() : peer.deadline;
                };
                peers.erase(
                    std::min_element(peers.begin(), peers.end(), [&](const Peer &a, const Peer &b) {
                        return reading_since(a) < reading_since(b);
                    }));
            }
            peers.push_back(
                {next_id++, std::move(fd), Clock::now() + linux_os::peer_deadline, PeerReader{}});
        }
        return true;
    }

    void read_from(Peer &peer) {
        auto &buffer = read_buffer_;
        while (peer.reader.state() == PeerReader::State::reading) {
            const std::size_t want = std::min(buffer.size(), peer.reader.wanted());
            const ssize_t n = ::recv(peer.fd.get(), buffer.data(), want, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                // Gone, or closed before its message was complete: no answer.
                peer.fd.reset();
                return;
            }
            peer.reader.feed(std::string_view(buffer.data(), std::size_t(n)));
        }
        if (peer.reader.state() == PeerReader::State::refused) {
            peer.fd.reset();
            return;
        }
        const auto &message = peer.reader.message();
        if (message.marker != linux_os::handover_marker) {
            // Another kind of message: answered and ignored.
            linux_os::answer_instance_peer(peer.fd.get());
            peer.fd.reset();
            return;
        }
        hand_to_main_thread(peer);
    }

    // The handler runs on the main thread; the sender is answered once it has returned (or its
    // task was dropped).
    void hand_to_main_thread(Peer &peer) {
        peer.handing_over = true;
        auto message = peer.reader.take_message();
        std::string text = std::move(message.data);
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        auto done = std::make_shared<HandoverDone>(handled_, peer.id);
        post_([done = std::move(done), handler = handler_, text = std::move(text),
               token = std::move(message.activation_token)] {
            handler(ReceivedHandover{text, token});
            done->finish();
        });
    }

    void answer_handled(std::list<Peer> &peers) {
        drain(handled_->wake.get());
        for (std::uint64_t id : handled_->take()) {
            auto peer = std::find_if(peers.begin(), peers.end(),
                                     [id](const Peer &p) { return p.id == id; });
            if (peer == peers.end()) continue;
            linux_os::answer_instance_peer(peer->fd.get());
            peers.erase(peer);
        }
    }

    InstanceLock lock_;
    InstanceListener listener_;
    UniqueFd stop_;
    std::shared_ptr<Handled> handled_ = std::make_shared<Handled>();
    MainThreadPoster post_;
    HandoverHandler handler_;
    std::thread thread_;
    std::array<char, 16384> read_buffer_{}; // the receiving thread's
};

// The activation token of this launch, as the desktop's launcher hands it to the program: the
// Wayland activation token, else the X11 startup-notification id.
std::string launch_activation_token() {
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char *value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

class SocketSender final : public InstanceSender {
  public:
    explicit SocketSender(std::filesystem::path socket) : socket_(std::move(socket)) {}

    Result<> deliver(std::string_view text) override {
        std::string frames;
        // A token too long for the receiver is left out: the hand-over matters more.
        if (auto token = launch_activation_token();
            !token.empty() && token.size() <= linux_os::max_activation_token_bytes) {
            frames = linux_os::frame_handover(linux_os::activation_marker, token);
        }
        frames += linux_os::frame_handover(linux_os::handover_marker, text);
        return linux_os::send_to_instance_socket(socket_, frames);
    }

  private:
    std::filesystem::path socket_;
};

} // namespace

std::variant<FirstCopy, SecondCopy> acquire_instance(std::string_view identifier) {
    auto dir = linux_os::runtime_dir();
    // Without a private runtime folder there is nowhere safe for the guard: run unguarded.
    if (!dir) return FirstCopy{nullptr, std::move(dir).error().text()};
    const std::string name(identifier);
    InstanceLock lock;
    auto outcome = InstanceLock::try_acquire(*dir / (name + "-sim"), lock);
    const auto socket = *dir / (name + "-sic");
    if (outcome == InstanceLock::Outcome::held_elsewhere) {
        return SecondCopy{std::make_unique<SocketSender>(socket)};
    }
    // A lock that could not be taken for another reason still makes this the first copy.
    auto listener = InstanceListener::open(socket);
    if (!listener) {
        // The lock goes with this copy's guard: held with nobody listening, it would only make
        // later launches wait. They take it in turn and try again.
        return FirstCopy{nullptr, fmt::format("cannot listen on {}: {}", socket.string(),
                                              listener.error().text())};
    }
    return FirstCopy{std::make_unique<LinuxInstanceGuard>(std::move(lock), std::move(*listener)),
                     {}};
}

} // namespace fw::platform
