// The series of navigations a window is asked for: each waits until the one before has been
// answered, has failed or has been refused, or has waited too long; loads of others do not count.
#include <gtest/gtest.h>

#include "platform/gtk/navigation_series.hpp"

namespace fw::gtk {
namespace {

using Navigation = NavigationSeries::Navigation;

Navigation to(const std::string &document, const std::string &fragment = "") {
    return {fragment.empty() ? document : document + "#" + fragment, document};
}

std::string href(const std::optional<Navigation> &navigation) {
    return navigation ? navigation->href : "(none)";
}

TEST(NavigationSeries, EachWaitsUntilTheOneBeforeHasBeenAnswered) {
    NavigationSeries series;
    EXPECT_EQ(href(series.ask(to("http://o/app/1"))), "http://o/app/1");
    EXPECT_EQ(href(series.ask(to("http://o/app/2", "top"))), "(none)");
    EXPECT_EQ(href(series.ask(to("http://o/app/3"))), "(none)");
    // Loads of other documents (the start page it replaced) end nothing.
    EXPECT_EQ(href(series.ended("asset://shell.localhost/index.html")), "(none)");
    series.requesting("asset://shell.localhost/index.html");
    EXPECT_EQ(href(series.refused()), "(none)");
    // Its own document committed: the next one goes, its fragment kept.
    series.requesting("http://o/app/1");
    EXPECT_EQ(href(series.ended("http://o/app/1")), "http://o/app/2#top");
    // Redirected after its request, it ends where it was redirected to.
    series.requesting("http://o/app/2");
    series.requesting("http://o/login");
    EXPECT_EQ(href(series.ended("http://o/app/2x")), "(none)");
    EXPECT_EQ(href(series.ended("http://o/login")), "http://o/app/3");
    // Refused by the policy once requested: the series is empty and the next one goes at once.
    series.requesting("http://o/app/3");
    EXPECT_EQ(href(series.refused()), "(none)");
    EXPECT_EQ(href(series.ask(to("http://o/app/4"))), "http://o/app/4");
}

TEST(NavigationSeries, OneWithoutAnAnswerGivesWayOnceOverdue) {
    NavigationSeries series;
    ASSERT_TRUE(series.ask(to("http://o/app/1")));
    const unsigned first = series.serial();
    ASSERT_FALSE(series.ask(to("http://o/app/2")));
    // A failure before its request was made still ends it.
    EXPECT_EQ(href(series.ended("http://o/app/1")), "http://o/app/2");
    EXPECT_EQ(href(series.overdue(first)), "(none)"); // an earlier one's time has no say
    ASSERT_FALSE(series.ask(to("http://o/app/3")));
    EXPECT_EQ(href(series.overdue(series.serial())), "http://o/app/3");
}

} // namespace
} // namespace fw::gtk
