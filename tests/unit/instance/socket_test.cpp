/*
 * Tests the Linux single-instance channel: a lock file that one holder may take, a listening Unix
 * socket at a private path, a sender that frames hand-over text and sends again until a peer
 * answers, and the PeerReader that parses frames on the listening side. The InstanceSocket fixture
 * gives each test its own private folder, named after the process id and test name, and removes it
 * afterwards. In the socket tests the sender runs on another thread or process while the test
 * thread plays the first copy: it accepts, reads with read_peer, then answers or closes. Whether a
 * hand-over counts as taken depends on whether an answer came back before the sender's time ran
 * out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/instance_socket.hpp"
#include "platform/process.hpp"
#include "plugins/single_instance/handover.hpp"

namespace fw::platform::linux_os {
namespace {

namespace fs = std::filesystem;

class InstanceSocket : public testing::Test {
  protected:
    // Removing any leftover folder first lets create_private_dir start fresh. Its result must be
    // falsy for set-up to go on, and every later path sits under this folder.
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
        // Polls at most 500 times with 10 ms sleeps, about five seconds, because the listener does
        // not block. An error from accept_peer ends the wait with an empty descriptor. An empty
        // result with no error only means no connection is pending yet.
        for (int i = 0; i < 500; ++i) {
            auto peer = listener.accept_peer();
            if (!peer) return UniqueFd();
            if (*peer) return std::move(*peer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return UniqueFd();
    }

    fs::path dir_;
    fs::path socket_;
};

// The first 8 bytes are a header, the marker and then the length, each four bytes little-endian.
// The size assertion ties the header's length field to the text that follows it.
TEST(HandoverFrame, CarriesMarkerAndLengthLittleEndian) {
    auto text = single_instance::build_handover_text("/", {"z"});
    auto frame = frame_handover(handover_marker, text);
    ASSERT_EQ(frame.size(), 8 + text.size());
    EXPECT_EQ(frame.substr(0, 8), std::string("\x06\x06\0\0\x04\0\0\0", 8));
    EXPECT_EQ(frame.substr(8), text);
}

// A second try on a held lock reports held_elsewhere and leaves its handle unheld. After release
// the same path can be taken again. A path whose folder does not exist yields failed rather than
// held_elsewhere.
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

/// Reads a peer's frames to their end, as a receiver does, waiting as long as it takes.
PeerReader read_peer(int peer) {
    PeerReader reader;
    char buffer[256];
    while (reader.state() == PeerReader::State::reading) {
        // Each recv asks for no more than reader.wanted(), so bytes beyond the announced frames
        // stay in the socket. A closed or failing connection stops the loop with the reader still
        // in reading.
        ssize_t n = ::recv(peer, buffer, std::min(sizeof buffer, reader.wanted()), 0);
        if (n <= 0) break;
        reader.feed(std::string_view(buffer, std::size_t(n)));
    }
    return reader;
}

TEST_F(InstanceSocket, HandOverWaitsForTheAnswer) {
    { std::ofstream stale(socket_); } // a file left by a copy that ended
    // Opening over a stale plain file must replace it with a socket whose mode is exactly owner
    // read and write.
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
    auto reader = read_peer(peer.get());
    ASSERT_EQ(reader.state(), PeerReader::State::complete);
    EXPECT_EQ(reader.message().marker, handover_marker);
    EXPECT_EQ(reader.message().data, text);
    // The sender is still waiting: it returns only after the answer.
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Only this answer lets the sender's call return, and it returns handled.
    answer_instance_peer(peer.get());
    auto delivered = sent.get();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, Delivery::handled);
}

// A connection closed without an answer may have been dropped by the first copy: the sender sends
// again over a new connection, and counts the hand-over as taken only once it is answered.
TEST_F(InstanceSocket, AConnectionClosedWithoutAnAnswerIsSentAgain) {
    auto listener = InstanceListener::open(socket_);
    ASSERT_TRUE(listener);
    const auto frame = frame_handover(handover_marker, "again");
    // For 1 and then 3 unanswered connections, the inner loop accepts unanswered + 1 connections
    // and answers only the last. For 3, connections 0 to 2 are closed as each peer leaves scope,
    // and the fourth is answered, all inside the 5000 ms allowance.
    for (int unanswered : {1, 3}) {
        SCOPED_TRACE(unanswered);
        auto sent = std::async(std::launch::async, [&] {
            return send_to_instance_socket(socket_, frame, std::chrono::milliseconds(5000));
        });
        for (int i = 0; i <= unanswered; ++i) {
            auto peer = accept_within(*listener);
            ASSERT_TRUE(peer);
            auto reader = read_peer(peer.get());
            ASSERT_EQ(reader.state(), PeerReader::State::complete);
            EXPECT_EQ(reader.message().data, "again");
            if (i == unanswered) answer_instance_peer(peer.get());
        }
        auto delivered = sent.get();
        ASSERT_TRUE(delivered);
        EXPECT_EQ(*delivered, Delivery::handled);
    }
}

// Never answered, the hand-over is not taken once the time for sending again has passed; the
// same when the first copy's socket goes away meanwhile.
TEST_F(InstanceSocket, AHandOverNeverAnsweredIsNotTaken) {
    // In both runs the first connection is closed unanswered. With socket_goes the listener also
    // closes, so resends can no longer connect, yet the outcome is still not_taken rather than an
    // error.
    for (bool socket_goes : {false, true}) {
        SCOPED_TRACE(socket_goes ? "the socket goes" : "the socket stays");
        auto listener = InstanceListener::open(socket_);
        ASSERT_TRUE(listener);
        const auto started = std::chrono::steady_clock::now();
        auto sent = std::async(std::launch::async, [&] {
            return send_to_instance_socket(socket_, frame_handover(handover_marker, "lost"),
                                           std::chrono::milliseconds(300));
        });
        auto peer = accept_within(*listener);
        ASSERT_TRUE(peer);
        peer.reset(); // closed without an answer
        if (socket_goes) listener->close();
        std::atomic<bool> done{false};
        // The closer keeps accepting and at once dropping any resent connection until the sender
        // returns, so no resend is ever answered.
        std::thread closer([&] {
            // Whatever comes again is closed unanswered too.
            while (!done) {
                if (listener->is_open()) (void)listener->accept_peer();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        auto delivered = sent.get();
        done = true;
        closer.join();
        ASSERT_TRUE(delivered) << delivered.error().text();
        EXPECT_EQ(*delivered, Delivery::not_taken);
        // The sender gives up only after its 300 ms allowance, measured from before the call
        // started.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
        listener->close();
    }
}

TEST_F(InstanceSocket, UnreachableSocketIsAnError) {
    // With no file at the path the connect fails, and a plain file at the path fails the same way.
    // Both are errors, not not_taken.
    EXPECT_FALSE(send_to_instance_socket(socket_, "x"));
    { std::ofstream stale(socket_); } // a plain file: nobody listens
    EXPECT_FALSE(send_to_instance_socket(socket_, "x"));
}

// The sender's command line goes to nobody but a copy of its own user. The listener runs as
// another user, which only the superuser can arrange.
TEST_F(InstanceSocket, SenderRefusesTheSocketOfAnotherUser) {
    // Only the superuser can switch the child to a different uid. Here other is simply a uid that
    // differs from the superuser's.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to listen as another user";
    const uid_t other = 65534;
    // The folder is handed to the other uid so that the child, once switched, can create its
    // socket in it.
    ASSERT_EQ(::chown(dir_.c_str(), other, other), 0);
    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    // ready tells the parent that the child's socket is listening, and report carries back whether
    // the child received any byte.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is set before the user, since after giving up root setgid would no longer be
        // allowed. Exit codes 2 and 3 tell set-up failures apart from the normal 0.
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(2);
        auto listener = InstanceListener::open(socket_);
        // Mode 0666 lets the parent connect, so the refusal checked below must come from the
        // socket's owner, not its permissions.
        if (!listener || ::chmod(socket_.c_str(), 0666) != 0) ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        // A recv result of 0 means the sender closed in an orderly way without sending a byte;
        // anything else is reported as 1.
        auto peer = accept_within(*listener);
        char byte = 0;
        // The sender closes at once, before writing anything.
        const ssize_t got = peer ? ::recv(peer.get(), &byte, 1, 0) : -1;
        (void)!::write(report[1], got == 0 ? "0" : "1", 1);
        ::_exit(0);
    }
    char byte;
    // Blocks until the child is listening, so the sender cannot run before the socket exists.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto sent = send_to_instance_socket(socket_, frame_handover(handover_marker, "text"));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "the hand-over socket belongs to another user");
    // The child writes its report only after the sender's connection has closed, so this read also
    // orders the check after the refusal.
    ASSERT_EQ(::read(report[0], &byte, 1), 1);
    EXPECT_EQ(byte, '0') << "the other user's listener received bytes";
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {ready[0], ready[1], report[0], report[1]})
        ::close(fd);
}

// One PeerReader case: the expected outcome and, for complete cases, the message parts and the
// bytes left unread. Defaults let refused and reading cases give only the first three fields.
struct PeerCase {
    const char *what;
    std::string bytes;
    PeerReader::State state;
    std::uint32_t marker = 0;
    std::string data = {};
    std::string token = {};
    std::string unread = {};
};

std::string frame(std::uint32_t marker, std::string_view data) {
    return frame_handover(marker, data);
}

// Builds a header that announces length bytes with no payload after it, by overwriting bytes 4 to
// 7 of an empty frame low byte first. For example, 65 becomes the bytes 65, 0, 0, 0.
std::string header(std::uint32_t marker, std::uint32_t length) {
    std::string bytes = frame_handover(marker, "");
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = char((length >> (8 * i)) & 0xff);
    return bytes;
}

// Each case is fed whole and a byte at a time, as a slow peer sends it: the outcome is the same,
// and the reader never takes a byte past what the frames announce.
TEST(PeerReader, ReadsFramesAsTheyArrive) {
    using S = PeerReader::State;
    // Readers below are built with a limit of 64, so a header announcing 65 bytes is refused
    // before any payload. "text cut short" keeps 10 bytes, the 8-byte header and 2 of its 6 data
    // bytes, so the reader is still reading.
    const PeerCase cases[] = {
        {"hand-over", frame(1542, std::string("a|b\0", 4)), S::complete, 1542,
         std::string("a|b\0", 4)},
        {"other marker, answered and ignored", frame(7, "xyz"), S::complete, 7, "xyz"},
        {"empty hand-over", frame(1542, ""), S::complete, 1542, ""},
        {"token first", frame(1543, "tok_TIME5") + frame(1542, "t"), S::complete, 1542, "t",
         "tok_TIME5"},
        {"bytes after the announced length stay unread", frame(1542, "abc") + "more", S::complete,
         1542, "abc", "", "more"},
        {"length above the limit", header(1542, 65), S::refused},
        {"second token", frame(1543, "a") + frame(1543, "b") + frame(1542, "t"), S::refused},
        {"empty token", frame(1543, "") + frame(1542, "t"), S::refused},
        {"token above its limit", header(1543, max_activation_token_bytes + 1), S::refused},
        {"header cut short", "\x06\x06", S::reading},
        {"text cut short", frame(1542, "abcdef").substr(0, 10), S::reading},
    };
    for (const auto &c : cases) {
        for (bool drip : {false, true}) {
            PeerReader reader(64);
            std::string_view rest = c.bytes;
            // The loop stops as soon as wanted() reaches 0, which is what leaves "more" unfed in
            // the unread case. Whole feeds take exactly wanted() bytes, and drip feeds take one.
            while (!rest.empty() && reader.wanted() > 0) {
                const std::size_t take = drip ? 1 : std::min(rest.size(), reader.wanted());
                reader.feed(rest.substr(0, take));
                rest.remove_prefix(take);
            }
            SCOPED_TRACE(std::string(c.what) + (drip ? ", a byte at a time" : ""));
            ASSERT_EQ(reader.state(), c.state);
            // wanted() is zero exactly when the reader has finished, whether complete or refused.
            EXPECT_EQ(reader.wanted() == 0, c.state != S::reading);
            if (c.state != S::complete) continue;
            EXPECT_EQ(reader.message().marker, c.marker);
            EXPECT_EQ(reader.message().data, c.data);
            EXPECT_EQ(reader.message().activation_token, c.token);
            EXPECT_EQ(rest, c.unread);
        }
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
    // The newer listener still holds the name, so its close is the one that removes the file.
    later->close();
    EXPECT_FALSE(fs::exists(socket_));
}

} // namespace
} // namespace fw::platform::linux_os
