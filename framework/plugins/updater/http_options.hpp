#pragma once
// The options every update request sets on its libcurl handle. An option that libcurl refuses
// fails the request: a libcurl without the protocol restriction, say, must not fetch other
// schemes. Only http.cpp and its tests include this.
#include <functional>
#include <variant>
#include <vector>

#include <curl/curl.h>

#include "plugins/updater/http.hpp"

namespace fw::updater::detail {

using OptionValue = std::variant<long, const char *, void *, curl_slist *, curl_write_callback,
                                 curl_xferinfo_callback>;

struct CurlOption {
    CURLoption id;
    const char *name; // "CURLOPT_…"
    OptionValue value;
};

/// What a request's options point at.
struct OptionTargets {
    void *transfer = nullptr; // what the transfer's callbacks share
    char *error_buffer = nullptr;
    curl_slist *headers = nullptr;
};

/// Every option of `request`, in the order they are set.
std::vector<CurlOption> request_options(const HttpRequest &request, const OptionTargets &targets);

/// Sets one option on a handle: libcurl's curl_easy_setopt, or a stand-in in tests.
using SetOption = std::function<CURLcode(CURL *handle, const CurlOption &option)>;
CURLcode set_with_libcurl(CURL *handle, const CurlOption &option);

/// http_get, with the options set through `set`.
expected<HttpResponse, HttpError> http_get(const HttpRequest &request, const SetOption &set);

} // namespace fw::updater::detail
