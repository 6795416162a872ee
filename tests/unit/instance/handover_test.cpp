/*
 * Checks how a launch's working folder and arguments become hand-over text and how that text is
 * read back. build_handover_text joins the folder and the arguments with bars and adds a closing
 * NUL. parse_handover_text takes the first field as the folder and the rest as arguments, stops at
 * the first NUL, and swaps invalid UTF-8 bytes for the replacement character.
 */
#include <gtest/gtest.h>

#include "plugins/single_instance/handover.hpp"
#include "support/test_names.hpp"

namespace fw::single_instance {
namespace {

using Args = std::vector<std::string>;

TEST(HandoverText, JoinsCwdAndArgumentsWithBarsAndEndsWithNul) {
    using namespace std::string_literals;
    EXPECT_EQ(build_handover_text("/home/u", {"/usr/bin/zorvi", "zorvi://open?path=/app"}),
              "/home/u|/usr/bin/zorvi|zorvi://open?path=/app\0"s);
    // An empty folder still leaves the leading bar, so the parser's first field is empty and the
    // arguments keep their places.
    EXPECT_EQ(build_handover_text("", {"/usr/bin/zorvi"}), "|/usr/bin/zorvi\0"s);
}

struct ParseCase {
    const char *name;
    std::string data;
    std::string cwd;
    Args args;
};

class HandoverParse : public testing::TestWithParam<ParseCase> {};

TEST_P(HandoverParse, SplitsAtEveryBar) {
    const auto &c = GetParam();
    auto handover = parse_handover_text(c.data);
    EXPECT_EQ(handover.cwd, c.cwd);
    EXPECT_EQ(handover.args, c.args);
}

using namespace std::string_literals;

// Bars are not escaped, so a bar inside an argument starts a new one. Text without any NUL is read
// to its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandoverParse,
    testing::Values(
        ParseCase{"plain", "/w|/bin/z\0"s, "/w", {"/bin/z"}},
        ParseCase{"link",
                  "/w|/bin/z|zorvi://open?path=/app/x\0"s,
                  "/w",
                  {"/bin/z", "zorvi://open?path=/app/x"}},
        ParseCase{"bar_inside_argument_splits",
                  "/w|/bin/z|zorvi://open?path=/a|b\0"s,
                  "/w",
                  {"/bin/z", "zorvi://open?path=/a", "b"}},
        ParseCase{"empty_arguments_kept", "/w|/bin/z||x|\0"s, "/w", {"/bin/z", "", "x", ""}},
        ParseCase{"missing_cwd", "|/bin/z\0"s, "", {"/bin/z"}},
        ParseCase{"empty_text", "\0"s, "", {}},
        ParseCase{"invalid_utf8",
                  "/w\xff|/bin/z|a\xc3\0"s,
                  "/w\xef\xbf\xbd",
                  {"/bin/z", "a\xef\xbf\xbd"}},
        ParseCase{"stops_at_first_nul", "/w|/bin/z\0|hidden\0"s, "/w", {"/bin/z"}},
        ParseCase{"no_nul_reads_what_was_received", "/w|/bin/z|tail"s, "/w", {"/bin/z", "tail"}}),
    zorvi::testing::name_from_member(&ParseCase::name));

// The round trip holds because no argument here contains a bar or a NUL; empty and non-ASCII
// arguments come back unchanged.
TEST(HandoverText, RoundTripsThroughBuildAndParse) {
    Args args{"/usr/bin/zorvi", "", "ünïcødé", "--flag=1"};
    auto handover = parse_handover_text(build_handover_text("/tmp/dïr", args));
    EXPECT_EQ(handover.cwd, "/tmp/dïr");
    EXPECT_EQ(handover.args, args);
}

} // namespace
} // namespace fw::single_instance
