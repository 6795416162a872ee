#include "plugins/updater/http.hpp"

#include "core/guarded.hpp"
#include "plugins/updater/http_options.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <curl/curl.h>
#include <fmt/format.h>

namespace fw::updater {

const char *const user_agent = "zorvi-updater/0.1.1";

namespace {

struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share. A callback that stops the transfer says why here;
// nothing may be thrown through libcurl: what can throw in them runs through call_guarded.
struct Transfer {
    enum class Stop {
        none,
        declared_too_large,
        longer_than_declared,
        too_large,
        unsuccessful,
        sink_failed,
        out_of_memory,
        too_slow,
        deadline,
        status_unknown
    };

    Transfer(CURL *h, std::vector<std::uint8_t> &b, const HttpRequest &req)
        : handle(h), body(b), sink(req.sink), max_body_bytes(req.max_body_bytes),
          limits(req.limits), length_deadline(req.length_deadline) {}

    CURL *handle;
    std::vector<std::uint8_t> &body;
    BodySink *sink;
    std::uint64_t max_body_bytes;
    TransferLimits limits;
    std::optional<LengthDeadline> length_deadline;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // The answer being received: its status once its headers are complete, its smallest declared
    // length, and how many body bytes have arrived.
    long status = 0;
    bool headers_complete = false;
    std::optional<std::uint64_t> declared;
    std::uint64_t received = 0;
    long deadline_seconds = 0; // 0: none

    Stop stop = Stop::none;
    std::string sink_error;
};

bool successful(long status) { return status >= 200 && status <= 299; }

// The limits and rules of an answer depend on its status.
constexpr const char *status_unknown_reason = "libcurl cannot tell the response's status";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The value of a Content-Length line; a number too large to hold counts as the largest. Anything
// but digits is left to libcurl, which refuses it.
std::optional<std::uint64_t> content_length(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !equal_ignoring_case(trim_blanks(line.substr(0, colon)), "content-length"))
        return std::nullopt;
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        n = n * 10 + digit;
    }
    return n;
}

long deadline_for(const LengthDeadline &rule, std::optional<std::uint64_t> declared) {
    if (!declared || rule.bytes_per_second <= 0) return rule.unknown_length_seconds;
    std::uint64_t extra = *declared / static_cast<std::uint64_t>(rule.bytes_per_second);
    constexpr auto longest = static_cast<std::uint64_t>(LONG_MAX / 2);
    return rule.base_seconds + static_cast<long>(std::min(extra, longest));
}

// Every header line of every answer (interim ones and redirects included) passes here. Once the
// headers of an answer are complete, an unsuccessful status ends the transfer, and a successful
// one is held to the declared length and to the limit before any of its body is read.
std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) noexcept {
    auto &transfer = *static_cast<Transfer *>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after an interim one, or a redirect being followed).
        transfer.status = 0;
        transfer.headers_complete = false;
        transfer.declared.reset();
        return length;
    }
    // Trailers after a chunked body change nothing.
    if (transfer.headers_complete) return length;
    if (!trim_blanks(line).empty()) {
        if (auto declared = content_length(line))
            transfer.declared = std::min(*declared, transfer.declared.value_or(UINT64_MAX));
        return length;
    }
    long status = 0;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        transfer.stop = Transfer::Stop::status_unknown;
        return 0;
    }
    transfer.status = status;
    // Interim answers are followed by the real one; redirects may be followed, and the body of
    // one that is not still meets the write callback's check.
    if (status < 200 || (status >= 300 && status <= 399)) return length;
    transfer.headers_complete = true;
    if (!successful(status)) {
        transfer.stop = Transfer::Stop::unsuccessful;
        return 0;
    }
    if (transfer.max_body_bytes != 0 && transfer.declared &&
        *transfer.declared > transfer.max_body_bytes) {
        transfer.stop = Transfer::Stop::declared_too_large;
        return 0;
    }
    if (transfer.length_deadline)
        transfer.deadline_seconds = deadline_for(*transfer.length_deadline, transfer.declared);
    return length;
}

// Hands a piece of the body to the sink or the response; false (with the reason) stops. What
// throws there (memory running out, as a rule) is reported and stops the transfer.
bool store_piece(Transfer &transfer, std::span<const std::uint8_t> piece) noexcept {
    return call_guarded(
        "the update request's body",
        [&] {
            if (!transfer.sink) {
                transfer.body.insert(transfer.body.end(), piece.begin(), piece.end());
                return true;
            }
            auto written = transfer.sink->write(piece);
            if (written) return true;
            transfer.sink_error = std::move(written).error().text();
            transfer.stop = Transfer::Stop::sink_failed;
            return false;
        },
        [&] {
            transfer.stop = Transfer::Stop::out_of_memory;
            return false;
        });
}

