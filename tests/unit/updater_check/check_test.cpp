// The check and the download against a loopback HTTPS origin (tests/fixtures/https_origin.py)
// whose throw-away CA is trusted through SSL_CERT_FILE.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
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

namespace {

namespace fs = std::filesystem;
using namespace fw::updater;

using Captured = zorvi::testing::LogLine;
using CaptureLogger = zorvi::testing::CapturingLogger;

CaptureLogger &capture() {
    static CaptureLogger *logger = [] {
        auto *l = new CaptureLogger; // lives until the process ends, as set_logger requires
        fw::log::set_logger(l);
        return l;
    }();
    return *logger;
}

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path &p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

int run(const std::string &command) { return std::system(command.c_str()); }

// One origin per test: its own folder, certificates and port.
class Origin {
  public:
    Origin() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / fmt::format("zorvi-origin-{:08x}", rd());
        fs::create_directories(root_);
        std::string script = std::string(ZORVI_SOURCE_DIR) + "/tests/fixtures/https_origin.py";
        run(fmt::format("python3 '{}' --root '{}' --lifetime 120 >'{}/server.log' 2>&1 & echo $! "
                        ">'{}/pid'",
                        script, root_.string(), root_.string(), root_.string()));
        for (int i = 0; i < 200 && !fs::exists(root_ / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = read_file(root_ / "port");
        if (port_.empty())
            ADD_FAILURE() << "origin did not start: " << read_file(root_ / "server.log");
    }
    ~Origin() {
        std::string pid = read_file(root_ / "pid");
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
            pid.pop_back();
        if (!pid.empty()) run("kill " + pid + " 2>/dev/null");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string ca() const { return (root_ / "ca.pem").string(); }
    std::string url(std::string_view path) const {
        return fmt::format("https://127.0.0.1:{}{}", port_, path);
    }
    void serve(std::string_view name, int status, std::string_view body = {}) const {
        write_file(root_ / (std::string(name) + ".status"), std::to_string(status));
        write_file(root_ / (std::string(name) + ".body"), body);
    }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_file(root_ / "requests.jsonl"));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    const fs::path &root() const { return root_; }

  private:
    fs::path root_;
    std::string port_;
};

std::string manifest(std::string_view version, std::string_view platforms) {
    return fmt::format(R"({{"version":"{}","notes":"n","pub_date":"2024-05-01T12:00:00Z",
        "platforms":{}}})",
                       version, platforms);
}

std::string linux_entry(std::string_view url, std::string_view sig = "c2ln") {
    return fmt::format(R"({{"{}":{{"url":"{}","signature":"{}"}}}})",
                       current_platform_keys().back(), url, sig);
}

class UpdateCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        capture().take();
        fw::log::set_max_level(fw::log::Level::info);
        setenv("SSL_CERT_FILE", origin.ca().c_str(), 1);
    }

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

    fw::Result<std::optional<UpdateInfo>> check(std::string_view path, TransferLimits limits = {}) {
        auto c = checker(path, limits);
        if (!c) return fw::fail(std::move(c).error());
        return check_update(*c);
    }

    void expect_one_record(std::string_view message_prefix) {
        auto records = capture().take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, fw::log::Level::error);
        EXPECT_EQ(records[0].target, "fw::updater");
        EXPECT_TRUE(records[0].message.starts_with(message_prefix)) << records[0].message;
    }

    Origin origin;
};

TEST_F(UpdateCheck, NoContentMeansNoUpdate) {
    origin.serve("latest", 204);
    auto r = check("/serve/latest");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(capture().take().empty());
}

TEST_F(UpdateCheck, EmptyBodyIsADecodingErrorWithoutRecord) {
    origin.serve("latest", 200, "");
    auto r = check("/serve/latest");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(
        fmt::format("error decoding response body ({})", origin.url("/serve/latest"))))
        << r.error().text();
    EXPECT_TRUE(capture().take().empty());
}

TEST_F(UpdateCheck, UnsuccessfulStatusIsRecordedAndReported) {
    for (int status : {404, 500}) {
        origin.serve("latest", status, R"({"version":"9.0.0"})");
        auto r = check("/serve/latest");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Could not fetch a valid release JSON from the remote");
        expect_one_record("update endpoint did not respond with a successful status code");
    }
}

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
    EXPECT_FALSE(b.headers({{"X-Channel", "beta\r\nInjected: 1"}}));
    EXPECT_FALSE(b.headers({{"Bad Name", "x"}}));
    ASSERT_TRUE(b.headers({{"accept", "application/vnd.zorvi+json"}, {"X-Channel", "beta"}}));
    auto c = build_update_checker(std::move(b));
    ASSERT_TRUE(c);
    ASSERT_TRUE(check_update(*c));
    auto headers = origin.requests().at(0)["headers"];
    EXPECT_EQ(headers["accept"], "application/vnd.zorvi+json");
    EXPECT_EQ(headers["x-channel"], "beta");
    EXPECT_FALSE(headers.contains("injected"));
}

