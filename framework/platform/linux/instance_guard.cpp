// The single-instance guard on Linux: the lock file decides first and second copy. The first
// copy's listener thread serves a bounded table of connected peers at once without blocking on
// any of them (each has one overall deadline), passes each complete hand-over to the main thread,
// one at a time and in the order they arrived, and answers its sender once the main thread has
// handled it.
#include "platform/instance_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/linux/instance_peers.hpp"
#include "platform/linux/instance_socket.hpp"
#include "platform/linux/runtime_dir.hpp"

namespace fw::platform {

namespace {

using linux_os::InstanceListener;
using linux_os::InstanceLock;
using linux_os::PeerTable;
using linux_os::UniqueFd;
using Clock = std::chrono::steady_clock;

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
struct Finished {
    struct Handover {
        PeerTable::Id id;
        bool handled;
    };
    std::mutex mutex;
    std::deque<Handover> handovers; // finished, their senders not yet told
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void add(Handover handover) {
        {
            std::lock_guard lock(mutex);
            handovers.push_back(handover);
        }
        signal(wake.get());
    }
    std::deque<Handover> take() {
        std::lock_guard lock(mutex);
        return std::exchange(handovers, {});
    }
};

// Reports one hand-over as handled once the task that carries it has run. A task destroyed unrun
// (the loop has ended) reports it as not handled: its sender is not answered and may try again.
class HandoverDone {
  public:
    HandoverDone(std::shared_ptr<Finished> finished, PeerTable::Id id)
        : finished_(std::move(finished)), id_(id) {}
    HandoverDone(const HandoverDone &) = delete;
    HandoverDone &operator=(const HandoverDone &) = delete;
    ~HandoverDone() { finish(false); }

    void finish(bool handled) {
        if (!std::exchange(finished_flag_, true)) finished_->add({id_, handled});
    }

  private:
    std::shared_ptr<Finished> finished_;
    PeerTable::Id id_;
    bool finished_flag_ = false;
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
        if (!stop_ || !finished_->wake) {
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
        PeerTable peers;
        std::vector<pollfd> waits;
        // After a failed accept the connection still waits; it is tried again a moment later
        // rather than at once, over and over.
        auto accepting_from = Clock::time_point::min();
        for (;;) {
            hand_on(peers);
            const auto now = Clock::now();
            waits.clear();
            waits.push_back({stop_.get(), POLLIN, 0});
            waits.push_back({finished_->wake.get(), POLLIN, 0});
            // A full table leaves further connections in the socket's queue until a peer goes.
            const bool room = peers.has_room();
            const bool accepting = room && now >= accepting_from;
            waits.push_back({accepting ? listener_.fd() : -1, POLLIN, 0});
            peers.add_waits(waits);
            auto next_deadline = peers.next_deadline();
            if (room && !accepting) next_deadline = std::min(next_deadline, accepting_from);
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
            if (waits[1].revents != 0) answer_finished(peers);
            peers.read_all(Clock::now());
            if (waits[2].revents != 0 && !accept_peers(peers)) {
                accepting_from = Clock::now() + accept_retry_delay;
            }
        }
    }

    // False when accepting failed while a connection still waits.
    bool accept_peers(PeerTable &peers) {
        while (peers.has_room()) {
            auto accepted = listener_.accept_peer();
            if (!accepted) return false;
            UniqueFd fd = std::move(*accepted);
            if (!fd) return true;
            // Only the same user may hand over a launch: the socket's mode says so too, but the
            // folder it sits in might not.
            auto user = linux_os::peer_user(fd.get());
            if (!user || *user != ::geteuid()) continue;
            peers.add(std::move(fd), Clock::now());
        }
        return true;
    }

    // The handler runs on the main thread; the sender is answered once it has returned (or told
    // nothing when its task was dropped).
    void hand_on(PeerTable &peers) {
        auto handover = peers.next_handover();
        if (!handover) return;
        auto done = std::make_shared<HandoverDone>(finished_, handover->id);
        post_([done = std::move(done), handler = handler_, text = std::move(handover->text),
               token = std::move(handover->activation_token)] {
            handler(ReceivedHandover{text, token});
            done->finish(true);
        });
    }

    void answer_finished(PeerTable &peers) {
        drain(finished_->wake.get());
        for (const auto &handover : finished_->take()) {
            peers.finish(handover.id, handover.handled);
        }
    }

    InstanceLock lock_;
    InstanceListener listener_;
    UniqueFd stop_;
    std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
    MainThreadPoster post_;
    HandoverHandler handler_;
    std::thread thread_;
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

    Result<Delivery> deliver(std::string_view text) override {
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
    const std::string name(identifier);
    // The lock's and the socket's names are equally long.
    auto dir = linux_os::runtime_dir(name.size() + std::string_view("-sic").size());
    // Without a private runtime folder there is nowhere safe for the guard: run unguarded.
    if (!dir) return FirstCopy{nullptr, std::move(dir).error().text()};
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