std::size_t collect(char *data, std::size_t size, std::size_t count, void *user) noexcept {
    auto &transfer = *static_cast<Transfer *>(user);
    const std::size_t length = size * count;
    // The body of a redirect that is not followed is read and dropped, within the same bounds, so
    // that its status reaches the caller as an answer.
    const bool dropped = transfer.status >= 300 && transfer.status <= 399;
    if (!dropped && (!transfer.headers_complete || !successful(transfer.status))) {
        transfer.stop = Transfer::Stop::unsuccessful;
        return 0;
    }
    if (transfer.declared && length > *transfer.declared - transfer.received) {
        transfer.stop = Transfer::Stop::longer_than_declared;
        return 0;
    }
    if (transfer.max_body_bytes != 0 && length > transfer.max_body_bytes - transfer.received) {
        transfer.stop = Transfer::Stop::too_large;
        return 0;
    }
    if (!dropped && !store_piece(transfer, {reinterpret_cast<const std::uint8_t *>(data), length}))
        return 0;
    transfer.received += length;
    return length;
}

// libcurl's low-speed check only looks at the last few seconds, so a server that sends a burst
// now and then passes it forever. Here the whole transfer must keep up with the floor on average:
// each byte that arrives buys it time, and a trickle runs out of it. A stream held just above the
// floor still ends at the deadline that its declared length allows.
int keep_up(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) noexcept {
    auto &transfer = *static_cast<Transfer *>(user);
    const auto &limits = transfer.limits;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - transfer.started;
    long deadline = transfer.deadline_seconds;
    if (deadline == 0 && transfer.length_deadline)
        deadline = transfer.length_deadline->unknown_length_seconds;
    if (deadline > 0 && elapsed.count() > static_cast<double>(deadline)) {
        transfer.deadline_seconds = deadline;
        transfer.stop = Transfer::Stop::deadline;
        return 1;
    }
    if (limits.floor_bytes_per_second <= 0) return 0;
    double allowed =
        static_cast<double>(limits.stall_seconds) +
        static_cast<double>(received) / static_cast<double>(limits.floor_bytes_per_second);
    if (elapsed.count() <= allowed) return 0;
    transfer.stop = Transfer::Stop::too_slow;
    return 1;
}

std::string stop_reason(const Transfer &transfer) {
    switch (transfer.stop) {
    case Transfer::Stop::declared_too_large:
        return fmt::format("the response declares {} bytes, more than the limit of {} bytes",
                           *transfer.declared, transfer.max_body_bytes);
    case Transfer::Stop::longer_than_declared:
        return fmt::format("the body is longer than its declared length of {} bytes",
                           *transfer.declared);
    case Transfer::Stop::too_large:
        return fmt::format("the body is longer than the limit of {} bytes",
                           transfer.max_body_bytes);
    case Transfer::Stop::unsuccessful:
        return fmt::format("the server answered with status {}", transfer.status);
    case Transfer::Stop::sink_failed:
        return transfer.sink_error;
    case Transfer::Stop::out_of_memory:
        return "out of memory";
    case Transfer::Stop::too_slow:
        return fmt::format("Operation too slow. Less than {} bytes/sec transferred on average "
                           "since the transfer began",
                           transfer.limits.floor_bytes_per_second);
    case Transfer::Stop::deadline:
        return fmt::format("the transfer did not end within its deadline of {} seconds",
                           transfer.deadline_seconds);
    case Transfer::Stop::status_unknown:
        return status_unknown_reason;
    case Transfer::Stop::none:
        break;
    }
    return {};
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Sets every option through `set`; the first one refused fails the request, before anything is
// sent.
expected<void, HttpError> apply_options(CURL *h, const std::vector<detail::CurlOption> &options,
                                        const std::string &url, const detail::SetOption &set) {
    for (const auto &option : options) {
        if (CURLcode code = set(h, option); code != CURLE_OK)
            return unexpected(
                HttpError{false, 0,
                          fmt::format("error sending request ({}): libcurl refused {}: {}", url,
                                      option.name, curl_easy_strerror(code))});
    }
    return {};
}

} // namespace

bool has_header(const HeaderList &headers, std::string_view name) {
    for (const auto &[key, value] : headers) {
        if (equal_ignoring_case(key, name)) return true;
    }
    return false;
}

