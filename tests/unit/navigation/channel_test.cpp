// What the navigation guard in the web process and the UI say to each other, and how the guard
// tells the top-level document's requests from the others.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gtk/navigation_channel.hpp"

namespace {

namespace channel = fw::gtk::navigation_channel;

TEST(NavigationChannel, QuestionsAndAnswersSurviveTheTrip) {
    using channel::Subject;
    for (auto subject :
         {Subject::document_request, Subject::frames_appeared, Subject::new_document}) {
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
    auto question = channel::encode(channel::Question{1, 2, channel::Subject::new_document, ""});
    EXPECT_TRUE(channel::decode_question(question));
    EXPECT_FALSE(channel::decode_question({question.data(), question.size() - 1}));
    question[12] = static_cast<std::uint8_t>(channel::Subject::form_submitted) + 1; // none such
    EXPECT_FALSE(channel::decode_question(question));
    std::vector<std::uint8_t> huge(channel::max_question_size + 1);
    EXPECT_FALSE(channel::decode_question(huge));

    auto answer = channel::encode(channel::Answer{1, true});
    EXPECT_FALSE(channel::decode_answer({answer.data(), answer.size() - 1}));
    answer[4] = 2;
    EXPECT_FALSE(channel::decode_answer(answer));
}

TEST(NavigationChannel, TellsTheTopLevelDocumentsRequests) {
    struct Case {
        const char *what;
        std::optional<std::string_view> dest;
        std::string_view uri;
        std::optional<std::string_view> redirected_from;
        std::string_view page_uri;
        bool main;
    };
    const Case cases[] = {
        {"named document", "document", "https://a/x", {}, "https://a/x", true},
        {"named frame", "iframe", "https://a/x", {}, "https://a/x", false},
        {"named subresource", "empty", "https://a/x", {}, "https://a/x", false},
        // Without the header (plain http, other schemes) the page's URI tells.
        {"unnamed, the page's provisional URI", {}, "http://b/x", {}, "http://b/x", true},
        {"unnamed, another URI", {}, "http://b/frame", {}, "http://b/x", false},
        {"unnamed mailto", {}, "mailto:a@b", {}, "mailto:a@b", true},
        {"unnamed redirect of the page's URI", {}, "http://c/", "http://b/x", "http://b/x", true},
        {"unnamed redirect of another URI", {}, "http://c/", "http://b/y", "http://b/x", false},
        {"named redirect", "document", "http://c/", "https://b/x", "https://b/z", true},
        {"no page URI yet", {}, "http://b/x", {}, "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(channel::is_main_document({c.dest, c.uri, c.redirected_from, c.page_uri}), c.main)
            << c.what;
    }
}

} // namespace
