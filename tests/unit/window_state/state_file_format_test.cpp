// The state document: byte-exact writing and strict reading.
#include <gtest/gtest.h>

#include "plugins/window_state/state_file.hpp"
#include "support/test_names.hpp"

namespace fw::window_state {
namespace {

// The exact text write_states gives for main_state(): two-space indentation, the ten members in a
// fixed order, one per line, and no newline after the closing brace.
const char *const main_document = "{\n"
                                  "  \"main\": {\n"
                                  "    \"width\": 900,\n"
                                  "    \"height\": 600,\n"
                                  "    \"x\": -12,\n"
                                  "    \"y\": 40,\n"
                                  "    \"prev_x\": 0,\n"
                                  "    \"prev_y\": 7,\n"
                                  "    \"maximized\": false,\n"
                                  "    \"visible\": true,\n"
                                  "    \"decorated\": true,\n"
                                  "    \"fullscreen\": true\n"
                                  "  }\n"
                                  "}";

// Fields not set here keep their defaults, which match the 0, false, true and true in
// main_document.
SavedWindowState main_state() {
    SavedWindowState s;
    s.width = 900;
    s.height = 600;
    s.x = -12;
    s.y = 40;
    s.prev_y = 7;
    s.fullscreen = true;
    return s;
}

TEST(StateFileWriter, WritesTheFourteenLineDocument) {
    const std::string text = write_states({{"main", main_state()}});
    EXPECT_EQ(text, main_document);
    // Fourteen lines with no final newline make 13 newline characters.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
}

// With no entries there are no line breaks either.
TEST(StateFileWriter, EmptyMapIsTwoCharacters) { EXPECT_EQ(write_states({}), "{}"); }

TEST(StateFileWriter, SeparatesLabelsAndEscapesThem) {
    // Each number sits at a limit of its type and each boolean is the opposite of its default, so
    // the round trip below shows none of them is clamped or reset.
    SavedWindowState extreme;
    extreme.width = 4294967295u;
    extreme.x = -2147483647 - 1;
    extreme.prev_y = 2147483647;
    extreme.maximized = true;
    extreme.visible = false;
    extreme.decorated = false;
    const std::string text =
        write_states({{"a\"b\\c\n\t\x01\x1f\x7f\xc3\xa9", {}}, {"main", extreme}});
    EXPECT_EQ(text, "{\n"
                    "  \"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\xc3\xa9\": {\n"
                    "    \"width\": 0,\n"
                    "    \"height\": 0,\n"
                    "    \"x\": 0,\n"
                    "    \"y\": 0,\n"
                    "    \"prev_x\": 0,\n"
                    "    \"prev_y\": 0,\n"
                    "    \"maximized\": false,\n"
                    "    \"visible\": true,\n"
                    "    \"decorated\": true,\n"
                    "    \"fullscreen\": false\n"
                    "  },\n"
                    "  \"main\": {\n"
                    "    \"width\": 4294967295,\n"
                    "    \"height\": 0,\n"
                    "    \"x\": -2147483648,\n"
                    "    \"y\": 0,\n"
                    "    \"prev_x\": 0,\n"
                    "    \"prev_y\": 2147483647,\n"
                    "    \"maximized\": true,\n"
                    "    \"visible\": false,\n"
                    "    \"decorated\": false,\n"
                    "    \"fullscreen\": false\n"
                    "  }\n"
                    "}");
    // Reading the written text back gives the same map, the escaped label included.
    auto back = read_states(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at("main"), extreme);
    EXPECT_TRUE(back->contains("a\"b\\c\n\t\x01\x1f\x7f\xc3\xa9"));
}

TEST(StateFileReader, ReadsWhatTheWriterWrites) {
    // The reader turns the writer's own output back into the same map.
    auto states = read_states(main_document);
    ASSERT_TRUE(states) << states.error().text();
    EXPECT_EQ(*states, (StateMap{{"main", main_state()}}));
}

TEST(StateFileReader, AcceptsAnyOrderOtherMembersAndTheArrayForm) {
    // Members may come in any order, and unknown ones of any type are skipped. "child" uses the
    // array form: ten values in the writer's member order, namely width, height, x, y, prev_x,
    // prev_y, maximized, visible, decorated and fullscreen.
    auto states = read_states(R"( {
        "main": {"fullscreen": true, "prev_y": 7, "visible": true, "extra": {"a": [1, {"x": 2}]},
                 "decorated": true, "maximized": false, "prev_x": 0, "y": 40, "x": -12,
                 "note": "x", "height": 600, "width": 900, "other": [[]], "again": null},
        "child": [900, 600, -12, 40, 0, 7, false, true, true, true]
    }
    )");
    ASSERT_TRUE(states) << states.error().text();
    EXPECT_EQ(states->at("main"), main_state());
    EXPECT_EQ(states->at("child"), main_state());
}

TEST(StateFileReader, LabelGivenTwiceKeepsTheLast) {
    // A repeated label replaces the earlier entry, while a repeated member inside one state
    // rejects the whole document, as a case below shows.
    auto states = read_states(R"({"main": [1, 1, 1, 1, 1, 1, true, true, true, true],
                                  "main": [2, 3, 4, 5, 6, 7, false, false, false, false]})");
    ASSERT_TRUE(states);
    // Every field comes from the second array.
    EXPECT_EQ(states->at("main"), (SavedWindowState{2, 3, 4, 5, 6, 7, false, false, false, false}));
}