TEST_F(UpdateCheck, OnlyGreaterVersionsAreOffered) {
    struct Case {
        const char *version;
        bool offered;
    };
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
    for (const char *version : {"9.0.0", "0.0.1"}) {
        origin.serve("latest", 200, manifest(version, other));
        auto r = check("/serve/latest");
        ASSERT_FALSE(r) << version;
        EXPECT_EQ(r.error().text(),
                  fmt::format("None of the fallback platforms `[\"{}\"]` were found in the "
                              "response `platforms` object",
                              current_platform_keys().back()));
    }
    EXPECT_EQ(current_platform_keys().size(), 1u);
}

TEST_F(UpdateCheck, UnreadableManifestIsRecordedWithItsReason) {
    origin.serve("latest", 200, R"({"version":"1.4.0","signature":"s"})");
    auto r = check("/serve/latest");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the `url` field was not set on the updater response");
    expect_one_record(
        "failed to deserialize update response: the `url` field was not set on the updater "
        "response");
}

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
    EXPECT_EQ(origin.requests().size(), 11u);
    EXPECT_TRUE(capture().take().empty());

    for (const char *path : {"/hops/11/latest", "/to-http/latest"}) {
        auto refused = check(path);
        ASSERT_FALSE(refused) << path;
        EXPECT_TRUE(refused.error().text().starts_with("error sending request ("))
            << refused.error().text();
        expect_one_record("failed to check for updates: error sending request");
    }
    for (const auto &request : origin.requests())
        EXPECT_EQ(request["scheme"], "https") << request["path"];
}

TEST_F(UpdateCheck, TransportFailuresAreRecorded) {
    // A stalled answer, and a server whose certificate comes from a CA that is not trusted.
    auto stalled = check("/stall", {5, 1});
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().text().starts_with(
        fmt::format("error sending request ({})", origin.url("/stall"))))
        << stalled.error().text();
    expect_one_record("failed to check for updates: error sending request");

    origin.serve("latest", 200, manifest("1.4.0", linux_entry("https://dl.example/z")));
    const fs::path other = origin.root() / "other-ca";
    ASSERT_EQ(run(fmt::format("python3 '{}/tests/fixtures/test_certs.py' '{}' >/dev/null",
                              ZORVI_SOURCE_DIR, other.string())),
              0);
    setenv("SSL_CERT_FILE", (other / "ca.pem").c_str(), 1);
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

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// What a hostile release server can send: each ends the check with its error, in bounded time.
TEST_F(UpdateCheck, HostileManifestsEndTheCheckWithTheirError) {
    const std::string newer = manifest("9.0.0", linux_entry("https://dl.example/z"));
    auto with_ignored = [&](const std::string &value) {
        return newer.substr(0, newer.size() - 1) + R"(,"ignored":)" + value + "}";
    };
    struct Case {
        const char *what;
        std::string body;
        std::string error;
    } cases[] = {
        {"200,000 nested arrays under an ignored key", with_ignored(nested_arrays(200000)),
         fmt::format("error decoding response body ({}): the document nests deeper than 512 "
                     "levels",
                     origin.url("/serve/latest"))},
        {"2 MiB", with_ignored('"' + std::string(2 << 20, 'x') + '"'),
         fmt::format("request or response body error ({}): the body is longer than the limit of "
                     "1048576 bytes",
                     origin.url("/serve/latest"))},
    };
    for (const auto &c : cases) {
        origin.serve("latest", 200, c.body);
        auto r = check("/serve/latest");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.error) << c.what;
        EXPECT_TRUE(capture().take().empty()) << c.what;
    }

    // Nesting up to the bound is an ignored key like any other.
    origin.serve("latest", 200, with_ignored(nested_arrays(511)));
    auto deepest = check("/serve/latest");
    ASSERT_TRUE(deepest) << deepest.error().text();
    ASSERT_TRUE(deepest->has_value());
    EXPECT_EQ((*deepest)->version, "9.0.0");
}

