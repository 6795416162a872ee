// The name a download is saved under: the suggestion cleaned, numbered past names already taken,
// and shortened to the file system's limit with its extension kept.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/download_name.hpp"
#include "support/test_names.hpp"

namespace {

using namespace std::string_literals;

// One proposal case: its display name, the suggested name, the byte limit, the names reported as
// taken, and the expected result.
struct NameCase {
    const char *what;
    std::string suggested;
    std::size_t limit;
    std::set<std::string> taken;
    // Nullopt would mean no name can be proposed.
    std::optional<std::string> expected;
};

class DownloadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadName, IsProposed) {
    const auto &c = GetParam();
    // The callback is the only way the function learns which names exist, so the taken set stands
    // in for the directory.
    auto name = fw::propose_download_name(
        c.suggested, c.limit, [&](std::string_view n) { return c.taken.contains(std::string(n)); });
    EXPECT_EQ(name, c.expected);
    // Every proposal must fit the limit in bytes, including its " (n)" suffix.
    if (name) {
        EXPECT_LE(name->size(), c.limit);
    }
}

const std::string long_stem(300, 'x');
// Used to check that shortening counts bytes but never splits a UTF-8 sequence.
const std::string e_acute = "\xC3\xA9"; // two bytes

// Worked limits. With 255 bytes and ".txt" kept, the stem gets 251 bytes, or 247 once " (1)" is
// added. With limit 8, "a"+é+é+".txt" is 9 bytes; the stem budget of 4 would end inside the second
// é, so it drops to "a"+é, giving 7 bytes. An extension of 301 bytes cannot be kept, so the whole
// name is cut as if it had no extension ("a." plus 253 x), and the number then goes at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadName,
    ::testing::Values(
        NameCase{"plain", "report.pdf", 255, {}, "report.pdf"},
        NameCase{"only the last component", "../../etc/passwd", 255, {}, "passwd"},
        NameCase{"empty", "", 255, {}, "download"},
        NameCase{"a folder", "dir/", 255, {}, "download"},
        NameCase{"dot", ".", 255, {}, "download"}, NameCase{"dot dot", "a/..", 255, {}, "download"},
        NameCase{"taken once", "a.txt", 255, {"a.txt"}, "a (1).txt"},
        NameCase{"taken twice", "a.txt", 255, {"a.txt", "a (1).txt"}, "a (2).txt"},
        NameCase{"no extension", "README", 255, {"README"}, "README (1)"},
        NameCase{"a leading dot is no extension", ".profile", 255, {".profile"}, ".profile (1)"},
        NameCase{"only the last extension moves", "a.tar.gz", 255, {"a.tar.gz"}, "a.tar (1).gz"},
        NameCase{"long name kept to the limit",
                 long_stem + ".txt",
                 255,
                 {},
                 std::string(251, 'x') + ".txt"},
        NameCase{"long name numbered",
                 long_stem + ".txt",
                 255,
                 {std::string(251, 'x') + ".txt"},
                 std::string(247, 'x') + " (1).txt"},
        NameCase{"long name without extension", long_stem, 255, {}, std::string(255, 'x')},
        NameCase{"no cut inside a character",
                 "a" + e_acute + e_acute + ".txt",
                 8,
                 {},
                 "a" + e_acute + ".txt"},
        NameCase{"an extension too long to keep",
                 "a." + long_stem,
                 255,
                 {},
                 "a." + std::string(253, 'x')},
        NameCase{"an extension too long, numbered",
                 "a." + long_stem,
                 255,
                 {"a." + std::string(253, 'x')},
                 "a." + std::string(249, 'x') + " (1)"}),
    zorvi::testing::name_from_member(&NameCase::what));

TEST(DownloadNameLimit, EveryNumberTakenProposesNothing) {
    int asked = 0;
    // Every name is reported taken, so the function tries the plain name and then every numbered
    // form before giving up.
    auto name = fw::propose_download_name("a.txt", 255, [&](std::string_view) {
        ++asked;
        return true;
    });
    EXPECT_EQ(name, std::nullopt);
    // The call count shows the plain name is tried once and then each of the
    // download_name_attempts numbered forms.
    EXPECT_EQ(asked, 1 + fw::download_name_attempts); // "a.txt", then "a (1).txt" to "a (9999).txt"

    auto free_last = fw::propose_download_name(
        "a.txt", 255, [&](std::string_view n) { return n != "a (9999).txt"; });
    EXPECT_EQ(free_last, "a (9999).txt");
}

} // namespace
