// The check and the download against a loopback HTTPS origin (tests/fixtures/https_origin.py)
// whose throw-away CA is trusted through SSL_CERT_FILE.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "plugins/updater/updater.hpp"
#include "support/capturing_logger.hpp"
#include "support/https_origin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fw::updater;

using Captured = zorvi::testing::LogLine;
using CaptureLogger = zorvi::testing::CapturingLogger;

// Created and installed on the first call, never deleted. Later calls only return the same logger.
CaptureLogger &capture() {
    static CaptureLogger *logger = [] {
        auto *l = new CaptureLogger; // lives until the process ends, as set_logger requires
        fw::log::set_logger(l);
        return l;
    }();
    return *logger;
}

using Origin = zorvi::testing::HttpsOrigin;
using zorvi::testing::read_text;
using zorvi::testing::run_shell;
using zorvi::testing::sanitized_memory;
using zorvi::testing::write_text;

// Doubled braces are literal braces for fmt. platforms is inserted as raw JSON, so the caller
// passes an object's text.
std::string manifest(std::string_view version, std::string_view platforms) {
    return fmt::format(R"({{"version":"{}","notes":"n","pub_date":"2024-05-01T12:00:00Z",
        "platforms":{}}})",
                       version, platforms);
}

// Keys the entry by the last platform key of the running build, so the checker finds it. The
// default signature is a placeholder, since a check does not verify it.
std::string linux_entry(std::string_view url, std::string_view sig = "c2ln") {
    return fmt::format(R"({{"{}":{{"url":"{}","signature":"{}"}}}})",
                       current_platform_keys().back(), url, sig);
}

class UpdateCheck : public ::testing::Test {
  protected:
    // Records left by an earlier test are drained first. SSL_CERT_FILE is set again for every test
    // because one test points it at a different CA.
    void SetUp() override {
        capture().take();
        fw::log::set_max_level(fw::log::Level::info);
        setenv("SSL_CERT_FILE", origin.ca().c_str(), 1);
    }

    // Builds a checker against the origin's path, with a placeholder key and signed versions
    // required. The first startup argument is the executable path. A failure from parsing the
    // endpoint or from endpoints() is returned as it is.
    fw::Result<UpdateChecker> checker(std::string_view path, TransferLimits limits = {}) {
        UpdaterSettings settings;
        settings.pubkey = "cHVia2V5";
        settings.require_signed_version = true;
        auto b =
            new_update_checker_builder(settings, "Zorvi", *fw::semver::parse("0.1.1"),
                                       {"/opt/zorvi/zorvi", "zorvi://open?path=/app/x"}, [] {});
        auto endpoint = fw::url::parse(origin.url(path));
        if (!endpoint) return fw::fail(std::move(endpoint).error());
        if (auto set = b.endpoints({*endpoint}); !set) return fw::fail(std::move(set).error());
        b.limits(limits);
        return build_update_checker(std::move(b));
    }

    // Builds the checker and checks once. A failure from either step comes back as the error.
    fw::Result<std::optional<UpdateInfo>> check(std::string_view path, TransferLimits limits = {}) {
        auto c = checker(path, limits);
        if (!c) return fw::fail(std::move(c).error());
        return check_update(*c);
    }

    // Drains every record and requires exactly one: at error level, under fw::updater, with the
    // given prefix.
    void expect_one_record(std::string_view message_prefix) {
        auto records = capture().take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, fw::log::Level::error);
        EXPECT_EQ(records[0].target, "fw::updater");
        EXPECT_TRUE(records[0].message.starts_with(message_prefix)) << records[0].message;
    }

    Origin origin;
};

// 204 means no update, an empty optional, and nothing is logged.
TEST_F(UpdateCheck, NoContentMeansNoUpdate) {
    origin.serve("latest", 204);
    auto r = check("/serve/latest");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(capture().take().empty());
}

// An empty 200 body fails at decoding, with the URL in the text, and writes no record.
TEST_F(UpdateCheck, EmptyBodyIsADecodingErrorWithoutRecord) {
    origin.serve("latest", 200, "");
    auto r = check("/serve/latest");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(
        fmt::format("error decoding response body ({})", origin.url("/serve/latest"))))
        << r.error().text();
    EXPECT_TRUE(capture().take().empty());
}

