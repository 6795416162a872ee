/*
 * Assembles the configuration of an update checker and refuses bad input at each setter. Endpoints
 * must all be https URLs, and header names must be HTTP tokens with values free of control
 * characters. Either list is replaced only when every entry passes. `new_update_checker_builder`
 * fills the configuration from the settings and the command line. `build_update_checker` moves it
 * into an immutable checker once at least one endpoint is set. The OS and CPU words of this
 * build's manifest platform keys are fixed at compile time here.
 */
#include "plugins/updater/updater.hpp"

#include <string_view>

#include <fmt/format.h>

#include "plugins/updater/manifest.hpp"

namespace fw::updater {
namespace {

// RFC 9110 token characters.
bool is_token(std::string_view name) {
    // An empty name is not a token.
    if (name.empty()) return false;
    for (char c : name) {
        // Only ASCII letters, digits and this punctuation pass: "X-Api-Key" is accepted, while "X
        // Key" (space) and "X:Key" (colon) are refused.
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool is_header_value(std::string_view value) {
    for (char ch : value) {
        // Taken as unsigned so that bytes of 0x80 and above, such as UTF-8, are allowed instead of
        // reading as negative and failing the `< 0x20` test.
        const auto c = static_cast<unsigned char>(ch);
        // Tab is the only control character allowed; CR and LF are refused, so a value cannot end
        // its header line and begin another.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

} // namespace

Result<> UpdateCheckerBuilder::endpoints(const std::vector<url::Url> &urls) {
    // Collected in a local list so that `config_` is untouched when a later URL fails.
    std::vector<std::string> hrefs;
    for (const auto &u : urls) {
        if (u.scheme() != "https")
            return fail("The configured updater endpoint must use a secure protocol like `https`.");
        hrefs.push_back(u.href());
    }
    // An empty `urls` is accepted and clears the list; `build_update_checker` then refuses to
    // build.
    config_.endpoints = std::move(hrefs);
    return {};
}

Result<> UpdateCheckerBuilder::headers(HeaderList headers) {
    for (const auto &[name, value] : headers) {
        if (!is_token(name)) return fail(fmt::format("invalid header name `{}`", name));
        if (!is_header_value(value))
            return fail(fmt::format("invalid value for header `{}`", name));
    }
    config_.headers = std::move(headers);
    return {};
}

UpdateCheckerBuilder new_update_checker_builder(UpdaterSettings settings, std::string product_name,
                                                semver::Version current_version,
                                                std::vector<std::string> startup_args,
                                                std::function<void()> before_exit) {
    // Drops the program path; an empty command line stays empty.
    if (!startup_args.empty()) startup_args.erase(startup_args.begin());
    CheckerConfig config;
    config.settings = std::move(settings);
    config.product_name = std::move(product_name);
    config.current_version = std::move(current_version);
    config.startup_args = std::move(startup_args);
    config.before_exit = std::move(before_exit);
    return UpdateCheckerBuilder(std::move(config));
}

Result<UpdateChecker> build_update_checker(UpdateCheckerBuilder builder) {
    if (builder.config().endpoints.empty()) return fail("Updater does not have any endpoints set.");
    // `take()` is rvalue-qualified, so the builder is moved from and its configuration is not
    // copied.
    return UpdateChecker(std::move(builder).take());
}

std::string_view current_os() {
    // The words of the release manifest's platform keys for the system this build targets.
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

namespace {
// Chosen at compile time; a target outside this list yields "unknown".
std::string_view current_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}
} // namespace

std::vector<std::string> current_platform_keys() {
    // This build carries no installer kind marker, so only "os-arch" is tried.
    return platform_keys(current_os(), current_arch(), std::nullopt);
}

} // namespace fw::updater
