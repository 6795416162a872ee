#pragma once
// The updater's HTTP client: one blocking GET per call on a fresh libcurl handle. Safe to call
// from several threads at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/expected.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// Takes a response body piece by piece as it arrives, on the thread that made the request.
class BodySink {
  public:
    virtual ~BodySink() = default;
    /// The next piece. An error stops the transfer, with its text as the reason.
    virtual Result<> write(std::span<const std::uint8_t> bytes) = 0;
};

/// An overall deadline that follows the body's declared length: the transfer must end within
/// `base_seconds` plus one second for every `bytes_per_second` bytes declared, or within
/// `unknown_length_seconds` when the response declares no length (also while it has not
/// answered yet).
struct LengthDeadline {
    long base_seconds = 0;
    long bytes_per_second = 0;
    long unknown_length_seconds = 0;
};

struct HttpRequest {
    std::string url;
    HeaderList headers;
    TransferLimits limits;
    /// Refuse redirects to anything but https (the release endpoint must stay secure).
    bool https_redirects_only = false;
    /// The longest body accepted, in bytes; 0 accepts any length. A successful answer that
    /// declares a longer Content-Length is refused before its body is read.
    std::uint64_t max_body_bytes = 0;
    /// The whole request, connect included, must end within this; 0 sets no overall deadline.
    long deadline_seconds = 0;
    /// A deadline by the declared length, checked beside the one above.
    std::optional<LengthDeadline> length_deadline;
    /// Where the body of a successful answer goes; null collects it in HttpResponse::body.
    BodySink *sink = nullptr;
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

/// One GET. The body of a successful answer (status 200 to 299) goes to the request's sink, or is
/// held in the response and freed when the request fails; the body of a redirect that is not
/// followed is read and dropped. Any other answer ends the transfer once its status and headers
/// have arrived (its body is never read), as an error carrying that status. A body must keep to its
/// declared Content-Length (when several are declared, to the smallest) and to the request's
/// limit: the first byte past either stops the transfer, as does a sink error or memory running
/// out.
expected<HttpResponse, HttpError> http_get(const HttpRequest &request);

/// "404 Not Found"; the code alone when no standard reason phrase is known.
std::string status_text(long status);

/// Case-insensitive header name lookup.
bool has_header(const HeaderList &headers, std::string_view name);

} // namespace fw::updater
