#pragma once
// The application URL compiled into this build (ZORVI_APP_URL) and the test that decides whether
// a URL is a page of the web application that stays inside the shell.
#include <string_view>

#include "core/error.hpp"
#include "url/url.hpp"

namespace zorvi {

/// The application URL, parsed once on first use from ZORVI_APP_URL. A value that does not parse
/// ends the process with "ZORVI_APP_URL must be an absolute URL: <reason>". Thread-safe.
const fw::url::Url &app_url();

/// Parses `text` as the application URL (absolute, no base).
fw::Result<fw::url::Url> parse_app_url(std::string_view text);

/// parse_app_url, ending the process with "ZORVI_APP_URL must be an absolute URL: <reason>" on
/// standard error when `text` does not parse.
fw::url::Url load_app_url(std::string_view text);

/// True when `url` has the origin of app_url() and its path is "/", "/app", "/api", "/auth" or
/// lies below one of the last three.
bool is_app_url(const fw::url::Url &url);

/// is_app_url against an explicit application URL.
bool is_app_url_for(const fw::url::Url &url, const fw::url::Url &app);

/// True for the in-app paths: "/", and "/app", "/api", "/auth" alone or followed by "/".
bool is_app_path(std::string_view path);

} // namespace zorvi