// The body is ignored when the status fails. The caller gets a generic text, while the record
// names the status problem.
TEST_F(UpdateCheck, UnsuccessfulStatusIsRecordedAndReported) {
    for (int status : {404, 500}) {
        origin.serve("latest", status, R"({"version":"9.0.0"})");
        auto r = check("/serve/latest");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Could not fetch a valid release JSON from the remote");
        expect_one_record("update endpoint did not respond with a successful status code");
    }
}

// The leading "v" is dropped from version but kept in raw_json. startup_args keeps only the
// arguments after the executable path.
TEST_F(UpdateCheck, OffersANewerReleaseWithNormalisedVersion) {
    origin.serve("latest", 200, manifest("v1.4.0", linux_entry("https://dl.example/z.AppImage")));
    auto r = check("/serve/latest");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->has_value());
    const UpdateInfo &info = **r;
    EXPECT_EQ(info.version, "1.4.0");
    EXPECT_EQ(info.current_version, "0.1.1");
    EXPECT_EQ(info.download_url, "https://dl.example/z.AppImage");
    EXPECT_EQ(info.signature, "c2ln");
    EXPECT_EQ(info.notes, "n");
    EXPECT_EQ(info.target, "linux");
    EXPECT_EQ(info.product_name, "Zorvi");
    EXPECT_EQ(info.pubkey, "cHVia2V5");
    EXPECT_TRUE(info.require_signed_version);
    EXPECT_TRUE(info.relaunch_after_install);
    EXPECT_EQ(info.startup_args, std::vector<std::string>{"zorvi://open?path=/app/x"});
    EXPECT_EQ(info.raw_json["version"], "v1.4.0");

    // One request, with the default Accept and User-Agent, and no cookie sent.
    auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "zorvi-updater/0.1.1");
    EXPECT_FALSE(requests[0]["headers"].contains("cookie"));
}

TEST_F(UpdateCheck, ConfiguredHeadersAreSentAndLineBreaksRefused) {
    origin.serve("latest", 204);
    auto b = new_update_checker_builder({}, "Zorvi", *fw::semver::parse("0.1.1"), {}, {});
    ASSERT_TRUE(b.endpoints({*fw::url::parse(origin.url("/serve/latest"))}));
    // A value containing CR or LF is refused, as is a name containing a space. Neither is kept, so
    // the check below sends only the accepted pair.
    EXPECT_FALSE(b.headers({{"X-Channel", "beta\r\nInjected: 1"}}));
    EXPECT_FALSE(b.headers({{"Bad Name", "x"}}));
    ASSERT_TRUE(b.headers({{"accept", "application/vnd.zorvi+json"}, {"X-Channel", "beta"}}));
    auto c = build_update_checker(std::move(b));
    ASSERT_TRUE(c);
    ASSERT_TRUE(check_update(*c));
    auto headers = origin.requests().at(0)["headers"];
    // The configured Accept replaces the default one.
    EXPECT_EQ(headers["accept"], "application/vnd.zorvi+json");
    EXPECT_EQ(headers["x-channel"], "beta");
    EXPECT_FALSE(headers.contains("injected"));
}

TEST_F(UpdateCheck, OnlyGreaterVersionsAreOffered) {
    struct Case {
        const char *version;
        bool offered;
    };
    // Build metadata counts as newer than 0.1.1 here, while a pre-release of 0.1.1 counts as
    // older.
    for (const Case c : {Case{"0.1.1+5", true}, Case{"0.1.2-beta", true}, Case{"0.1.1-beta", false},
                         Case{"0.1.1", false}, Case{"0.0.9", false}}) {
        origin.serve("latest", 200, manifest(c.version, linux_entry("https://dl.example/z")));
        auto r = check("/serve/latest");
        ASSERT_TRUE(r) << c.version << ": " << r.error().text();
        EXPECT_EQ(r->has_value(), c.offered) << c.version;
    }
}

