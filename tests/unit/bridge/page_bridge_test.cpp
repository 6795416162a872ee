// Page calls: nothing is granted, so every call is rejected with its fixed text, and a call with
// a wrong key gets no answer at all.
#include <cmath>

#include <gtest/gtest.h>

#include "core/page_bridge.hpp"

namespace {

using Kind = fw::PageCallAnswer::Kind;
using namespace std::string_literals;

TEST(PageBridge, EveryCallIsRefusedWithItsText) {
    const std::string key = fw::generate_page_key();
    struct Case {
        fw::PageCall call;
        Kind kind;
        std::string reason;
    };
    const Case cases[] = {
        {{"plugin:opener|open_url", key, {}},
         Kind::rejected,
         "Command plugin:opener|open_url not allowed by ACL"},
        {{"plugin:event|listen", key, {}},
         Kind::rejected,
         "Command plugin:event|listen not allowed by ACL"},
        {{"plugin:__fw_channel__|fetch", key, 7}, Kind::rejected, "data not found"},
        {{"plugin:__fw_channel__|fetch", key, {}}, Kind::rejected, "missing channel id header"},
        {{"greet", key, {}}, Kind::rejected, "Command greet not found"},
        {{"", key, {}}, Kind::rejected, "Command  not found"},
        // The whole text is judged: what follows a NUL is part of the command.
        {{"greet\0plugin:x"s, key, {}}, Kind::rejected, "Command greet\0plugin:x not found"s},
        {{"plugin:x\0|y"s, key, {}}, Kind::rejected, "Command plugin:x\0|y not allowed by ACL"s},
        {{"plugin:__fw_channel__|fetch\0"s, key, 7},
         Kind::rejected,
         "Command plugin:__fw_channel__|fetch\0 not allowed by ACL"s},
        {{std::nullopt, key, {}}, Kind::rejected, "the call carries no command text"},
        {{"plugin:opener|open_url", "forged", {}}, Kind::dropped, ""},
        {{"greet", "", {}}, Kind::dropped, ""},
        {{"greet", key + "\0"s, {}}, Kind::dropped, ""},
        {{std::nullopt, "forged", {}}, Kind::dropped, ""},
    };
    for (const auto &c : cases) {
        auto answer = fw::check_page_call(c.call, key);
        const std::string shown = c.call.command.value_or("(none)");
        EXPECT_EQ(answer.kind, c.kind) << shown;
        EXPECT_EQ(answer.reason, c.reason) << shown;
    }
}

TEST(PageBridge, OnlyWholeNumbersInRangeAreChannelIds) {
    EXPECT_EQ(fw::channel_id_from_number(0), 0);
    EXPECT_EQ(fw::channel_id_from_number(7), 7);
    EXPECT_EQ(fw::channel_id_from_number(9007199254740992.0), 9007199254740992LL);
    // A page may send any number: none of these may reach a conversion to an integer.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, -1.0, 1.5, 1e300, -1e300}) {
        EXPECT_EQ(fw::channel_id_from_number(bad), std::nullopt) << bad;
    }
}

TEST(PageBridge, KeysAreFreshAndTheScriptCarriesTheKey) {
    auto a = fw::generate_page_key(), b = fw::generate_page_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    const auto script = fw::page_bridge_script(a);
    EXPECT_NE(script.find("const key = \"" + a + "\";"), std::string::npos);
    EXPECT_EQ(script.find("__FW_PAGE_KEY__"), std::string::npos);
}

// What JSON.stringify makes of a page's string, and the WTF-8 text it stands for.
TEST(PageText, DecodesWhatAPageSendsWhole) {
    struct Case {
        std::string json;
        std::string text;
    };
    const Case cases[] = {
        {R"("greet")", "greet"},
        {R"("")", ""},
        {R"("greet\u0000plugin:x")", "greet\0plugin:x"s},
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"",
         "\xC3\xA9\xF0\x9F\x98\x80"},              // as JSON.stringify leaves them
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}, // an escaped pair
        {R"("gr\ud800eet")", "gr\xED\xA0\x80"
                             "eet"},                       // unpaired high surrogate
        {R"("\udc00")", "\xED\xB0\x80"},                   // unpaired low surrogate
        {R"("\ud800\ud800")", "\xED\xA0\x80\xED\xA0\x80"}, // two highs stay two
        {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"}, // the wrong order
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fw::decode_page_text(c.json), c.text) << c.json;
        // What goes back to the page reads as the same text again.
        EXPECT_EQ(fw::decode_page_text(fw::page_text_json(c.text)), c.text) << c.json;
    }
}

TEST(PageText, RefusesWhatIsNotOneStringLiteral) {
    for (std::string bad :
         {""s, "\""s, "greet"s, "\"a\" \"b\""s, "\"a\"b\""s, "\"\\\""s, "\"\\x41\""s, "\"\\u12\""s,
          "\"\\u12g4\""s, "\"tab\there\""s, "\"nul\0\""s, "'single'"s, " \"padded\""s}) {
        EXPECT_EQ(fw::decode_page_text(bad), std::nullopt) << bad;
    }
}

TEST(PageText, AnswersArePlainAsciiWithoutNuls) {
    const std::string json = fw::page_text_json("Command gr\xED\xA0\x80"
                                                "e\0e\xC3\xA9\xF0\x9F\x98\x80\"\\t not found"s);
    EXPECT_EQ(json, R"("Command gr\ud800e\u0000e\u00e9\ud83d\ude00\"\\t not found")");
    // Bytes that are no code point at all become U+FFFD, one each.
    EXPECT_EQ(fw::page_text_json("a\xFF\xC3(\xC0\x80\xF4\x90\x80\x80z"),
              R"("a\ufffd\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffdz")");
}

TEST(DroppedCalls, AtMostOneLineASecondWithTheCountOfTheRest) {
    using namespace std::chrono_literals;
    fw::DroppedCallReport report("child-2");
    const auto start = fw::DroppedCallReport::Clock::time_point{} + 100s;
    const std::string line =
        "a page call in the window child-2 carried an invalid page key and was dropped";

    EXPECT_EQ(report.dropped(start), line);
    for (int i = 1; i <= 99'999; ++i) {
        ASSERT_EQ(report.dropped(start + 999ms), std::nullopt);
    }
    EXPECT_EQ(report.dropped(start + 1s), line + " (99999 more since the last such line)");
    EXPECT_EQ(report.finish(), std::nullopt);
    EXPECT_EQ(report.dropped(start + 1500ms), std::nullopt);
    EXPECT_EQ(report.finish(), "page calls in the window child-2 that carried an invalid page key "
                               "and were dropped since the last such line: 1");
    EXPECT_EQ(report.dropped(start + 10s), line); // the count went out with finish
}

} // namespace
