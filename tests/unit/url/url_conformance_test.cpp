// The web-platform-tests URL parsing data, every entry, against the parser and the URL API getters.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "system_idna.hpp"
#include "url/url.hpp"

namespace {

nlohmann::json load_cases() {
    // The directory macro is a string literal joined at compile time with the relative path; an
    // unreadable file leaves the text empty, and json::parse then throws, which fails the test.
    std::ifstream in(ZORVI_SOURCE_DIR "/tests/unit/url/urltestdata.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// The data predates the Standard's change that keeps a space before "?" or "#" in an opaque path
// as "%20"; the current Standard wins.
void apply_current_standard(nlohmann::json &c) {
    const auto &input = c["input"];
    if (input == "non-special:opaque  ?hi") {
        c["href"] = "non-special:opaque %20?hi";
        c["pathname"] = "opaque %20";
    } else if (input == "non-special:opaque  #hi") {
        c["href"] = "non-special:opaque %20#hi";
        c["pathname"] = "opaque %20";
    }
}

// Maps each data key to the matching URL getter and returns its value as a string, so every key is
// compared the same way.
std::string getter(const fw::url::Url &u, const std::string &key) {
    if (key == "href") return u.href();
    if (key == "origin") return fw::url::origin(u).ascii_serialization();
    if (key == "protocol") return std::string(u.protocol());
    if (key == "username") return std::string(u.username());
    if (key == "password") return std::string(u.password());
    if (key == "host") return std::string(u.host());
    if (key == "hostname") return std::string(u.hostname());
    if (key == "port") return std::string(u.port_text());
    if (key == "pathname") return std::string(u.pathname());
    if (key == "search") return std::string(u.search());
    if (key == "hash") return std::string(u.hash());
    return "<unknown key " + key + ">";
}

TEST(UrlConformance, EveryEntryOfTheWebPlatformData) {
    auto cases = load_cases();
    ASSERT_TRUE(cases.is_array() && !cases.empty());
    // Each entry is copied, so apply_current_standard can edit it without changing the loaded
    // array.
    for (auto c : cases) {
        if (!c.is_object()) continue; // comments
        apply_current_standard(c);
        std::string input = c["input"];
        std::string where = "input " + nlohmann::json(input).dump();
        // It starts as an error so that an entry whose base does not parse gets that error as its
        // result; such entries are listed as failures in the data.
        fw::Result<fw::url::Url> base = fw::fail("no base");
        bool has_base = c.contains("base") && !c["base"].is_null();
        if (has_base) {
            where += " base " + c["base"].dump();
            base = fw::url::parse(c["base"].get<std::string>());
        }
        auto url = has_base ? (base ? fw::url::parse(input, &*base) : base) : fw::url::parse(input);
        // On an IDNA2003 platform, inputs holding this byte sequence whose expected host is
        // punycode are expected to be refused instead of parsed.
        if (system_idna2003 && input.find("\xC3\x9F") != std::string::npos &&
            c.value("href", "").find("xn--") != std::string::npos) {
            EXPECT_FALSE(url.has_value()) << where << " gave " << url->href();
            continue;
        }
        if (c.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << where << " gave " << url->href();
            continue;
        }
        // An unexpected parse error is reported and the entry is skipped, so the remaining entries
        // are still checked.
        if (!url) {
            ADD_FAILURE() << where << " failed: " << url.error().text();
            continue;
        }
        // Only the keys that an entry lists are compared; a key that getter does not know returns
        // a text that never matches.
        for (const char *key : {"href", "origin", "protocol", "username", "password", "host",
                                "hostname", "port", "pathname", "search", "hash"}) {
            if (!c.contains(key)) continue;
            EXPECT_EQ(getter(*url, key), c[key].get<std::string>()) << where << " key " << key;
        }
        // The serialisation parses back to itself.
        auto again = fw::url::parse(url->href());
        // If the serialisation does not parse back to the same href, serialising is not a fixed
        // point, and that counts as a failure.
        if (again) {
            EXPECT_EQ(again->href(), url->href()) << where;
        } else {
            ADD_FAILURE() << where << " href does not parse again: " << again.error().text();
        }
    }
}

} // namespace
