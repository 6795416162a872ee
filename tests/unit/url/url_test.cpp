// Focused parser cases beyond the conformance data: hosts in every form, bad bytes, origins and
// form data.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system_idna.hpp"
#include "url/url.hpp"

namespace {

using fw::url::parse;

// One parse case: the input, and the href it must serialize to, or a null href when parsing has to
// fail.
struct HrefCase {
    const char *input;
    const char *href; // nullptr: must fail
};

// Parses each input against `base`, or as an absolute URL when `base` is null. Each row ends one
// of three ways: an expected failure, an unexpected failure that reports the parser's error text,
// or an href comparison.
void check_table(const std::vector<HrefCase> &cases, const fw::url::Url *base = nullptr) {
    for (const auto &c : cases) {
        auto u = parse(c.input, base);
        if (!c.href) {
            // The streamed message is built only when the expectation fails, and that happens only
            // when `u` holds a URL. So `u->href()` is never reached on an error result.
            EXPECT_FALSE(u.has_value()) << c.input << " gave " << u->href();
        } else if (!u) {
            // `ADD_FAILURE` records the failure and keeps looping, so one run reports every bad
            // row in the table.
            ADD_FAILURE() << c.input << " failed: " << u.error().text();
        } else {
            EXPECT_EQ(u->href(), c.href) << c.input;
        }
    }
}

// A host whose last dot-separated part is a number is read as IPv4. Each part may be decimal,
// octal with a leading 0, or hex with 0x, and the last part fills all remaining bytes. For
// example, "0x7f.1" gives 127, then 1 spread over three bytes, so 127.0.0.1. Likewise 2130706433 =
// 127·2^24 + 1. The value 4294967296 = 2^32 no longer fits and fails, as do a part over 255, five
// parts, an empty part and "09" read as octal.
TEST(UrlHost, Ipv4InEveryNumberForm) {
    check_table({
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0x7F000001/", "http://127.0.0.1/"},
        {"http://127.1./", "http://127.0.0.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://255.255.255.255/", "http://255.255.255.255/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://4294967296/", nullptr},
        {"http://99999999999999999999999/", nullptr},
        {"http://256.0.0.1/", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://1.2.3.09/", nullptr},
        {"http://1..2/", nullptr},
        {"http://0xg.1/", nullptr},                 // ends in a number: must be IPv4
        {"http://1.2.3.0xg/", "http://1.2.3.0xg/"}, // last part not a number: a domain
        {"http://%30x7f.1/", "http://127.0.0.1/"},
        {"http://１２７.0.0.1/", "http://127.0.0.1/"},
        {"foo://127.0.0.01/", "foo://127.0.0.01/"}, // opaque host: kept as written
    });
}

TEST(UrlHost, Ipv6CompressionAndEmbeddedIpv4) {
    check_table({
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[1:0:0:0:2:0:0:3]/", "http://[1::2:0:0:3]/"},
        {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        {"http://[ABCD::]:8080/", "http://[abcd::]:8080/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[1::2::3]/", nullptr},
        {"http://[:1]/", nullptr},
        {"http://[1:]/", nullptr},
        {"http://[::1.2.3]/", nullptr},
        {"http://[::1.2.3.04]/", nullptr},
        {"http://[::256.0.0.1]/", nullptr},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
        {"http://[::1/", nullptr},
        {"http://[12345::]/", nullptr},
        {"foo://[::1]/", "foo://[::1]/"},
    });
}

// Domains are lowercased and turned into A-labels, and a trailing dot is kept. Forbidden code
// points fail even when they arrive percent-encoded, and a special scheme needs a non-empty host.
// Where `system_idna2003` is set, some rows expect the other result. The non-special "foo" scheme
// keeps an opaque host as written, percent-encoding only non-ASCII.
TEST(UrlHost, DomainsAndIdna) {
    check_table({
        {"http://EXAMPLE.com./", "http://example.com./"},
        {"http://Bücher.de/", "http://xn--bcher-kva.de/"},
        // non-transitional processing
        {"http://faß.de/", system_idna2003 ? nullptr : "http://xn--fa-hia.de/"},
        {"http://☃.net/", "http://xn--n3h.net/"}, // valid in UTS #46 though not in IDNA2008
        {"http://ＧＯ.com/", "http://go.com/"},   // full-width letters map to ASCII
        {"http://a。b．c/", "http://a.b.c/"},     // ideographic and full-width full stops
        {"http://xn--bcher-kva.de/", "http://xn--bcher-kva.de/"},
        {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
        {"http://xn--a.com/", nullptr},
        {"http://a b/", nullptr},
        {"http://a%20b/", nullptr},
        {"http://a<b/", nullptr},
        {"http://a%00b/", nullptr},
        {"http://%zz/", nullptr},
        {"http://\xEF\xBF\xBD/", nullptr},
        {"http://\xFF/", nullptr}, // invalid UTF-8 reads as U+FFFD, which is disallowed
        {"http:///", nullptr},
        {"http://user@/", nullptr},
        {"http://:80/", nullptr},
        {"foo://a b/", nullptr},
        {"foo://ex%41mple/", "foo://ex%41mple/"},
        {"foo://ÿ/", "foo://%C3%BF/"},
    });
}

// A-labels are decoded and checked the way UTS #46 checks Unicode labels, so every href the
// parser writes parses back to itself (fuzzer findings included).
TEST(UrlHost, ALabelsFollowTheUnicodeRules) {
    // Every row that succeeds must already be in the form the parser writes. The output href would
    // parse back to itself, so each accepted row is a fixed point of parse-then-serialize.
    check_table({
        {"https://xn--'-7sb./", "https://xn--'-7sb./"}, // U+0430 U+0027: refused by IDNA2008
        {"https://xn--'-7SB/", "https://xn--'-7sb/"},
        {"https://xn--ls8h/", "https://xn--ls8h/"},         // emoji
        {"https://xn--abc-/", "https://xn--abc-/"},         // decodes to ASCII, as browsers keep
        {"https://xn--xn--abc-/", "https://xn--xn--abc-/"}, // decodes to "xn--abc"
        {"https://\xEF\xBD\x98\xEF\xBD\x8E--n3h/", "https://xn--n3h/"}, // full-width "xn--"
        {"https://\xEF\xBD\x98\xEF\xBD\x8E--'-7sb/", "https://xn--'-7sb/"},
        {"https://-\xC3\xA9/", "https://xn----bga/"}, // no hyphen rules: CheckHyphens is off
        {"https://ab--\xC3\xA9/", "https://xn--ab---epa/"},
        {"https://\xEF\xBC\x8D\xC3\xA9/", "https://xn----bga/"},     // U+FF0D maps to "-"
        {"https://a\xEF\xBC\x8B-\xC3\xA9/", "https://xn--a+--dma/"}, // U+FF0B maps to "+"
        {"https://xn----9ba/", "https://xn----9ba/"},
        {"https://xn--ab---epa/", "https://xn--ab---epa/"},
        {"https://-\xE2\x93\x8D+/", "https://-x+/"},          // maps to ASCII: no IDNA checks
        {"https://xn--_\xC2\xADxn--/", "https://xn--_xn--/"}, // U+00AD is dropped by the mapping
        {"https://a.\xC2\xAD.b/", "https://a..b/"},
        {"https://xn---21lzkf/", "https://xn---21lzkf/"}, // delimiter before no basic code points
        {"https://xn--/", nullptr},
        {"https://xn---abc/", nullptr},                 // decodes to C1 controls
        {"https://xn--a/", nullptr},                    // decodes to U+0080
        {"https://xn--99999999999/", nullptr},          // beyond U+10FFFF
        {"https://xn--zzzzzzzzzzzzzzzzzzzz/", nullptr}, // overflow
        {"https://xn--1ug/", nullptr},                  // lone U+200D fails CheckJoiners
        // U+064A then "a" fails CheckBidi
        {"https://xn--a-yoc/", system_idna2003 ? "https://xn--a-yoc/" : nullptr},
        {"https://xn--dca/", nullptr},      // U+00C9 is not in mapped form
        {"https://xn--9ca7331k/", nullptr}, // nor is U+FF41
        {"https://xn--\xC3\xA9"
         "bc/",
         nullptr}, // non-ASCII in an A-label
        {"https://\xEF\xBD\x98\xEF\xBD\x8E--abc/", nullptr},
        {"https://a.b.c.xn--pokxncvks/", nullptr},
    });
    // The same round-trip rule for inputs that only a base can resolve. Each scheme-relative input
    // is parsed against an https base, then its href is parsed again with no base and must come
    // back unchanged.
    for (const char *input : {"//\xD0\xB0'.", "//-\xC3\xA9.x", "//\xF0\x9F\x98\x80-.",
                              "//a\xEF\xBC\x8D\xEF\xBC\x8D\xC3\xA9"}) {
        auto base = parse("https://x/");
        auto u = parse(input, &*base);
        ASSERT_TRUE(u) << input;
        auto again = parse(u->href());
        ASSERT_TRUE(again) << u->href();
        EXPECT_EQ(again->href(), u->href());
    }
}

// A scheme's default port is dropped from the href. "0080" reads as the number 80, so it is
// dropped too. Ports run from 0 to 65535, and anything past that or non-numeric fails. An empty
// port after ':' means no port. "foo" has no default, so its 80 stays.
TEST(UrlPorts, DefaultElisionAndRange) {
    check_table({
        {"http://h:80/", "http://h/"},
        {"https://h:443/", "https://h/"},
        {"ws://h:80/", "ws://h/"},
        {"wss://h:443/", "wss://h/"},
        {"ftp://h:21/", "ftp://h/"},
        {"http://h:443/", "http://h:443/"},
        {"http://h:0080/", "http://h/"},
        {"http://h:65535/", "http://h:65535/"},
        {"http://h:65536/", nullptr},
        {"http://h:99999999999999999999/", nullptr},
        {"http://h:8a/", nullptr},
        {"http://h:/", "http://h/"},
        {"foo://h:80/", "foo://h:80/"},
    });
    // `port()` holds a number only when the port is not the default. `host()` includes the port
    // and `hostname()` does not.
    auto u = parse("https://h:8443/x");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->host(), "h:8443");
    EXPECT_EQ(u->hostname(), "h");
    // 443 is https's default, so after elision `port()` is an empty optional.
    EXPECT_FALSE(parse("https://h:443/")->port().has_value());
}

// "." and "..", including the percent-encoded forms "%2e", are dot segments. A backslash counts as
// a slash only for special schemes. Invalid UTF-8 becomes one U+FFFD per bad run and is then
// percent-encoded. Leading and trailing spaces and C0 controls are trimmed, and tab, CR and LF are
// removed anywhere in the input.
TEST(UrlPaths, DotSegmentsBackslashesAndEncoding) {
    check_table({
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        {"http://h/a/.%2E/../..", "http://h/"},
        {"http://h\\a\\..\\b", "http://h/b"},
        {"foo://h/a\\..\\b", "foo://h/a\\..\\b"},
        {"http://h/a b\"<>`{}^|", "http://h/a%20b%22%3C%3E%60%7B%7D%5E|"},
        {"http://h/é", "http://h/%C3%A9"},
        {"http://h/\xC3", "http://h/%EF%BF%BD"},
        {"http://h/\xE2\x82", "http://h/%EF%BF%BD"},
        {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"}, // surrogate bytes
        {"http://h/\xF0\x9F\x98\x80", "http://h/%F0%9F%98%80"},
        {" \t http://h/a\tb\nc\r \x01", "http://h/abc"},
        {"web+x:/.//p", "web+x:/.//p"},
        {"web+x://h/..//p", "web+x://h//p"},
        {"file:///C:/a/../../..", "file:///C:/"},
        {"file://localhost/x", "file:///x"},
        {"mailto:a b?c d#e f", "mailto:a b?c%20d#e%20f"},
    });
    // The length 12 keeps the embedded NUL, which a C-string constructor would stop at. The NUL is
    // percent-encoded as %00.
    std::string nul("http://h/a\0b", 12);
    EXPECT_EQ(parse(nul)->href(), "http://h/a%00b");
}

// 100000 repeats of "../a/" must finish and resolve. Each ".." removes the "a" before it, and ".."
// at the root stays at the root, so the path ends as "/a/". A 100000-letter host is accepted and
// 100000 colons inside brackets are refused.
TEST(UrlPaths, HugeInputsDoNotCrash) {
    std::string deep = "http://h/";
    for (int i = 0; i < 100000; ++i)
        deep += "../a/";
    auto u = parse(deep);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->pathname(), "/a/");
    std::string host = "http://" + std::string(100000, 'a') + "/";
    EXPECT_TRUE(parse(host));
    std::string ipv6 = "http://[" + std::string(100000, ':') + "]/";
    EXPECT_FALSE(parse(ipv6));
}

// Against this base, an empty input keeps everything but the fragment. "//other" replaces the
// whole authority, credentials and port included. "https:d" has the base's own special scheme, so
// it resolves like the relative path "d". "http:d" has a different special scheme, so "d" becomes
// its host.
TEST(UrlBase, ResolutionAgainstBases) {
    auto base = parse("https://u:p@h:8443/a/b/c?q#f");
    ASSERT_TRUE(base);
    check_table(
        {
            {"", "https://u:p@h:8443/a/b/c?q"},
            {"#g", "https://u:p@h:8443/a/b/c?q#g"},
            {"?z", "https://u:p@h:8443/a/b/c?z"},
            {"d", "https://u:p@h:8443/a/b/d"},
            {"../d", "https://u:p@h:8443/a/d"},
            {"/d?x", "https://u:p@h:8443/d?x"},
            {"\\d", "https://u:p@h:8443/d"},
            {"//other/x", "https://other/x"},
            {"https:d", "https://u:p@h:8443/a/b/d"},
            {"http:d", "http://d/"},
            {"mailto:x", "mailto:x"},
        },
        &*base);
    // A base with an opaque path can take only a fragment-only input; a relative path against it
    // fails.
    auto opaque = parse("mailto:a@b");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(parse("x", &*opaque));
    EXPECT_EQ(parse("#y", &*opaque)->href(), "mailto:a@b#y");
}

// Every failure carries a non-empty reason, and the no-base case has its exact text pinned here.
TEST(UrlErrors, FailuresCarryAReason) {
    for (const char *input : {"", "x", "http://", "http://[::1", "http://h:99999", "http://a b"}) {
        auto u = parse(input);
        ASSERT_FALSE(u) << input;
        EXPECT_FALSE(u.error().text().empty()) << input;
    }
    EXPECT_EQ(parse("x").error().text(), "relative URL without a base");
}

// The scheme is lowercased and `protocol()` adds ':'. The username keeps "%65" as written.
// Everything after the first ':' in the userinfo is the password, so its second ':' is encoded as
// %3A. `host_text()` leaves out the port.
TEST(UrlGetters, ApiShapes) {
    auto u = parse("HTTPS://us%65r:pa:ss@EXAMPLE.com:8080/p/a?q=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->protocol(), "https:");
    EXPECT_EQ(u->username(), "us%65r");
    EXPECT_EQ(u->password(), "pa%3Ass");
    EXPECT_EQ(u->host_text(), "example.com");
    EXPECT_EQ(u->pathname(), "/p/a");
    EXPECT_EQ(u->search(), "?q=1");
    EXPECT_EQ(u->query(), "q=1");
    EXPECT_EQ(u->hash(), "#frag");
    EXPECT_FALSE(u->has_opaque_path());

    // "?#" gives a present but empty query and fragment. `search()` and `hash()` return "" for
    // both empty and absent parts. `query()` and `fragment()` are optionals that tell the two
    // apart, as the next URL shows.
    auto empty = parse("http://h/?#");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->hash(), "");
    EXPECT_EQ(empty->href(), "http://h/?#");
    auto none = parse("http://h/");
    EXPECT_FALSE(none->query().has_value());
    EXPECT_FALSE(none->fragment().has_value());

    auto mail = parse("mailto:someone@example.com");
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_FALSE(mail->has_host());
    EXPECT_EQ(mail->pathname(), "someone@example.com");
}

// http, https, ws, wss and ftp give tuple origins with the default port dropped. A blob: URL takes
// the origin of the URL inside it, and only when that inner URL is http or https. Every other case
// serializes as "null".
TEST(UrlOrigin, TuplesBlobAndOpaque) {
    struct Case {
        const char *input;
        const char *origin;
    } cases[] = {
        {"https://h:443/x", "https://h"},
        {"http://h:8080/x", "http://h:8080"},
        {"ws://h/", "ws://h"},
        {"wss://h/", "wss://h"},
        {"ftp://h/", "ftp://h"},
        {"blob:https://h:8443/uuid", "https://h:8443"},
        {"blob:ftp://h/x", "null"},
        {"blob:blob:https://h/x", "null"},
        {"blob:not a url", "null"},
        {"file:///x", "null"},
        {"about:blank", "null"},
        {"data:text/plain,x", "null"},
        {"foo://h/", "null"},
    };
    for (const auto &c : cases) {
        auto u = parse(c.input);
        ASSERT_TRUE(u) << c.input;
        EXPECT_EQ(fw::url::origin(*u).ascii_serialization(), c.origin) << c.input;
    }
    auto about = parse("about:blank");
    auto o = fw::url::origin(*about);
    EXPECT_TRUE(o.is_opaque());
    // An opaque origin is not same-origin even with itself.
    EXPECT_FALSE(fw::url::same_origin(o, o));
    auto a = fw::url::origin(*parse("https://h/a"));
    auto b = fw::url::origin(*parse("https://h:443/b?c"));
    // Both resolve to https, h and port 443, because the explicit 443 is the default and is
    // elided.
    EXPECT_TRUE(fw::url::same_origin(a, b));
    EXPECT_FALSE(fw::url::same_origin(a, fw::url::origin(*parse("http://h/"))));
    EXPECT_FALSE(fw::url::same_origin(a, fw::url::origin(*parse("https://h:444/"))));
    // An IPv4 host and a domain that reads the same are different hosts only by kind; here the
    // domain form is parsed to the address, so they agree.
    EXPECT_TRUE(fw::url::same_origin(fw::url::origin(*parse("http://127.1/")),
                                     fw::url::origin(*parse("http://127.0.0.1/"))));
}

// Input is split on '&', and empty pieces are dropped. Each piece splits at its first '='. '+'
// becomes a space before percent-decoding, so "%2B" stays a '+'. Malformed escapes are kept
// literally, and decoded bytes that are not UTF-8 become U+FFFD.
TEST(UrlForm, UrlencodedParsing) {
    using P = fw::url::Pairs;
    struct Case {
        const char *input;
        P pairs;
    } cases[] = {
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"a+b=c%20d", {{"a b", "c d"}}},
        {"&&a&", {{"a", ""}}},
        {"a==b", {{"a", "=b"}}},
        {"=x", {{"", "x"}}},
        {"a=%zz%4", {{"a", "%zz%4"}}},
        {"%2B=%2b", {{"+", "+"}}},
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
        {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fw::url::form_urlencoded_parse(c.input), c.pairs) << c.input;
    // `query_pairs` applies the same parsing to the URL's query only; the fragment's "x=y" is not
    // included. A URL without a query gives an empty list.
    auto u = parse("zorvi://open?path=/app/a+b&path=2#x=y");
    EXPECT_EQ(fw::url::query_pairs(*u), (P{{"path", "/app/a b"}, {"path", "2"}}));
    EXPECT_TRUE(fw::url::query_pairs(*parse("zorvi://open")).empty());
}

} // namespace