namespace detail {

// Security-relevant settings, one place: verified TLS peers and host names, http(s) only (a
// manifest must not make us read file:// or other schemes), no cookies or netrc credentials
// (libcurl uses neither unless asked), no decoding of compressed bodies (nothing is asked for, so
// what arrives is what is counted). Proxies come from the environment as libcurl does. Time is
// bounded by the connect limit, the low-speed floor, the average-rate check and, where the request
// has them, an overall deadline and one by the declared length.
std::vector<CurlOption> request_options(const HttpRequest &req, const OptionTargets &targets) {
    std::vector<CurlOption> options = {
        {CURLOPT_URL, "CURLOPT_URL", req.url.c_str()},
        {CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L},
        {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L},
        {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", targets.error_buffer},
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR",
         req.https_redirects_only ? "https" : "http,https"},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L},
        {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 10L},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L},
    };
    if (const char *ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
        options.push_back({CURLOPT_CAINFO, "CURLOPT_CAINFO", ca});
    if (const char *dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        options.push_back({CURLOPT_CAPATH, "CURLOPT_CAPATH", dir});
    options.insert(
        options.end(),
        {
            {CURLOPT_CONNECTTIMEOUT, "CURLOPT_CONNECTTIMEOUT", req.limits.connect_timeout_seconds},
            {CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT", req.limits.floor_bytes_per_second},
            {CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME", req.limits.stall_seconds},
        });
    if (req.deadline_seconds > 0)
        options.push_back({CURLOPT_TIMEOUT, "CURLOPT_TIMEOUT", req.deadline_seconds});
    options.insert(
        options.end(),
        {
            {CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L},
            {CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", curl_xferinfo_callback(keep_up)},
            {CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", targets.transfer},
            {CURLOPT_USERAGENT, "CURLOPT_USERAGENT", user_agent},
            {CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", curl_write_callback(on_header)},
            {CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", targets.transfer},
            {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", curl_write_callback(collect)},
            {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", targets.transfer},
            {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", targets.headers},
        });
    return options;
}

CURLcode set_with_libcurl(CURL *handle, const CurlOption &option) {
    return std::visit([&](auto value) { return curl_easy_setopt(handle, option.id, value); },
                      option.value);
}

} // namespace detail

expected<HttpResponse, HttpError> http_get(const HttpRequest &req) {
    return detail::http_get(req, detail::set_with_libcurl);
}

expected<HttpResponse, HttpError> detail::http_get(const HttpRequest &req, const SetOption &set) {
    global_init();
    HttpResponse response;
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return unexpected(
            HttpError{false, 0, fmt::format("error sending request ({}): out of memory", req.url)});
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer transfer(handle.get(), response.body, req);

    HeaderSlist list;
    for (const auto &[name, value] : req.headers) {
        // A line break would let a value smuggle further headers into the request.
        if (name.empty() || has_line_break(name) || has_line_break(value) ||
            name.find(':') != std::string::npos)
            return unexpected(HttpError{false, 0, fmt::format("invalid header `{}`", name)});
        curl_slist *grown =
            curl_slist_append(list.get(), fmt::format("{}: {}", name, value).c_str());
        if (!grown) return unexpected(HttpError{false, 0, "error sending request: out of memory"});
        // Once the list has a head, appending keeps it: the old pointer is the new one.
        (void)list.release();
        list.reset(grown);
    }
    const auto options = detail::request_options(req, {&transfer, errbuf, list.get()});
    if (auto applied = apply_options(handle.get(), options, req.url, set); !applied)
        return unexpected(std::move(applied).error());

    CURLcode code = curl_easy_perform(handle.get());
    const bool status_known =
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status) == CURLE_OK;
    // A transfer whose status cannot be told is no answer.
    if (code == CURLE_OK && !status_known)
        return unexpected(HttpError{
            false, 0,
            fmt::format("error sending request ({}): {}", req.url, status_unknown_reason)});
    char *effective = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : req.url;
    // A chunked body may end short of a length that was declared beside it.
    if (code == CURLE_OK && transfer.declared && transfer.received != *transfer.declared &&
        response.status != 204)
        return unexpected(HttpError{
            true, response.status,
            fmt::format("request or response body error ({}): the body ended after {} of its "
                        "declared {} bytes",
                        response.url, transfer.received, *transfer.declared)});
    if (code == CURLE_OK) return response;

    std::string reason = transfer.stop != Transfer::Stop::none ? stop_reason(transfer)
                         : errbuf[0]                           ? std::string(errbuf)
                                                               : curl_easy_strerror(code);
    HttpError error;
    error.status = response.status;
    // A failed redirect (refused scheme, too many hops) leaves a 3xx status: nothing was sent to
    // the final address, so it counts as a sending failure.
    error.response_started =
        response.status != 0 && (response.status < 300 || response.status >= 400);
    error.text = fmt::format("{} ({}): {}",
                             error.response_started ? "request or response body error"
                                                    : "error sending request",
                             response.url, reason);
    return unexpected(std::move(error));
}

std::string status_text(long status) {
    static const std::pair<long, const char *> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {511, "Network Authentication Required"},
    };
    for (const auto &[code, reason] : reasons) {
        if (code == status) return fmt::format("{} {}", code, reason);
    }
    return fmt::format("{}", status);
}

} // namespace fw::updater
