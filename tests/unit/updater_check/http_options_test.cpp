// The options of an update request: each one that libcurl refuses fails the request with its name
// before anything is sent, so a libcurl without one (the protocol restriction, say) cannot weaken
// the rules it carries.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/updater/http_options.hpp"

namespace {

using namespace fw::updater;

// Nothing listens on port 1: a request whose options were all taken fails to connect.
HttpRequest request() {
    HttpRequest r;
    r.url = "https://127.0.0.1:1/api/desktop/releases/latest";
    r.headers = {{"Accept", "application/json"}};
    r.limits.connect_timeout_seconds = 10;
    r.https_redirects_only = true;
    r.max_body_bytes = 1024;
    r.deadline_seconds = 30;
    return r;
}

std::vector<std::string> option_names(const HttpRequest &r) {
    std::vector<std::string> names;
    for (const auto &option : detail::request_options(r, {}))
        names.emplace_back(option.name);
    return names;
}

TEST(HttpOptions, TheRulesOfARequestAreAmongItsOptions) {
    const auto names = option_names(request());
    for (const char *rule :
         {"CURLOPT_PROTOCOLS_STR", "CURLOPT_REDIR_PROTOCOLS_STR", "CURLOPT_MAXREDIRS",
          "CURLOPT_SSL_VERIFYPEER", "CURLOPT_SSL_VERIFYHOST", "CURLOPT_CONNECTTIMEOUT",
          "CURLOPT_LOW_SPEED_LIMIT", "CURLOPT_LOW_SPEED_TIME", "CURLOPT_TIMEOUT",
          "CURLOPT_XFERINFOFUNCTION", "CURLOPT_HEADERFUNCTION", "CURLOPT_WRITEFUNCTION"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), rule), names.end()) << rule;
    }
}

TEST(HttpOptions, ThisLibcurlTakesEveryOption) {
    auto result = detail::http_get(request(), detail::set_with_libcurl);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text.find("libcurl refused"), std::string::npos)
        << result.error().text;
}

// For each option in turn, a libcurl that does not know it.
TEST(HttpOptions, ARefusedOptionFailsTheRequestBeforeAnythingElseIsSet) {
    const HttpRequest r = request();
    const auto names = option_names(r);
    for (std::size_t refused = 0; refused < names.size(); ++refused) {
        std::vector<std::string> set;
        auto result = detail::http_get(r, [&](CURL *handle, const detail::CurlOption &option) {
            set.emplace_back(option.name);
            if (option.name == names[refused]) return CURLE_UNKNOWN_OPTION;
            return detail::set_with_libcurl(handle, option);
        });
        ASSERT_FALSE(result) << names[refused];
        EXPECT_FALSE(result.error().response_started);
        EXPECT_EQ(result.error().text,
                  "error sending request (https://127.0.0.1:1/api/desktop/releases/latest): "
                  "libcurl refused " +
                      names[refused] + ": An unknown option was passed in to libcurl");
        EXPECT_EQ(set,
                  std::vector<std::string>(
                      names.begin(), names.begin() + static_cast<std::ptrdiff_t>(refused) + 1));
    }
}

} // namespace