TEST_F(UpdateCheck, MissingPlatformFailsEvenForAnOlderRelease) {
    const char *other = R"({"windows-x86_64":{"url":"https://dl.example/z.exe","signature":"s"},
        "darwin-aarch64":{"url":"https://dl.example/z.app.tar.gz","signature":"s"}})";
    // The older release fails too, so the platform lookup happens before the version comparison.
    for (const char *version : {"9.0.0", "0.0.1"}) {
        origin.serve("latest", 200, manifest(version, other));
        auto r = check("/serve/latest");
        ASSERT_FALSE(r) << version;
        EXPECT_EQ(r.error().text(),
                  fmt::format("None of the fallback platforms `[\"{}\"]` were found in the "
                              "response `platforms` object",
                              current_platform_keys().back()));
    }
    // This build has one platform key, which is why the expected message lists exactly one.
    EXPECT_EQ(current_platform_keys().size(), 1u);
}

// A platform-less body without url fails with the field's message. The record adds the
// deserialisation prefix.
TEST_F(UpdateCheck, UnreadableManifestIsRecordedWithItsReason) {
    origin.serve("latest", 200, R"({"version":"1.4.0","signature":"s"})");
    auto r = check("/serve/latest");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the `url` field was not set on the updater response");
    expect_one_record(
        "failed to deserialize update response: the `url` field was not set on the updater "
        "response");
}

// Plain http is refused by endpoints(), and the builder cannot be built afterwards, so the
// unreachable port is never contacted.
TEST_F(UpdateCheck, InsecureEndpointIsRefusedBeforeAnyRequest) {
    auto b = new_update_checker_builder({}, "Zorvi", *fw::semver::parse("0.1.1"), {"zorvi"}, {});
    auto http = fw::url::parse("http://127.0.0.1:1/api/desktop/releases/latest");
    ASSERT_TRUE(http);
    auto set = b.endpoints({*http});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_FALSE(build_update_checker(std::move(b)));
}

// Ten redirects are followed; an eleventh, or one from https to http, is a sending failure and
// nothing reaches the plain http address.
TEST_F(UpdateCheck, RedirectsStayWithinTenHopsOverHttps) {
    origin.serve("latest", 200, manifest("1.4.0", linux_entry("https://dl.example/z")));
    auto ten = check("/hops/10/latest");
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_TRUE(ten->has_value());
    // Ten redirects plus the final answer make eleven requests.
    EXPECT_EQ(origin.requests().size(), 11u);
    EXPECT_TRUE(capture().take().empty());

    for (const char *path : {"/hops/11/latest", "/to-http/latest"}) {
        auto refused = check(path);
        ASSERT_FALSE(refused) << path;
        EXPECT_TRUE(refused.error().text().starts_with("error sending request ("))
            << refused.error().text();
        expect_one_record("failed to check for updates: error sending request");
    }
    // The origin saw only https requests, so the downgrade target never received one.
    for (const auto &request : origin.requests())
        EXPECT_EQ(request["scheme"], "https") << request["path"];
}

TEST_F(UpdateCheck, TransportFailuresAreRecorded) {
    // A stalled answer, and a server whose certificate comes from a CA that is not trusted.
    auto stalled = check("/stall", {5, 1});
    // {5, 1} sets a 5 s connect timeout and a 1 s stall limit, so the stalled answer fails
    // quickly.
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().text().starts_with(
        fmt::format("error sending request ({})", origin.url("/stall"))))
        << stalled.error().text();
    expect_one_record("failed to check for updates: error sending request");

    origin.serve("latest", 200, manifest("1.4.0", linux_entry("https://dl.example/z")));
    // The fixture script makes a second, unrelated CA in other-ca. Trusting only that CA makes the
    // origin's certificate fail.
    const fs::path other = origin.root() / "other-ca";
    ASSERT_EQ(run_shell(fmt::format("python3 '{}/tests/fixtures/test_certs.py' '{}' >/dev/null",
                                    ZORVI_SOURCE_DIR, other.string())),
              0);
    setenv("SSL_CERT_FILE", (other / "ca.pem").c_str(), 1);
    // The handshake fails before any HTTP request, so the origin's count must not grow.
    std::size_t asked_before = origin.requests().size();
    auto untrusted = check("/serve/latest");
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().text().starts_with("error sending request"))
        << untrusted.error().text();
    EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos)
        << untrusted.error().text();
    expect_one_record("failed to check for updates: error sending request");
    EXPECT_EQ(origin.requests().size(), asked_before) << "the request went out anyway";
}

