// The limit on a window's hand-offs to the default handler that no user action started.
#include <gtest/gtest.h>

#include "core/hand_off.hpp"

namespace {

using fw::HandOffLimit;
using namespace std::chrono_literals;

TEST(HandOffLimit, ALoopGetsItsFirstAndTheUsersClicksAllGo) {
    HandOffLimit limit("main");
    const auto t0 = HandOffLimit::Clock::time_point{} + 100s;
    EXPECT_TRUE(limit.admit(false, t0));
    int admitted = 0;
    // A thousand calls, a millisecond apart or 99: each keeps the window from being quiet.
    for (int i = 1; i <= 1000; ++i)
        admitted += limit.admit(false, t0 + i * 1ms) ? 1 : 0;
    for (int i = 1; i <= 20; ++i)
        admitted += limit.admit(false, t0 + 1s + i * 99ms) ? 1 : 0;
    EXPECT_EQ(admitted, 0);
    // The user's click right after the flood goes, and changes nothing for the page's.
    EXPECT_TRUE(limit.admit(true, t0 + 2981ms));
    EXPECT_FALSE(limit.admit(false, t0 + 3000ms));
    // A page that navigates every few tenths of a second loses none.
    for (int i = 1; i <= 50; ++i)
        EXPECT_TRUE(limit.admit(false, t0 + 3s + i * 220ms)) << i;
}

TEST(HandOffLimit, DropsAreCountedInAtMostOneLineASecond) {
    HandOffLimit limit("child-3");
    const auto t0 = HandOffLimit::Clock::time_point{} + 100s;
    EXPECT_EQ(limit.report(t0), std::nullopt); // nothing dropped
    limit.admit(false, t0);
    limit.admit(false, t0 + 1ms);
    EXPECT_EQ(limit.report(t0 + 1ms),
              "dropped 1 hand-off to the default handler that no user action started in the "
              "window child-3");
    for (int i = 2; i < 500; ++i)
        limit.admit(false, t0 + i * 1ms);
    EXPECT_TRUE(limit.has_unreported());
    EXPECT_EQ(limit.report(t0 + 600ms), std::nullopt); // within the second after the last line
    auto line = limit.report(t0 + 1001ms);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("dropped 498 hand-offs"), std::string::npos) << *line;
    EXPECT_FALSE(limit.has_unreported());
    // The window's last count goes when it closes, whenever that is.
    EXPECT_TRUE(limit.admit(false, t0 + 1500ms));
    EXPECT_FALSE(limit.admit(false, t0 + 1501ms));
    EXPECT_NE(limit.report(std::nullopt)->find("dropped 1 hand-off"), std::string::npos);
}

TEST(HandOffScope, TheInnermostScopeDecidesAndOutsideEveryScopeAllGo) {
    EXPECT_TRUE(fw::admit_hand_off());
    EXPECT_TRUE(fw::admit_hand_off());
    HandOffLimit page("main"), user("child-1");
    {
        fw::HandOffScope outer(page, false);
        EXPECT_TRUE(fw::admit_hand_off());
        EXPECT_FALSE(fw::admit_hand_off());
        {
            fw::HandOffScope inner(user, true);
            EXPECT_TRUE(fw::admit_hand_off());
            EXPECT_TRUE(fw::admit_hand_off());
        }
        EXPECT_FALSE(fw::admit_hand_off());
    }
    EXPECT_TRUE(fw::admit_hand_off());
    EXPECT_TRUE(page.has_unreported());
    EXPECT_FALSE(user.has_unreported());
}

} // namespace
