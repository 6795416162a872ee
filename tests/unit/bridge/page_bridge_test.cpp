// Page calls: nothing is granted, so every call is rejected with its fixed text, and a call with
// a wrong key gets no answer at all.
#include <cmath>

#include <gtest/gtest.h>

#include "core/page_bridge.hpp"

namespace {

using Kind = fw::PageCallAnswer::Kind;

TEST(PageBridge, EveryCallIsRefusedWithItsText) {
    const std::string key = fw::generate_page_key();
    struct Case {
        fw::PageCall call;
        Kind kind;
        const char *reason;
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
        {{"plugin:opener|open_url", "forged", {}}, Kind::dropped, ""},
        {{"greet", "", {}}, Kind::dropped, ""},
    };
    for (const auto &c : cases) {
        auto answer = fw::check_page_call(c.call, key);
        EXPECT_EQ(answer.kind, c.kind) << c.call.command;
        EXPECT_EQ(answer.reason, c.reason) << c.call.command;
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
    EXPECT_NE(fw::page_bridge_script(a).find('"' + a + '"'), std::string::npos);
}

} // namespace