// Gives depth opening brackets followed by as many closing ones; 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// What a hostile release server can send: each ends the check with its error, in bounded time.
TEST_F(UpdateCheck, HostileManifestsEndTheCheckWithTheirError) {
    const std::string newer = manifest("9.0.0", linux_entry("https://dl.example/z"));
    // Drops the manifest's final brace and appends an "ignored" member. For example, {...} becomes
    // {...,"ignored":[[]]}.
    auto with_ignored = [&](const std::string &value) {
        return newer.substr(0, newer.size() - 1) + R"(,"ignored":)" + value + "}";
    };
    // 2 << 20 is 2,097,152 bytes of x inside quotes, past the 1,048,576-byte limit.
    const std::string big_manifest = with_ignored('"' + std::string(2 << 20, 'x') + '"');
    struct Case {
        const char *what;
        std::string body;
        std::string error;
    } cases[] = {
        {"200,000 nested arrays under an ignored key", with_ignored(nested_arrays(200000)),
         fmt::format("error decoding response body ({}): the document nests deeper than 512 "
                     "levels",
                     origin.url("/serve/latest"))},
        // Refused by its declared length, before the body is read.
        {"2 MiB", big_manifest,
         fmt::format("request or response body error ({}): the response declares {} bytes, more "
                     "than the limit of 1048576 bytes",
                     origin.url("/serve/latest"), big_manifest.size())},
    };
    // Each refusal is returned without a log record.
    for (const auto &c : cases) {
        origin.serve("latest", 200, c.body);
        auto r = check("/serve/latest");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.error) << c.what;
        EXPECT_TRUE(capture().take().empty()) << c.what;
    }

    // Nesting up to the bound is an ignored key like any other.
    origin.serve("latest", 200, with_ignored(nested_arrays(511)));
    // 511 arrays under the top-level object stay within the bound, and the release is still
    // offered.
    auto deepest = check("/serve/latest");
    ASSERT_TRUE(deepest) << deepest.error().text();
    ASSERT_TRUE(deepest->has_value());
    EXPECT_EQ((*deepest)->version, "9.0.0");
}

TEST_F(UpdateCheck, TricklingManifestEndsAtTheDeadline) {
    // 2 bytes a second would pass a floor of 1 byte a second for the 500 s the body needs.
    origin.serve("trickled", 200,
                 manifest("9.0.0", linux_entry("https://dl.example/z")) + std::string(800, ' '));
    // The stall limit and the rate floor are set loose, so only the 2 s manifest deadline can end
    // this slow transfer.
    TransferLimits limits{.connect_timeout_seconds = 5,
                          .stall_seconds = 60,
                          .floor_bytes_per_second = 1,
                          .manifest_deadline_seconds = 2};
    auto r = check("/trickle/trickled", limits);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(
        fmt::format("request or response body error ({}): Operation timed out",
                    origin.url("/trickle/trickled"))))
        << r.error().text();
}

