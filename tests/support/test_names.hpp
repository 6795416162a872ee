#pragma once
// Readable names for the cases of parameterised tests: without a name generator GoogleTest names
// each case by its index and prints the parameter as raw bytes, so a failing case cannot be told.
#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zorvi::testing {

/// `text` as a test name: letters and digits kept, every other run of characters one "_". An
/// empty result becomes "case".
inline std::string test_name(std::string_view text) {
    std::string name;
    bool gap = false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            if (gap && !name.empty()) name += '_';
            name += static_cast<char>(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name.empty() ? "case" : name;
}

/// A name generator for INSTANTIATE_TEST_SUITE_P that names each case after one of its text
/// members. GoogleTest refuses to run a suite in which two cases get the same name; where a member
/// is no description but the case's input (whose punctuation is lost), `numbered` puts the case's
/// index in front.
template <class Case, class Text> auto name_from_member(Text Case::*member, bool numbered = false) {
    return [member, numbered](const ::testing::TestParamInfo<Case> &info) {
        const std::string name = test_name(std::string_view(info.param.*member));
        return numbered ? std::to_string(info.index) + "_" + name : name;
    };
}

} // namespace zorvi::testing