TEST_F(UpdateCheck, TricklingManifestEndsAtTheDeadline) {
    // 2 bytes a second would pass a floor of 1 byte a second for the 500 s the body needs.
    origin.serve("trickled", 200,
                 manifest("9.0.0", linux_entry("https://dl.example/z")) + std::string(800, ' '));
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
    pid_t pid = fork();
    if (pid == 0) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = pages * sysconf(_SC_PAGESIZE) + headroom;
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

// Repeated keys inside a platform entry under a long key: the reader's notes must stay about as
// large as the text, not one copy of that key per repeat (about 13 GB here).
TEST(ReadRelease, RepeatedKeysUnderALongKeyStayWithinMemory) {
    if (address_sanitizer) GTEST_SKIP() << "address-space limits do not work under ASan";
    std::string body = R"({"version":"9.0.0","platforms":{")" + std::string(900000, 'k') + R"(":{)";
    for (int i = 0; i < 15000; ++i)
        body += R"("x":0,)";
    body += R"("url":"https://dl.example/z","signature":"s"}}})";
    int code = in_capped_child(256 << 20, [&] {
        CheckerConfig config;
        config.current_version = *fw::semver::parse("0.1.1");
        std::vector<std::uint8_t> bytes(body.begin(), body.end());
        auto r = read_release(config, bytes, "https://127.0.0.1/latest");
        return !r && r.error().text().starts_with("None of the fallback platforms") ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

class Download : public UpdateCheck {
  protected:
    UpdateInfo info_for(std::string_view path) {
        UpdateInfo info;
        info.version = "1.4.0";
        info.download_url = origin.url(path);
        info.limits = {5, 1};
        return info;
    }
};

TEST_F(Download, StatusOutsideSuccessIsReportedInBackticks) {
    origin.serve("pkg", 404, "gone");
    auto r = download_update(info_for("/serve/pkg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "`Download request failed with status: 404 Not Found`");
    auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
}

TEST_F(Download, StalledOrTricklingBodyIsABodyError) {
    origin.serve("pkg", 200, "MZ" + std::string(1000, 'x'));
    for (const char *path : {"/stall-body", "/trickle/pkg"}) {
        UpdateInfo info = info_for(path);
        info.limits.stall_seconds = 2;
        auto r = download_update(info);
        ASSERT_FALSE(r) << path;
        EXPECT_TRUE(r.error().text().starts_with(
            fmt::format("request or response body error ({}): Operation too slow. Less than 1024 "
                        "bytes/sec transferred",
                        origin.url(path))))
            << r.error().text();
    }
}

// A download has no cap on its length, so a body without end must fail when memory runs out,
// rather than throw out of the transfer and end the process.
TEST_F(Download, BodyThatOutgrowsMemoryFailsTheDownloadAlone) {
    if (address_sanitizer) GTEST_SKIP() << "address-space limits do not work under ASan";
    const UpdateInfo info = info_for("/endless");
    int code = in_capped_child(256 << 20, [&] {
        auto r = download_update(info);
        if (r) return 1;
        std::fprintf(stderr, "%s\n", r.error().text().c_str());
        return r.error().text() == fmt::format("request or response body error ({}): out of memory",
                                               info.download_url)
                   ? 0
                   : 2;
    });
    EXPECT_EQ(code, 0);
}

// A real minisign signature over the served bytes: the download hands them back verified, and a
// tampered signature is refused.
TEST_F(Download, VerifiedPackageIsReturnedWhole) {
    const fs::path dir = origin.root();
    std::string package = "MZ";
    for (int i = 0; i < 100000; ++i)
        package += static_cast<char>(i * 31);
    write_file(dir / "pkg.body", package);
    write_file(dir / "pkg.status", "200");
    ASSERT_EQ(run(fmt::format("cd '{}' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1 && "
                              "minisign -S -s key.sec -m pkg.body -x pkg.sig "
                              "-t \"$(printf 'timestamp:1\\tfile:pkg\\tversion:v1.4.0')\" "
                              ">/dev/null 2>&1 && base64 -w0 key.pub >key.b64 && "
                              "base64 -w0 pkg.sig >sig.b64",
                              dir.string())),
              0);
    UpdateInfo info = info_for("/serve/pkg");
    info.pubkey = read_file(dir / "key.b64");
    info.signature = read_file(dir / "sig.b64");
    info.require_signed_version = true;
    info.headers = {{"accept", "application/x-custom"}};

    auto r = download_update(info);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(std::string(r->begin(), r->end()), package);
    EXPECT_EQ(origin.requests().back()["headers"]["accept"], "application/x-custom");

    info.version = "1.4.1";
    auto wrong_version = download_update(info);
    ASSERT_FALSE(wrong_version);
    EXPECT_TRUE(wrong_version.error().text().starts_with("The update was signed for version"))
        << wrong_version.error().text();
}

} // namespace