// Runs `body` in a child process whose address space may grow by `headroom` bytes at most, and
// hands back the child's exit code (-1 when it died of a signal).
int in_capped_child(std::size_t headroom, const std::function<int()> &body) {
    // The parent keeps its own limits. Only the child is capped.
    pid_t pid = fork();
    if (pid == 0) {
        // The first field of statm is the current address-space size in pages.
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit cap{};
        // The cap is the current size plus headroom, so headroom is the room left to grow.
        cap.rlim_cur = cap.rlim_max = pages * sysconf(_SC_PAGESIZE) + headroom;
        // Exit code 100 marks a cap that could not be set, which the test reads as a failure.
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(100);
        // _exit skips destructors and atexit handlers, so the child does not run the test
        // framework's teardown.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, which can happen when an allocation fails past the cap, reports
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Repeated keys inside a platform entry under a long key: the reader's notes must stay about as
// large as the text, not one copy of that key per repeat (about 13 GB here).
TEST(ReadRelease, RepeatedKeysUnderALongKeyStayWithinMemory) {
    // Sanitizers reserve large address ranges, which a cap on the address space would break.
    if (sanitized_memory) GTEST_SKIP() << "address-space limits do not work under sanitizers";
    // The 900,000-byte key is not this build's platform key, so a complete read must end with the
    // missing-platform error.
    std::string body = R"({"version":"9.0.0","platforms":{")" + std::string(900000, 'k') + R"(":{)";
    // 15,000 repeats × 900,000 bytes of key gives about 13.5 GB, if each repeat copied the key.
    for (int i = 0; i < 15000; ++i)
        body += R"("x":0,)";
    body += R"("url":"https://dl.example/z","signature":"s"}}})";
    // 256 << 20 allows 256 MiB of growth.
    int code = in_capped_child(256 << 20, [&] {
        CheckerConfig config;
        config.current_version = *fw::semver::parse("0.1.1");
        std::vector<std::uint8_t> bytes(body.begin(), body.end());
        auto r = read_release(config, bytes, "https://127.0.0.1/latest");
        // 0 only when the whole body was read and refused for the platform.
        return !r && r.error().text().starts_with("None of the fallback platforms") ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// Every download test has a temporary folder of its own (TMPDIR), where packages go.
class Download : public UpdateCheck {
  protected:
    // TMPDIR points into the origin's folder, so left_in_tmp sees every file a download creates.
    void SetUp() override {
        UpdateCheck::SetUp();
        tmp_ = origin.root() / "tmp";
        fs::create_directory(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    // The limits {5, 1} give a 5 s connect timeout and a 1 s stall limit.
    UpdateInfo info_for(std::string_view path) {
        UpdateInfo info;
        info.product_name = "Zorvi";
        info.version = "1.4.0";
        info.download_url = origin.url(path);
        info.limits = {5, 1};
        info.require_signed_version = true;
        return info;
    }
    std::vector<fs::path> left_in_tmp() const {
        std::vector<fs::path> out;
        for (const auto &e : fs::recursive_directory_iterator(tmp_))
            out.push_back(e.path());
        return out;
    }

    fs::path tmp_;
};

// The status and its reason are quoted in backticks. The default Accept for packages is
// octet-stream, and the failed download leaves nothing behind.
TEST_F(Download, StatusOutsideSuccessIsReportedInBackticks) {
    origin.serve("pkg", 404, "gone");
    auto r = download_update(info_for("/serve/pkg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "`Download request failed with status: 404 Not Found`");
    auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
    EXPECT_TRUE(left_in_tmp().empty());
}

TEST_F(Download, StalledOrTricklingBodyIsABodyError) {
    origin.serve("pkg", 200, "MZ" + std::string(1000, 'x'));
    for (const char *path : {"/stall-body", "/trickle/pkg"}) {
        UpdateInfo info = info_for(path);
        // Two seconds under the default rate floor, which the message shows as 1024 bytes a
        // second.
        info.limits.stall_seconds = 2;
        auto r = download_update(info);
        ASSERT_FALSE(r) << path;
        EXPECT_TRUE(r.error().text().starts_with(
            fmt::format("request or response body error ({}): Operation too slow. Less than 1024 "
                        "bytes/sec transferred",
                        origin.url(path))))
            << r.error().text();
        EXPECT_TRUE(left_in_tmp().empty()) << path;
    }
}

// Integer division rounds down; 20,480 KiB gives 20.
std::size_t mib(long kib) { return static_cast<std::size_t>(kib) / 1024; }

// What a hostile or broken server can send as a package body. Each ends with its error within its
// bound (test-sized bounds here; the built-in ones are the same rules with larger figures), the
// memory stays flat and nothing is left on disk.
TEST_F(Download, HostileBodiesEndWithTheirErrorWithinTheirBound) {
    // The package limit is 64 << 20, which is 67,108,864 bytes. A transfer of known length has a
    // deadline of the base 2 s plus its length divided by 100,000 bytes a second. A transfer of
    // unknown length has 3 s.
    const TransferLimits limits{.connect_timeout_seconds = 5,
                                .stall_seconds = 2,
                                .floor_bytes_per_second = 100,
                                .manifest_deadline_seconds = 60,
                                .max_package_bytes = std::uint64_t{64} << 20,
                                .download_base_seconds = 2,
                                .download_deadline_bytes_per_second = 100000,
                                .download_unknown_length_seconds = 3};
    std::string body(200000, 'x');
    // The body starts with the "MZ" marker and is signed as served, so only the transfer can make
    // it fail.
    body.replace(0, 2, "MZ");
    origin.serve("pkg", 200, body);
    zorvi::testing::SigningKey key(origin.root());
    ASSERT_TRUE(key.ok());
    const std::string signature = key.sign(origin.body_file("pkg"), "1.4.0");
    ASSERT_FALSE(signature.empty());

    struct Case {
        const char *path;
        std::string error; // after "request or response body error (url): "
        int seconds;       // a generous bound: the server would go on for 120 s
    } cases[] = {
        {"/endless", "the body is longer than the limit of 67108864 bytes", 60},
        {"/declares/2147483648",
         "the response declares 2147483648 bytes, more than the limit of 67108864 bytes", 20},
        {"/overlong-chunked/pkg", "the body is longer than its declared length of 100000 bytes",
         20},
        // 300 bytes a second keeps above the floor of 100; 2 s + 200,000 / 100,000 s.
        {"/drip/300/pkg", "the transfer did not end within its deadline of 4 seconds", 30},
        {"/drip/300", "the transfer did not end within its deadline of 3 seconds", 30},
        // On a plain connection the body is cut at its declared length: what is verified is
        // exactly that part, half of the signed package.
        {"/overlong/pkg", "", 20},
    };
    for (const auto &c : cases) {
        UpdateInfo info = info_for(c.path);
        info.limits = limits;
        info.pubkey = key.pubkey_b64();
        info.signature = signature;
        // The peak (VmHWM) is reset before each case, so each case's growth is measured alone.
        ASSERT_TRUE(zorvi::testing::reset_peak_memory());
        const long before = zorvi::testing::status_kib("VmHWM");
        const auto started = std::chrono::steady_clock::now();
        auto r = download_update(info);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r) << c.path;
        // An empty error selects the signature failure, for the body cut at half its length.
        EXPECT_EQ(r.error().text(), !c.error.empty()
                                        ? fmt::format("request or response body error ({}): {}",
                                                      origin.url(c.path), c.error)
                                        : std::string("The signature verification failed"))
            << c.path;
        // Each case must end well inside its bound, rather than running as long as the server
        // would.
        EXPECT_LT(took, std::chrono::seconds(c.seconds)) << c.path;
        if (!sanitized_memory) {
            // The high-water mark may grow by less than 16 MiB while the case runs.
            EXPECT_LT(mib(zorvi::testing::status_kib("VmHWM") - before), 16u) << c.path;
        }
        EXPECT_TRUE(left_in_tmp().empty()) << c.path;
    }
}

// A real minisign signature over the served bytes: the download hands back the package file,
// private and verified, and removes it when it goes; a refused one leaves nothing behind.
TEST_F(Download, VerifiedPackageIsAFileOfItsOwn) {
    std::string package = "MZ";
    // Bytes from i * 31, truncated to char, give varied content after the marker.
    for (int i = 0; i < 100000; ++i)
        package += static_cast<char>(i * 31);
    origin.serve("pkg", 200, package);
    zorvi::testing::SigningKey key(origin.root());
    ASSERT_TRUE(key.ok());
    // Each signature form, prehashed and legacy, must pass and fail the same way.
    for (bool legacy : {false, true}) {
        UpdateInfo info = info_for("/serve/pkg");
        info.pubkey = key.pubkey_b64();
        // Signed for "v1.4.0", while info.version is "1.4.0", and still accepted.
        info.signature = key.sign(origin.body_file("pkg"), "v1.4.0", legacy);
        // A configured Accept replaces the default octet-stream one.
        info.headers = {{"accept", "application/x-custom"}};

        auto r = download_update(info);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(read_text(r->path()), package);
        EXPECT_EQ(r->size(), package.size());
        EXPECT_EQ(origin.requests().back()["headers"]["accept"], "application/x-custom");
        // The package sits in a folder of its own directly in tmp_. The folder is named
        // product-version-download plus six letters or digits, and only its owner may use it.
        const fs::path folder = r->path().parent_path();
        EXPECT_EQ(folder.parent_path(), tmp_);
        EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                     std::regex("Zorvi-1\\.4\\.0-download-[A-Za-z0-9]{6}")))
            << folder;
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
        { auto gone = std::move(*r); }
        EXPECT_TRUE(left_in_tmp().empty());

        // The same signature no longer matches the version asked for, and no file is kept.
        info.version = "1.4.1";
        auto wrong_version = download_update(info);
        ASSERT_FALSE(wrong_version);
        EXPECT_TRUE(wrong_version.error().text().starts_with("The update was signed for version"))
            << wrong_version.error().text();
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

// The largest figure a process field reached while a step ran, sampled every few milliseconds.
class PeakSampler {
  public:
    // The thread starts in the initialiser list. field_, stop_ and peak_ are declared before
    // thread_, so they are ready before the thread reads them.
    explicit PeakSampler(std::string field)
        : field_(std::move(field)), thread_([this] {
              while (!stop_) {
                  // Only this thread writes peak_, so the load-then-store keeps the maximum seen
                  // so far.
                  peak_ = std::max(peak_.load(), zorvi::testing::status_kib(field_));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~PeakSampler() { stop(); }
    // Safe to call twice: after the first join, thread_ is no longer joinable. The destructor
    // relies on this.
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

  private:
    std::string field_;
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// 300 MB of pseudo-random bytes after an NSIS marker, written in pieces.
void write_big_package(const fs::path &file) {
    std::ofstream out(file, std::ios::binary);
    // Holds 1 MiB as 131,072 words, reused for each of the 300 pieces, so the writer's own memory
    // stays at 1 MiB.
    std::vector<std::uint64_t> piece((std::size_t{1} << 20) / 8);
    // The fixed seed makes every run write the same bytes.
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 300; ++i) {
        for (auto &word : piece) {
            // Shifts of 13, 7 and 17 form a xorshift step that produces the next pseudo-random
            // word.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // Only the first piece gets the marker, as the file's first two bytes.
        if (i == 0) std::memcpy(piece.data(), "MZ", 2);
        out.write(reinterpret_cast<const char *>(piece.data()),
                  static_cast<std::streamsize>(piece.size() * 8));
    }
}

// cmp -s exits 0 only when the two files are identical.
bool same_content(const fs::path &a, const fs::path &b) {
    return run_shell(fmt::format("cmp -s '{}' '{}'", a.string(), b.string())) == 0;
}

// A 300 MB package over TLS with the built-in limits: it goes to disk as it arrives, byte for
// byte. A prehashed signature is checked against the digest taken on the way, so the peak
// resident memory hardly moves; a legacy one reads the file through a mapping, whose pages are
// the file's, so the anonymous memory hardly moves.
class BigDownload : public Download {
  protected:
    void download_300_mb(bool legacy) {
        // Sanitizers change the memory figures this test measures.
        if (sanitized_memory) GTEST_SKIP() << "memory figures differ under sanitizers";
        write_big_package(origin.body_file("big"));
        // The body and its status are written as files in the origin's folder, in pieces, so the
        // test never holds 300 MB in memory.
        write_text(origin.root() / "big.status", "200");
        zorvi::testing::SigningKey key(origin.root());
        ASSERT_TRUE(key.ok());
        UpdateInfo info = info_for("/serve/big");
        // Empty limits select the built-in figures.
        info.limits = {};
        info.pubkey = key.pubkey_b64();
        info.signature = key.sign(origin.body_file("big"), "1.4.0", legacy);
        ASSERT_FALSE(info.signature.empty());

        // Legacy verification maps the file, whose file-backed pages would raise VmHWM, so it is
        // judged by anonymous memory instead.
        const char *field = legacy ? "RssAnon" : "VmHWM";
        ASSERT_TRUE(zorvi::testing::reset_peak_memory());
        const long before = zorvi::testing::status_kib(field);
        PeakSampler sampler(field);
        auto r = download_update(info);
        // A final reading after stopping covers any peak reached between the last sample and the
        // end.
        const long peak = std::max(sampler.stop(), zorvi::testing::status_kib(field));
        ASSERT_TRUE(r) << r.error().text();
        std::printf("%s: %ld KiB before the download, %ld KiB at its peak\n", field, before, peak);
        // Growth of less than 16 MiB, against a 300 MiB body, shows the package was not held in
        // memory.
        EXPECT_LT(mib(peak - before), 16u);
        // 300 << 20 is 314,572,800 bytes: 300 pieces of 1 MiB.
        EXPECT_EQ(r->size(), std::uint64_t{300} << 20);
        EXPECT_TRUE(same_content(r->path(), origin.body_file("big")));
    }
};

TEST_F(BigDownload, PrehashedSignatureKeepsThePeakFlat) { download_300_mb(false); }
TEST_F(BigDownload, LegacySignatureKeepsTheAnonymousMemoryFlat) { download_300_mb(true); }

} // namespace
