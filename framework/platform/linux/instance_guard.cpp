// The single-instance guard on Linux: the lock file decides first and second copy; the first
// copy's listener thread reads each hand-over off the main thread and passes its text to the main
// thread, then answers the waiting sender.
#include "platform/instance_guard.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/instance_socket.hpp"
#include "platform/linux/runtime_dir.hpp"

namespace fw::platform {

namespace {

using linux_os::InstanceListener;
using linux_os::InstanceLock;
using linux_os::UniqueFd;

// What the listener thread and the tasks it posts share; a posted task may outlive the guard.
struct HandoverProgress {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::uint64_t handled = 0;
};

// Marks one hand-over as handled once the task that carries it has run, or when it is destroyed
// unrun.
class HandoverDone {
  public:
    explicit HandoverDone(std::shared_ptr<HandoverProgress> progress)
        : progress_(std::move(progress)) {}
    HandoverDone(const HandoverDone &) = delete;
    HandoverDone &operator=(const HandoverDone &) = delete;
    ~HandoverDone() { finish(); }

    void finish() {
        if (std::exchange(finished_, true)) return;
        {
            std::lock_guard lock(progress_->mutex);
            ++progress_->handled;
        }
        progress_->changed.notify_all();
    }

  private:
    std::shared_ptr<HandoverProgress> progress_;
    bool finished_ = false;
};

class LinuxInstanceGuard final : public InstanceGuard {
  public:
    LinuxInstanceGuard(InstanceLock lock, InstanceListener listener)
        : lock_(std::move(lock)), listener_(std::move(listener)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    }
    ~LinuxInstanceGuard() override { release(); }

    void receive(MainThreadPoster post, HandoverHandler handler) override {
        if (!listener_.is_open() || !stop_ || thread_.joinable()) return;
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
        {
            std::lock_guard lock(progress_->mutex);
            progress_->stopping = true;
        }
        progress_->changed.notify_all();
        if (stop_) {
            const std::uint64_t one = 1;
            (void)!::write(stop_.get(), &one, sizeof(one));
        }
        if (thread_.joinable()) thread_.join();
        listener_.close();
        // The poster and handler hold the application; nothing calls them any more.
        post_ = nullptr;
        handler_ = nullptr;
    }

  private:
    void serve() {
        for (;;) {
            pollfd waits[2] = {{listener_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;
            while (UniqueFd peer = listener_.accept_peer()) {
                if (!serve_peer(peer.get())) return;
            }
        }
    }

    // False once the guard is stopping.
    bool serve_peer(int peer) {
        auto message = linux_os::read_instance_message(
            peer, linux_os::max_handover_bytes,
            std::chrono::steady_clock::now() + linux_os::peer_deadline, stop_.get());
        // A refused peer is closed without an answer.
        if (!message) return !stopping();
        if (message->marker == linux_os::handover_marker) {
            std::string text = std::move(message->data);
            if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            if (!hand_to_main_thread(std::move(text))) return false;
        }
        linux_os::answer_instance_peer(peer);
        return true;
    }

    // Runs the handler on the main thread and waits until it has returned (or its task was
    // dropped). False when the guard started stopping meanwhile.
    bool hand_to_main_thread(std::string text) {
        std::uint64_t before;
        {
            std::lock_guard lock(progress_->mutex);
            before = progress_->handled;
        }
        auto done = std::make_shared<HandoverDone>(progress_);
        post_([done = std::move(done), handler = handler_, text = std::move(text)] {
            handler(text);
            done->finish();
        });
        std::unique_lock lock(progress_->mutex);
        progress_->changed.wait(
            lock, [&] { return progress_->stopping || progress_->handled != before; });
        return !progress_->stopping;
    }

    bool stopping() const {
        std::lock_guard lock(progress_->mutex);
        return progress_->stopping;
    }

    InstanceLock lock_;
    InstanceListener listener_;
    UniqueFd stop_;
    std::shared_ptr<HandoverProgress> progress_ = std::make_shared<HandoverProgress>();
    MainThreadPoster post_;
    HandoverHandler handler_;
    std::thread thread_;
};

class SocketSender final : public InstanceSender {
  public:
    explicit SocketSender(std::filesystem::path socket) : socket_(std::move(socket)) {}

    Result<> deliver(std::string_view text) override {
        return linux_os::send_to_instance_socket(
            socket_, linux_os::frame_handover(linux_os::handover_marker, text));
    }

  private:
    std::filesystem::path socket_;
};

} // namespace

std::variant<FirstCopy, SecondCopy> acquire_instance(std::string_view identifier) {
    auto dir = linux_os::runtime_dir();
    // Without a private runtime folder there is nowhere safe for the guard: run unguarded.
    if (!dir) return FirstCopy{};
    const std::string name(identifier);
    InstanceLock lock;
    auto outcome = InstanceLock::try_acquire(*dir / (name + "-sim"), lock);
    const auto socket = *dir / (name + "-sic");
    if (outcome == InstanceLock::Outcome::held_elsewhere) {
        return SecondCopy{std::make_unique<SocketSender>(socket)};
    }
    // A lock that could not be taken for another reason still makes this the first copy.
    InstanceListener listener;
    if (auto opened = InstanceListener::open(socket)) listener = std::move(*opened);
    return FirstCopy{std::make_unique<LinuxInstanceGuard>(std::move(lock), std::move(listener))};
}

} // namespace fw::platform
