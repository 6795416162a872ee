/*
 * Decides whether a URL belongs to the web application. The application URL is parsed once from
 * the build-time ZORVI_APP_URL, and a failed parse ends the process on first use. A URL qualifies
 * only when its origin equals that URL's origin and its path is one of the in-app paths.
 */
#include "origin.hpp"

#include <cstdio>
#include <cstdlib>

#ifndef ZORVI_APP_URL
#define ZORVI_APP_URL "https://zorvi.app"
#endif

namespace zorvi {
namespace {

// Each prefix counts both alone and as a folder: "/api" and "/api/x" match, "/apix" does not.
constexpr std::string_view app_prefixes[] = {"/app", "/api", "/auth"};

} // namespace

fw::url::Url load_app_url(std::string_view text) {
    auto parsed = parse_app_url(text);
    if (!parsed) {
        std::fprintf(stderr, "ZORVI_APP_URL must be an absolute URL: %s\n",
                     parsed.error().text().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*parsed);
}

fw::Result<fw::url::Url> parse_app_url(std::string_view text) { return fw::url::parse(text); }

const fw::url::Url &app_url() {
    // A function-local static gives the one-time, thread-safe initialisation.
    static const fw::url::Url url = load_app_url(ZORVI_APP_URL);
    return url;
}

bool is_app_path(std::string_view path) {
    if (path == "/") return true;
    for (auto prefix : app_prefixes) {
        if (path == prefix) return true;
        // Requiring '/' right after the prefix keeps look-alikes such as "/apps" or "/authors"
        // out. The size test comes first so the index is always in range.
        if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
            return true;
    }
    return false;
}

bool is_app_url_for(const fw::url::Url &url, const fw::url::Url &app) {
    // Both origins are computed afresh: opaque ones never compare equal, not even to themselves.
    if (!fw::url::same_origin(fw::url::origin(url), fw::url::origin(app))) return false;
    return is_app_path(url.pathname());
}

bool is_app_url(const fw::url::Url &url) { return is_app_url_for(url, app_url()); }

} // namespace zorvi
