// The single-instance guard's lock file and hand-over socket.
#include "platform/linux/instance_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/linux/os_error.hpp"
#include "platform/linux/runtime_dir.hpp"

namespace fw::platform::linux_os {

namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string &text = path.native();
    if (text.empty() || text.size() > max_socket_path_bytes) {
        return fail(fmt::format("socket path too long: {}", text));
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// Reads up to `size` bytes, waiting as long as it takes; fewer when the peer closes or fails.
std::size_t read_up_to(int fd, char *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::uint32_t read_le32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

Result<unsigned> peer_user(int fd) {
    ucred cred{};
    socklen_t cred_size = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) != 0) {
        return fail(os_error(errno));
    }
    return cred.uid;
}

std::string frame_handover(std::uint32_t marker, std::string_view text) {
    std::string frame;
    frame.reserve(8 + text.size());
    auto put = [&](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            frame += static_cast<char>((v >> shift) & 0xff);
    };
    put(marker);
    put(static_cast<std::uint32_t>(text.size()));
    frame += text;
    return frame;
}

InstanceLock::Outcome InstanceLock::try_acquire(const std::filesystem::path &path,
                                                InstanceLock &lock) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Outcome::failed;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? Outcome::held_elsewhere : Outcome::failed;
    }
    lock.fd_ = std::move(fd);
    return Outcome::acquired;
}

void InstanceLock::release() {
    if (!fd_) return;
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

namespace {

bool refuses_for_now(int err) { return err == ENOENT || err == ECONNREFUSED; }

// One attempt: the connected socket, or the error number of the failed connect.
expected<UniqueFd, int> connect_to(const sockaddr_un &addr) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return unexpected<int>(errno);
    int rc = 0;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return unexpected<int>(errno);
    return fd;
}

} // namespace

Result<Delivery> send_to_instance_socket(const std::filesystem::path &path, std::string_view frames,
                                         std::chrono::milliseconds resend_for) {
    using Clock = std::chrono::steady_clock;
    auto addr = socket_address(path);
    if (!addr) return fail(std::move(addr).error());
    // The first copy takes the lock a moment before its socket listens, and a copy that ended
    // without closing leaves its socket file behind: a socket that is missing or refuses is tried
    // again for a while before this copy counts it as unreachable.
    auto give_up = Clock::now() + listener_grace;
    bool reached = false; // a first copy of this user has had the frames at least once
    auto pause = std::chrono::milliseconds(10);
    for (;;) {
        auto fd = connect_to(*addr);
        if (fd) {
            // The command line goes only to a copy of the same user: whoever listens on the
            // socket, not whoever owns its file, is the one that reads it.
            auto owner = peer_user(fd->get());
            if (!owner) return fail(std::move(owner).error());
            if (*owner != ::geteuid()) return fail("the hand-over socket belongs to another user");
            char answer = 0;
            if (write_all(fd->get(), frames.data(), frames.size()) &&
                read_up_to(fd->get(), &answer, 1) == 1) {
                return Delivery::handled;
            }
            if (!std::exchange(reached, true)) give_up = Clock::now() + resend_for;
            pause = std::chrono::milliseconds(50);
        } else if (!refuses_for_now(fd.error())) {
            if (reached) return Delivery::not_taken;
            return fail(os_error(fd.error()));
        } else if (Clock::now() >= give_up && !reached) {
            return fail(os_error(fd.error()));
        }
        if (Clock::now() >= give_up) return Delivery::not_taken;
        std::this_thread::sleep_for(pause);
        if (reached) pause = std::min(pause * 2, std::chrono::milliseconds(400));
    }
}

Result<InstanceListener> InstanceListener::open(const std::filesystem::path &path) {
    auto addr = socket_address(path);
    if (!addr) return fail(std::move(addr).error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(os_error(errno));
    // The caller holds the lock, so a socket file left here belongs to a copy that has ended.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&*addr), sizeof(*addr)) != 0) {
        return fail(os_error(errno));
    }
    // The runtime folder is the user's own (0700); the socket is narrowed as well, and the
    // receiver checks each peer's user besides.
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return fail(os_error(err));
    }
    struct stat st {};
    InstanceListener listener;
    if (::stat(path.c_str(), &st) == 0) {
        listener.device_ = st.st_dev;
        listener.inode_ = st.st_ino;
    }
    listener.fd_ = std::move(fd);
    listener.path_ = path;
    return listener;
}

expected<UniqueFd, int> InstanceListener::accept_peer() const {
    if (!fd_) return UniqueFd{};
    while (true) {
        int peer = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) return UniqueFd(peer);
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return UniqueFd{};
        return unexpected(errno);
    }
}

void InstanceListener::close() {
    if (!fd_) return;
    fd_.reset();
    // A later copy may already have replaced the file with its own socket: leave that one alone.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

std::size_t PeerReader::wanted() const {
    if (state_ != State::reading) return 0;
    return in_header_ ? 8 - header_.size() : length_ - data_.size();
}

PeerReader::State PeerReader::feed(std::string_view bytes) {
    while (!bytes.empty() && state_ == State::reading) {
        const std::size_t take = std::min(bytes.size(), wanted());
        if (in_header_) {
            header_.append(bytes.substr(0, take));
            if (header_.size() == 8) start_frame();
        } else {
            data_.append(bytes.substr(0, take));
        }
        bytes.remove_prefix(take);
        if (state_ != State::reading || in_header_ || data_.size() < length_) continue;
        if (marker_ == activation_marker) {
            message_.activation_token = std::move(data_);
            data_.clear();
            in_header_ = true;
            header_.clear();
        } else {
            message_.marker = marker_;
            message_.data = std::move(data_);
            state_ = State::complete;
        }
    }
    return state_;
}

void PeerReader::start_frame() {
    const auto *p = reinterpret_cast<const unsigned char *>(header_.data());
    marker_ = read_le32(p);
    length_ = read_le32(p + 4);
    in_header_ = false;
    data_.clear();
    const bool token = marker_ == activation_marker;
    if ((token && (!message_.activation_token.empty() || length_ > max_activation_token_bytes ||
                   length_ == 0)) ||
        (!token && length_ > max_bytes_)) {
        state_ = State::refused;
    }
}

void answer_instance_peer(int peer) {
    const char answer = 1;
    // One byte always fits, unless the peer is gone: never wait for it.
    ssize_t n = 0;
    do {
        n = ::send(peer, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
}

} // namespace fw::platform::linux_os
