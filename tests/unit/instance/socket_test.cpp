#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/instance_socket.hpp"
#include "platform/process.hpp"
#include "plugins/single_instance/handover.hpp"

namespace fw::platform::linux_os {
namespace {

namespace fs = std::filesystem;

std::chrono::steady_clock::time_point soon() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

class InstanceSocket : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zorvi-instance-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        ASSERT_FALSE(create_private_dir(dir_));
        socket_ = dir_ / "com.zorvi.desktop-sic";
    }
    void TearDown() override { fs::remove_all(dir_); }

    /// Waits for the next connection on a non-blocking listener.
    static UniqueFd accept_within(const InstanceListener &listener) {
        for (int i = 0; i < 500; ++i) {
            if (auto peer = listener.accept_peer()) return peer;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return UniqueFd();
    }

    /// A raw client that writes `bytes` and then closes its sending side.
    UniqueFd raw_client(const std::string &bytes) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket_.c_str());
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::shutdown(fd.get(), SHUT_WR);
        return fd;
    }

    fs::path dir_;
    fs::path socket_;
};

TEST(HandoverFrame, CarriesMarkerAndLengthLittleEndian) {
    auto text = single_instance::build_handover_text("/", {"z"});
    auto frame = frame_handover(handover_marker, text);
    ASSERT_EQ(frame.size(), 8 + text.size());
    EXPECT_EQ(frame.substr(0, 8), std::string("\x06\x06\0\0\x04\0\0\0", 8));
    EXPECT_EQ(frame.substr(8), text);
}

TEST_F(InstanceSocket, LockIsExclusiveUntilReleased) {
    auto path = dir_ / "com.zorvi.desktop-sim";
    InstanceLock first, second;
    EXPECT_EQ(InstanceLock::try_acquire(path, first), InstanceLock::Outcome::acquired);
    EXPECT_EQ(InstanceLock::try_acquire(path, second), InstanceLock::Outcome::held_elsewhere);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(InstanceLock::try_acquire(path, second), InstanceLock::Outcome::acquired);
    EXPECT_EQ(InstanceLock::try_acquire(dir_ / "missing" / "x", first),
              InstanceLock::Outcome::failed);
}

TEST_F(InstanceSocket, HandOverWaitsForTheAnswer) {
    { std::ofstream stale(socket_); } // a file left by a copy that ended
    auto listener = InstanceListener::open(socket_);
    ASSERT_TRUE(listener) << listener.error().text();
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600);

    auto text = single_instance::build_handover_text("/w", {"/bin/z", "zorvi://open?path=/app"});
    auto sent = std::async(std::launch::async, [&] {
        return send_to_instance_socket(socket_, frame_handover(handover_marker, text));
    });
    auto peer = accept_within(*listener);
    ASSERT_TRUE(peer);
    auto message = read_instance_message(peer.get(), max_handover_bytes, soon());
    ASSERT_TRUE(message) << message.error().text();
    EXPECT_EQ(message->marker, handover_marker);
    EXPECT_EQ(message->data, text);
    // The sender is still waiting: it returns only after the answer.
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    answer_instance_peer(peer.get());
    EXPECT_TRUE(sent.get());
}

TEST_F(InstanceSocket, UnreachableSocketIsAnError) {
    EXPECT_FALSE(send_to_instance_socket(socket_, "x"));
    { std::ofstream stale(socket_); } // a plain file: nobody listens
    EXPECT_FALSE(send_to_instance_socket(socket_, "x"));
}

TEST_F(InstanceSocket, ReceiverRefusesOversizeAndReadsNoFurtherThanAnnounced) {
    auto listener = InstanceListener::open(socket_);
    ASSERT_TRUE(listener);
    {
        auto client = raw_client(frame_handover(1542, std::string(64, 'x')));
        auto peer = accept_within(*listener);
        EXPECT_FALSE(read_instance_message(peer.get(), 63, soon()));
    }
    {
        // The announced length is shorter than what follows: the rest is never read.
        auto frame = frame_handover(1542, "abc");
        auto client = raw_client(frame + "more");
        auto peer = accept_within(*listener);
        auto message = read_instance_message(peer.get(), 1024, soon());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->data, "abc");
    }
    {
        // The peer sends less than it announced, then closes: what arrived is all there is.
        auto frame = frame_handover(7, "abcdef");
        auto client = raw_client(frame.substr(0, frame.size() - 2));
        auto peer = accept_within(*listener);
        auto message = read_instance_message(peer.get(), 1024, soon());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->marker, 7u);
        EXPECT_EQ(message->data, "abcd");
    }
    {
        auto client = raw_client("\x06\x06");
        auto peer = accept_within(*listener);
        EXPECT_FALSE(read_instance_message(peer.get(), 1024, soon()));
    }
}

TEST_F(InstanceSocket, CloseUnlinksOnlyItsOwnSocket) {
    auto listener = InstanceListener::open(socket_);
    ASSERT_TRUE(listener);
    listener->close();
    EXPECT_FALSE(fs::exists(socket_));

    auto replaced = InstanceListener::open(socket_);
    ASSERT_TRUE(replaced);
    // A later copy took the name over: closing the old listener must leave its socket alone.
    auto later = InstanceListener::open(socket_);
    ASSERT_TRUE(later);
    replaced->close();
    EXPECT_TRUE(fs::exists(socket_));
    later->close();
    EXPECT_FALSE(fs::exists(socket_));
}

} // namespace
} // namespace fw::platform::linux_os
