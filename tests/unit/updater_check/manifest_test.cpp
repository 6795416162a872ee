/*
 * Tests the update manifest reader, the RFC 3339 date check and the updater settings reader. The
 * helper read runs parse_manifest_document and then read_manifest, so each manifest case passes
 * through both the JSON stage and the field stage and yields a single Result. The refusal table
 * pins the exact error text. Other tests cover what is accepted, how a platform entry is chosen,
 * the nesting limit, how platform keys are ordered, date syntax, and settings defaults and type
 * errors.
 */
#include <gtest/gtest.h>

#include "plugins/updater/manifest.hpp"
#include "plugins/updater/rfc3339.hpp"
#include "plugins/updater/settings.hpp"

namespace {

using namespace fw::updater;

// A JSON failure is turned into a "not JSON: " message. No refusal case expects that prefix, so
// every text in the table is valid JSON that read_manifest itself refuses.
fw::Result<ReleaseManifest> read(std::string_view text) {
    auto doc = parse_manifest_document(text);
    if (!doc) return fw::fail("not JSON: " + doc.error().text());
    return read_manifest(*doc);
}

// One refused manifest text paired with the message it must produce.
struct Refused {
    const char *json;
    const char *message; // exact, or a prefix when it ends with "..."
};

// The cases show that "name" counts as the same field as "version". A "version" followed by a
// "name", or two "name" keys, both report a duplicate `version`. Top-level url and signature left
// out without "platforms" give the "not set on the updater response" message, and a null signature
// counts as not set. The same fields left out inside a platform entry give "missing field"
// instead.
TEST(Manifest, RefusesWithTheLoggedReason) {
    const Refused cases[] = {
        {R"({"url":"https://a/p","signature":"s"})", "missing field `version`"},
        {R"({"version":"1.0.0","version":"1.0.1","url":"https://a/p","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":"1.0.0","name":"1.0.0","url":"https://a/p","signature":"s"})",
         "duplicate field `version`"},
        {R"({"name":"1.0.0","name":"1.0.0","url":"https://a/p","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":"1.0.0","url":"https://a/p","url":"https://a/q","signature":"s"})",
         "duplicate field `url`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/p",
            "signature":"s","signature":"t"}}})",
         "duplicate field `signature`"},
        {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"https://a/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"https://a/p","signature":null})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "missing field `url`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/p"}}})",
         "missing field `signature`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"p.exe","signature":"s"}}})",
         "invalid value for `url`: ..."},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://a/p"}})",
         "invalid type: string \"https://a/p\", expected a platform entry object"},
        {R"({"version":"1.0.0","platforms":[]})",
         "invalid type: sequence, expected a map of platform entries"},
        {R"({"version":"1.0.0","pub_date":"2024-13-01T00:00:00Z","url":"https://a/p",
            "signature":"s"})",
         "invalid value for `pub_date`: input is out of range"},
        {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://a/p","signature":"s"})",
         "invalid value for `pub_date`: input contains invalid characters"},
        {R"({"version":"1.2","url":"https://a/p","signature":"s"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":"v","url":"https://a/p","signature":"s"})",
         "empty string, expected a semver version"},
        {R"({"version":5,"url":"https://a/p","signature":"s"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":"1.0.0","notes":["x"],"url":"https://a/p","signature":"s"})",
         "invalid type: sequence, expected a string"},
        {R"({"version":"1.0.0","url":"https://a/p","signature":true})",
         "invalid type: boolean `true`, expected a string"},
        {R"(["1.0.0"])", "invalid type: sequence, expected a release manifest object"},
        {R"(null)", "invalid type: null, expected a release manifest object"},
    };
    // ASSERT_FALSE ends the test at the first accepted text, because m.error() must not be read
    // from a Result that holds a value.
    for (const auto &c : cases) {
        auto m = read(c.json);
        ASSERT_FALSE(m) << c.json;
        std::string want = c.message;
        // The last three characters are stripped and only the rest is checked as a prefix. For the
        // relative "p.exe" URL this checks "invalid value for `url`: " and leaves the rest of the
        // message free.
        if (want.ends_with("..."))
            EXPECT_TRUE(m.error().text().starts_with(want.substr(0, want.size() - 3)))
                << m.error().text();
        else
            EXPECT_EQ(m.error().text(), want) << c.json;
    }
}

