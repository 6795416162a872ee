#pragma once
// The updater's HTTP client: one blocking GET per call on a fresh libcurl handle. Safe to call
// from several threads at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    HeaderList headers;
    TransferLimits limits;
    /// Refuse redirects to anything but https (the release endpoint must stay secure).
    bool https_redirects_only = false;
    /// The longest body accepted, in bytes; 0 accepts any length.
    std::size_t max_body_bytes = 0;
    /// The whole request, connect included, must end within this; 0 sets no overall deadline.
    long deadline_seconds = 0;
};

struct HttpResponse {
    long status = 0;
    std::string url; // after redirects
    std::vector<std::uint8_t> body;
};

struct HttpError {
    /// The status line had arrived when the transfer failed (the body could not be received).
    bool response_started = false;
    long status = 0;
    /// "error sending request (url): reason" or "request or response body error (url): reason".
    std::string text;
};

/// The User-Agent every update request carries.
extern const char *const user_agent;

/// The body is held as it arrives and freed when the request fails. A body longer than the
/// request's limit, or one that cannot be held in memory, fails the request.
expected<HttpResponse, HttpError> http_get(const HttpRequest &request);

/// "404 Not Found"; the code alone when no standard reason phrase is known.
std::string status_text(long status);

/// Case-insensitive header name lookup.
bool has_header(const HeaderList &headers, std::string_view name);

} // namespace fw::updater
