#include <random>

#include <gtest/gtest.h>

#include "plugins/updater/base64.hpp"
#include "support/test_names.hpp"

namespace {

using fw::updater::base64_decode;
using fw::updater::base64_encode;

struct decode_case {
    const char *input;
    const char *expected; // decoded text, or the error message when `ok` is false
    bool ok;
};

class Base64Decode : public testing::TestWithParam<decode_case> {};

TEST_P(Base64Decode, DecodesOrNamesTheFault) {
    const auto &c = GetParam();
    auto r = base64_decode(c.input);
    if (c.ok) {
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(std::string(r->begin(), r->end()), c.expected);
    } else {
        ASSERT_FALSE(r) << "decoded a text that must be refused";
        EXPECT_EQ(r.error().text(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    testing::Values(
        decode_case{"", "", true}, decode_case{"Zm9v", "foo", true},
        decode_case{"Zm9vYg==", "foob", true}, decode_case{"Zm9vYmE=", "fooba", true},
        // Length: one symbol too many can never be valid; missing padding is a padding fault.
        decode_case{"Zm9vY", "Invalid input length: 5", false},
        decode_case{"Z", "Invalid input length: 1", false},
        decode_case{"Zm9vYg", "Invalid padding", false},
        decode_case{"Zg=", "Invalid padding", false},
        // Symbols outside the alphabet, named by byte value and offset.
        decode_case{"Zm$v", "Invalid symbol 36, offset 2.", false},
        decode_case{"Zm9v\n", "Invalid symbol 10, offset 4.", false},
        decode_case{"Zm9vYg==\n", "Invalid symbol 10, offset 8.", false},
        decode_case{"!m9v\n", "Invalid symbol 10, offset 4.", false},
        decode_case{"Zm9v\xc3\xa9", "Invalid symbol 195, offset 4.", false},
        decode_case{"Zm9v-_==", "Invalid symbol 45, offset 4.", false},
        // Padding in the wrong place is reported as an invalid "=" (61).
        decode_case{"Zm=v", "Invalid symbol 61, offset 2.", false},
        decode_case{"Z===", "Invalid symbol 61, offset 1.", false},
        decode_case{"====", "Invalid symbol 61, offset 0.", false},
        decode_case{"Zm9v=", "Invalid symbol 61, offset 4.", false},
        decode_case{"Zg==Zg==", "Invalid symbol 61, offset 2.", false},
        decode_case{"Zg===", "Invalid symbol 61, offset 2.", false},
        // Non-zero bits after the last full byte make a second spelling: refused.
        decode_case{"Zm9vYh==", "Invalid last symbol 104, offset 5.", false},
        decode_case{"Zm9vYmF=", "Invalid last symbol 70, offset 6.", false},
        decode_case{"/x==", "Invalid last symbol 120, offset 1.", false}),
    zorvi::testing::name_from_member(&decode_case::input, /*numbered=*/true));

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::mt19937 rng(7);
    for (std::size_t len = 0; len < 200; ++len) {
        std::vector<std::uint8_t> bytes(len);
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng());
        auto text = base64_encode(bytes.data(), bytes.size());
        auto back = base64_decode(text);
        ASSERT_TRUE(back) << text << ": " << back.error().text();
        EXPECT_EQ(*back, bytes);
    }
}

} // namespace
