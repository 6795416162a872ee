#pragma once
// A loopback HTTPS origin for the updater's tests (tests/fixtures/https_origin.py), whose
// throw-away CA is trusted through SSL_CERT_FILE, with helpers to sign what it serves with minisign
// and to read this process's memory figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorvi::testing {

inline std::string read_text(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path &p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline int run_shell(const std::string &command) { return std::system(command.c_str()); }

/// One origin: its own folder, certificates and port; stopped and removed with the value.
class HttpsOrigin {
  public:
    explicit HttpsOrigin(int lifetime_seconds = 120) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / fmt::format("zorvi-origin-{:08x}", rd());
        std::filesystem::create_directories(root_);
        std::string script = std::string(ZORVI_SOURCE_DIR) + "/tests/fixtures/https_origin.py";
        run_shell(fmt::format("python3 '{}' --root '{}' --lifetime {} >'{}/server.log' 2>&1 & "
                              "echo $! >'{}/pid'",
                              script, root_.string(), lifetime_seconds, root_.string(),
                              root_.string()));
        for (int i = 0; i < 200 && !std::filesystem::exists(root_ / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = read_text(root_ / "port");
        if (port_.empty())
            ADD_FAILURE() << "origin did not start: " << read_text(root_ / "server.log");
    }
    ~HttpsOrigin() {
        std::string pid = read_text(root_ / "pid");
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
            pid.pop_back();
        if (!pid.empty()) run_shell("kill " + pid + " 2>/dev/null");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    HttpsOrigin(const HttpsOrigin &) = delete;
    HttpsOrigin &operator=(const HttpsOrigin &) = delete;

    std::string ca() const { return (root_ / "ca.pem").string(); }
    std::string url(std::string_view path) const {
        return fmt::format("https://127.0.0.1:{}{}", port_, path);
    }
    /// What /serve/NAME answers.
    void serve(std::string_view name, int status, std::string_view body = {}) const {
        write_text(root_ / (std::string(name) + ".status"), std::to_string(status));
        write_text(root_ / (std::string(name) + ".body"), body);
    }
    /// The file /serve/NAME sends as its body.
    std::filesystem::path body_file(std::string_view name) const {
        return root_ / (std::string(name) + ".body");
    }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_text(root_ / "requests.jsonl"));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    const std::filesystem::path &root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::string port_;
};

/// A minisign key pair made for one test in `folder`.
class SigningKey {
  public:
    explicit SigningKey(std::filesystem::path folder) : folder_(std::move(folder)) {
        ok_ = run_shell(fmt::format("cd '{}' && minisign -G -W -p key.pub -s key.sec >/dev/null "
                                    "2>&1",
                                    folder_.string())) == 0;
    }
    bool ok() const { return ok_; }
    /// The public-key file in base64, as the updater's settings hold it.
    std::string pubkey_b64() const { return base64_of(folder_ / "key.pub"); }
    /// The signature file of `file` in base64, as a manifest carries it; empty on failure.
    /// Prehashed unless `legacy`; the trusted comment names `version`.
    std::string sign(const std::filesystem::path &file, std::string_view version,
                     bool legacy = false) const {
        std::filesystem::path sig = folder_ / "package.minisig";
        int rc = run_shell(fmt::format(
            "minisign -S {} -s '{}' -m '{}' -x '{}' -t \"$(printf 'timestamp:1\\tfile:pkg\\t"
            "version:{}')\" >/dev/null 2>&1",
            legacy ? "-l" : "", (folder_ / "key.sec").string(), file.string(), sig.string(),
            version));
        return rc == 0 ? base64_of(sig) : std::string();
    }

  private:
    std::string base64_of(const std::filesystem::path &file) const {
        std::filesystem::path out = folder_ / "b64.out";
        if (run_shell(fmt::format("base64 -w0 '{}' >'{}'", file.string(), out.string())) != 0)
            return {};
        return read_text(out);
    }

    std::filesystem::path folder_;
    bool ok_ = false;
};

/// A field of /proc/self/status in KiB ("VmHWM", "RssAnon"); -1 when it is missing.
inline long status_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

/// Starts this process's peak resident memory (VmHWM) afresh from its present size.
inline bool reset_peak_memory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Address-space limits do not work under ASan (its shadow memory) nor under TSan (an allocation
// that fails ends the process instead of throwing), and their memory figures are their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_memory = true;
#elif defined(__has_feature)
inline constexpr bool sanitized_memory =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool sanitized_memory = false;
#endif

} // namespace zorvi::testing