TEST(StateFileReader, EmptyObjectIsNoStates) {
    // Whitespace around the object is allowed.
    auto states = read_states(" {} \n");
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->empty());
}

TEST(StateFileReader, AcceptsTheRangeLimits) {
    // Each integer limit is accepted, and -0 reads as 0.
    auto states = read_states(
        R"({"w": [4294967295, 0, -2147483648, 2147483647, -0, 0, false, true, true, false]})");
    ASSERT_TRUE(states) << states.error().text();
    const auto &s = states->at("w");
    EXPECT_EQ(s.width, 4294967295u);
    EXPECT_EQ(s.x, -2147483647 - 1);
    EXPECT_EQ(s.y, 2147483647);
}

struct BadDocument {
    // Both the failure message and the generated test name come from what.
    const char *what;
    const char *text;
};

class StateFileReaderRejects : public ::testing::TestWithParam<BadDocument> {};

TEST_P(StateFileReaderRejects, TheWholeDocument) {
    // One fault anywhere rejects the whole document, not just the entry that holds it.
    auto states = read_states(GetParam().text);
    EXPECT_FALSE(states) << GetParam().what;
}

// Builds a complete state object with the four arguments pasted in as raw text, so a case can put
// any token where a number belongs.
#define STATE(w, h, x, y)                                                                          \
    "{\"width\": " w ", \"height\": " h ", \"x\": " x ", \"y\": " y                                \
    ", \"prev_x\": 0, \"prev_y\": 0, \"maximized\": false, \"visible\": true, "                    \
    "\"decorated\": true, \"fullscreen\": false}"

// The range cases sit just past the limits accepted above: 4294967296 is 2^32, 2147483648 is one
// above the signed 32-bit maximum, and -2147483649 is one below its minimum. A whole number in
// exponent form (1e3) is refused too, and in "number as boolean" the seventh value is 0 where a
// boolean belongs.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileReaderRejects,
    ::testing::Values(
        BadDocument{"empty text", ""}, BadDocument{"syntax error", "{\"main\": {"},
        BadDocument{"trailing comma", "{\"main\": " STATE("1", "1", "0", "0") ",}"},
        BadDocument{"text after the brace", "{\"main\": " STATE("1", "1", "0", "0") "} x"},
        BadDocument{"second document", "{} {}"}, BadDocument{"byte-order mark", "\xEF\xBB\xBF{}"},
        BadDocument{"comment", "{} // note"}, BadDocument{"not an object", "[]"},
        BadDocument{"a number", "5"},
        BadDocument{"missing member",
                    "{\"main\": {\"width\": 1, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0,"
                    " \"prev_y\": 0, \"maximized\": false, \"visible\": true,"
                    " \"decorated\": true}}"},
        BadDocument{"member given twice",
                    "{\"main\": {\"width\": 1, \"width\": 1, \"height\": 1, \"x\": 0, \"y\": 0,"
                    " \"prev_x\": 0, \"prev_y\": 0, \"maximized\": false, \"visible\": true,"
                    " \"decorated\": true, \"fullscreen\": false}}"},
        BadDocument{"negative width", "{\"main\": " STATE("-1", "1", "0", "0") "}"},
        BadDocument{"width past 32 bits", "{\"main\": " STATE("4294967296", "1", "0", "0") "}"},
        BadDocument{"x past 32 bits", "{\"main\": " STATE("1", "1", "2147483648", "0") "}"},
        BadDocument{"y below 32 bits", "{\"main\": " STATE("1", "1", "0", "-2147483649") "}"},
        BadDocument{"huge number", "{\"main\": " STATE("1", "1", "0", "1e400") "}"},
        BadDocument{"fraction", "{\"main\": " STATE("1.5", "1", "0", "0") "}"},
        BadDocument{"exponent", "{\"main\": " STATE("1e3", "1", "0", "0") "}"},
        BadDocument{"number as text", "{\"main\": " STATE("\"1\"", "1", "0", "0") "}"},
        BadDocument{"boolean as number", "{\"main\": " STATE("true", "1", "0", "0") "}"},
        BadDocument{"null as number", "{\"main\": " STATE("null", "1", "0", "0") "}"},
        BadDocument{"number as boolean", "{\"main\": [1, 1, 0, 0, 0, 0, 0, true, true, false]}"},
        BadDocument{"nine values", "{\"main\": [1, 1, 0, 0, 0, 0, false, true, true]}"},
        BadDocument{"eleven values", "{\"main\": [1, 1, 0, 0, 0, 0, false, true, true, false, 1]}"},
        BadDocument{"nested array value",
                    "{\"main\": [[1], 1, 0, 0, 0, 0, false, true, true, false]}"},
        BadDocument{"object as member value", "{\"main\": " STATE("{}", "1", "0", "0") "}"},
        BadDocument{"state is text", "{\"main\": \"big\"}"},
        BadDocument{"state is null", "{\"main\": null}"},
        BadDocument{
            "one bad state among good ones",
            "{\"a\": " STATE("1", "1", "0", "0") ", \"b\": " STATE("1", "-1", "0", "0") "}"},
        BadDocument{"invalid UTF-8 in a label", "{\"\xff\": " STATE("1", "1", "0", "0") "}"}),
    zorvi::testing::name_from_member(&BadDocument::what));

} // namespace
} // namespace fw::window_state
