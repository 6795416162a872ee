// What the navigation guard in the web process and the UI say to each other, and how the UI keeps
// answers the socket cannot take at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/gtk/navigation_channel.hpp"

namespace {

namespace channel = fw::gtk::navigation_channel;

TEST(NavigationChannel, QuestionsAndAnswersSurviveTheTrip) {
    using channel::Subject;
    for (auto subject : {Subject::document_request, Subject::page_created}) {
        channel::Question q{0xfeedbeef, 0x0123456789abcdefULL, subject, "https://x.example/a?b"};
        auto back = channel::decode_question(channel::encode(q));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id, q.id);
        EXPECT_EQ(back->page_id, q.page_id);
        EXPECT_EQ(back->subject, subject);
        EXPECT_EQ(back->url, q.url);
    }
    for (bool allow : {false, true}) {
        auto back = channel::decode_answer(channel::encode(channel::Answer{7, allow}));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id, 7u);
        EXPECT_EQ(back->allow, allow);
    }
}

TEST(NavigationChannel, MalformedMessagesAreNotUnderstood) {
    auto question = channel::encode(channel::Question{1, 2, channel::Subject::page_created, ""});
    EXPECT_TRUE(channel::decode_question(question));
    EXPECT_FALSE(channel::decode_question({question.data(), question.size() - 1}));
    question[12] = static_cast<std::uint8_t>(channel::Subject::page_created) + 1; // none such
    EXPECT_FALSE(channel::decode_question(question));
    std::vector<std::uint8_t> huge(channel::max_question_size + 1);
    EXPECT_FALSE(channel::decode_question(huge));

    auto answer = channel::encode(channel::Answer{1, true});
    EXPECT_FALSE(channel::decode_answer({answer.data(), answer.size() - 1}));
    answer[4] = 2;
    EXPECT_FALSE(channel::decode_answer(answer));
}

// A web process that does not read for a while fills the socket: the answers that do not fit wait
// and go, in order, once it reads again; none is lost.
TEST(NavigationChannel, AnswersTheSocketCannotTakeWaitAndGoInOrder) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    const int ui = ends[0], guard = ends[1];
    int small = 4096;
    setsockopt(ui, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(ui, F_SETFL, fcntl(ui, F_GETFL) | O_NONBLOCK);

    channel::AnswerQueue queue;
    std::uint32_t id = 0;
    while (queue.send(ui, {++id, id % 2 == 0}) == channel::AnswerQueue::Outcome::sent) {
        ASSERT_LT(id, 100000u) << "the socket never filled";
    }
    const std::uint32_t last = id + 10;
    while (id < last)
        EXPECT_EQ(queue.send(ui, {++id, id % 2 == 0}), channel::AnswerQueue::Outcome::waiting);
    EXPECT_FALSE(queue.empty());

    std::vector<std::uint32_t> received;
    auto drain = [&] {
        std::array<std::uint8_t, channel::answer_size> buffer{};
        while (recv(guard, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
            auto answer = channel::decode_answer(buffer);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->allow, answer->id % 2 == 0);
            received.push_back(answer->id);
        }
    };
    while (!queue.empty()) {
        drain();
        ASSERT_NE(queue.flush(ui), channel::AnswerQueue::Outcome::broken);
    }
    drain();
    ASSERT_EQ(received.size(), last);
    for (std::uint32_t i = 0; i < last; ++i)
        EXPECT_EQ(received[i], i + 1);

    // The web process gone: the channel is broken, not waiting.
    close(guard);
    EXPECT_EQ(queue.send(ui, {1, true}), channel::AnswerQueue::Outcome::broken);
    close(ui);
}

} // namespace