TEST(Manifest, ReadsVersionsDatesAndDownloads) {
    // The name "vv1.4.0-rc.1+7" reads as version 1.4.0-rc.1+7, so both leading v characters are
    // dropped. A leap second, a fractional second and a +05:30 offset all pass, and the duplicated
    // unknown "extra" key is accepted, unlike duplicate known fields.
    auto m =
        read(R"({"name":"vv1.4.0-rc.1+7","notes":"Fixes","pub_date":"2024-02-29T23:59:60.5+05:30",
        "url":"https://dl.example/top","signature":"sig","extra":1,"extra":2})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->version.to_string(), "1.4.0-rc.1+7");
    EXPECT_EQ(m->notes, "Fixes");
    // pub_date keeps the text exactly as given once it has passed validation.
    EXPECT_EQ(m->pub_date, "2024-02-29T23:59:60.5+05:30");
    // With no "platforms" key the optional map stays empty, and url and signature come from the
    // top level.
    EXPECT_FALSE(m->platforms);
    EXPECT_EQ(m->url, "https://dl.example/top");
    EXPECT_EQ(m->signature, "sig");

    // With "platforms", the top-level download fields are neither required nor read.
    m = read(R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"not a url",
        "platforms":{"linux-x86_64":{"url":"https://dl.example/linux","signature":"L"},
                     "windows-x86_64":{"url":"https://dl.example/win","signature":"W"}}})");
    // "not a url" at the top level does no harm here, because with "platforms" present that field
    // is not read.
    ASSERT_TRUE(m) << m.error().text();
    // A JSON null in notes or pub_date reads as absent rather than failing the string check.
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
    ASSERT_TRUE(m->platforms);
    EXPECT_EQ(m->platforms->at("windows-x86_64").signature, "W");

    // Keys are tried in the order given. "linux-x86_64-deb" is not in the map, so the second key,
    // "linux-x86_64", picks the Linux entry.
    auto chosen = select_platform(*m, {"linux-x86_64-deb", "linux-x86_64"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->url, "https://dl.example/linux");
    auto missing = select_platform(*m, {"darwin-aarch64-app", "darwin-aarch64"});
    // When no key matches, the error lists every key tried, in order.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were "
              "found in the response `platforms` object");
}

// Empty text, a truncated object and content after the closing brace are all refused at the JSON
// stage.
TEST(Manifest, NonJsonAndDeepNestingFailWithoutCrashing) {
    EXPECT_FALSE(parse_manifest_document(""));
    EXPECT_FALSE(parse_manifest_document("{\"version\":"));
    EXPECT_FALSE(parse_manifest_document("{} trailing"));
    // nested(n) writes n opening brackets and then n closing ones, so nested(2) is "[[]]".
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // Exactly max_manifest_depth levels parse; one level more fails.
    ASSERT_TRUE(parse_manifest_document(nested(max_manifest_depth)));
    // The unbalanced run of 200000 opening brackets gets the same depth message as the balanced
    // one. The limit is reported before any complaint about the missing closers.
    for (auto text : {nested(max_manifest_depth + 1), std::string(200000, '['), nested(200000)}) {
        auto doc = parse_manifest_document(text);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().text(), "the document nests deeper than 512 levels");
    }
}

// With an installer kind the suffixed key comes first and the plain key is the fallback. Without
// one, only the plain key is produced.
TEST(Manifest, PlatformKeysTryTheInstallerKindFirst) {
    EXPECT_EQ(platform_keys("linux", "x86_64", std::nullopt),
              (std::vector<std::string>{"linux-x86_64"}));
    EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
}

// A lowercase t or z, a space as the separator, nine fraction digits, an offset of -23:59 and a
// seconds value of 60 are all accepted.
TEST(Rfc3339, ValidatesCalendarClockAndSyntax) {
    for (const char *ok : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-05-01 12:00:00Z",
                           "2000-02-29T00:00:00.123456789-23:59", "1999-12-31T23:59:60+00:00"}) {
        EXPECT_TRUE(validate_rfc3339(ok)) << ok;
    }
    struct Case {
        const char *text;
        const char *message;
    };
    // Calendar and clock values that cannot exist are out of range, such as 29 February 2023, 31
    // April, hour 24 and an offset hour of 24. Missing parts are a premature end, malformed digits
    // or separators are invalid characters, and anything after the offset is trailing input.
    const Case bad[] = {
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-04-31T00:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T12:00:00+24:00", "input is out of range"},
        {"2024-05-01T12:00:00", "premature end of input"},
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
        {"2024-5-01T12:00:00Z", "input contains invalid characters"},
        {"2024-05-01T12:00:00Zjunk", "trailing input"},
        {"2024-05-01T12:00:00+0200", "input contains invalid characters"},
    };
    for (const auto &c : bad) {
        auto r = validate_rfc3339(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

TEST(UpdaterSettings, ReadsTheConfigurationSection) {
    // The camelCase keys fill snake_case members, and the installMode string "quiet" maps to
    // InstallMode::quiet.
    auto s = read_updater_settings(nlohmann::json::parse(
        R"({"pubkey":"a2V5","requireSignedVersion":true,"windows":{"installMode":"quiet",
            "installerArgs":["/D=x"]}})"));
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->pubkey, "a2V5");
    EXPECT_TRUE(s->require_signed_version);
    EXPECT_EQ(s->install_mode, InstallMode::quiet);
    EXPECT_EQ(s->installer_args, std::vector<std::string>{"/D=x"});

    // A null section is not an error and gives the defaults: passive install and no signed version
    // required.
    auto defaults = read_updater_settings(nullptr);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->install_mode, InstallMode::passive);
    EXPECT_FALSE(defaults->require_signed_version);
    EXPECT_EQ(
        read_updater_settings(nlohmann::json::parse(R"({"windows":{"installMode":"basicUi"}})"))
            ->install_mode,
        InstallMode::basic_ui);

    // Each of these is refused: a wrongly typed field, an installMode name outside the known set,
    // a non-string installer argument and a top level that is not an object.
    for (const char *bad : {R"({"pubkey":5})", R"({"requireSignedVersion":"yes"})",
                            R"({"windows":{"installMode":"silent"}})",
                            R"({"windows":{"installerArgs":[1]}})", R"([])"}) {
        EXPECT_FALSE(read_updater_settings(nlohmann::json::parse(bad))) << bad;
    }
}

} // namespace
