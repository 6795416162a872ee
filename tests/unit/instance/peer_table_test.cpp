// The receiver's table of peers, driven with socket pairs and a clock the test sets: a full table
// takes no more and drops nobody, deadlines count from the moment a peer is taken in and are
// judged only after its waiting bytes were read, and hand-overs go on one at a time in order.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/linux/instance_peers.hpp"

namespace fw::platform::linux_os {
namespace {

using namespace std::chrono_literals;
using Clock = PeerTable::Clock;

// The sender's end of one peer; the receiver's end goes into the table.
struct Sender {
    UniqueFd fd;

    void send(std::string_view bytes) const {
        ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    void send_handover(std::string_view text) const { send(frame_handover(handover_marker, text)); }
    /// What the receiver did with this peer so far: "answered", "closed" or "open".
    std::string fate() const {
        char byte = 0;
        const ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT);
        if (n == 1) return "answered";
        // Closed with bytes still unread, the connection is reset.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return "closed";
        return errno == EAGAIN ? "open" : "failed";
    }
};

Sender connect_peer(PeerTable &table, Clock::time_point now) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    table.add(UniqueFd(ends[1]), now);
    return Sender{UniqueFd(ends[0])};
}

const Clock::time_point t0 = Clock::time_point() + 1000s;

TEST(PeerTable, AFullTableTakesNoMoreAndDropsNoPeerThatHasNotBeenRead) {
    PeerTable table(3);
    std::vector<Sender> senders;
    for (int i = 0; i < 3; ++i)
        senders.push_back(connect_peer(table, t0));
    EXPECT_FALSE(table.has_room());
    // Nobody is pushed out while the table is full, not even the peers that sent nothing yet.
    table.read_all(t0 + 1s);
    for (const auto &sender : senders)
        EXPECT_EQ(sender.fate(), "open");
    EXPECT_EQ(table.size(), 3u);

    // The last one taken in sends its hand-over: it is read and handed on, and the table stays
    // full until it has been handled and answered.
    senders[2].send_handover("late");
    table.read_all(t0 + 1s);
    auto handover = table.next_handover();
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->text, "late");
    EXPECT_FALSE(table.has_room());
    table.finish(handover->id, true);
    EXPECT_EQ(senders[2].fate(), "answered");
    EXPECT_TRUE(table.has_room());
    EXPECT_EQ(senders[0].fate(), "open");
    EXPECT_EQ(senders[1].fate(), "open");
}

TEST(PeerTable, TheDeadlineCountsFromWhenReadingCanStart) {
    PeerTable table(8, 2s);
    const auto idle = connect_peer(table, t0);
    // This one waited in the listening socket's queue until t0 + 5 s: its time starts then.
    const auto queued = connect_peer(table, t0 + 5s);
    EXPECT_EQ(table.next_deadline(), t0 + 2s);
    table.read_all(t0 + 1900ms);
    EXPECT_EQ(idle.fate(), "open");
    table.read_all(t0 + 2s);
    EXPECT_EQ(idle.fate(), "closed");
    EXPECT_EQ(queued.fate(), "open");
    EXPECT_EQ(table.next_deadline(), t0 + 7s);

    // The receiver itself was held up far past the deadline (stopped, or without processor
    // time) while the peer's whole message was waiting: it is read, not cut off.
    queued.send_handover("waited");
    table.read_all(t0 + 60s);
    auto handover = table.next_handover();
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->text, "waited");
    // A message still short of its end at the deadline is cut off without an answer.
    const auto slow = connect_peer(table, t0 + 60s);
    slow.send(frame_handover(handover_marker, "abcdef").substr(0, 10));
    table.read_all(t0 + 62s);
    EXPECT_EQ(slow.fate(), "closed");
}

TEST(PeerTable, HandOversGoOnOneAtATimeInTheOrderTheyArrived) {
    PeerTable table;
    const auto first = connect_peer(table, t0);
    const auto second = connect_peer(table, t0);
    const auto third = connect_peer(table, t0);
    third.send_handover(std::string("third\0junk", 10));
    first.send_handover("first");
    table.read_all(t0);
    second.send_handover("second");
    table.read_all(t0);

    std::vector<std::string> order;
    while (auto handover = table.next_handover()) {
        order.push_back(handover->text);
        EXPECT_FALSE(table.next_handover()) << "a second hand-over went on before the first ended";
        table.finish(handover->id, order.size() != 2);
    }
    // Read in one go, the first and third keep the order they were taken in; the text ends at
    // its NUL.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third", "second"}));
    EXPECT_EQ(first.fate(), "answered");
    // Not handled (its task was dropped): closed without an answer, so its sender tries again.
    EXPECT_EQ(third.fate(), "closed");
    EXPECT_EQ(second.fate(), "answered");
    EXPECT_EQ(table.size(), 0u);
}

// Whatever a peer sends, the table neither blocks nor hands on anything but a hand-over.
TEST(PeerTable, OtherMessagesAndBrokenFramesEndAtOnce) {
    PeerTable table;
    const struct {
        const char *what;
        std::string bytes;
        const char *fate;
    } cases[] = {
        {"another marker: answered and ignored", frame_handover(7, "x"), "answered"},
        {"a length above the limit",
         frame_handover(handover_marker, "").substr(0, 4) + "\xff\xff\xff\xff", "closed"},
        {"a second token",
         frame_handover(activation_marker, "a") + frame_handover(activation_marker, "b"), "closed"},
    };
    std::vector<Sender> senders;
    for (const auto &c : cases) {
        senders.push_back(connect_peer(table, t0));
        senders.back().send(c.bytes);
    }
    table.read_all(t0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(senders[i].fate(), cases[i].fate);
    }
    EXPECT_FALSE(table.next_handover());
    EXPECT_EQ(table.size(), 0u);
}

} // namespace
} // namespace fw::platform::linux_os
