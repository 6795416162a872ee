// url_probe: parses URLs read from standard input and prints what the URL API would show.
//
// Input: one case per line. A line holds a JSON string literal with the input, optionally
// followed by a TAB and a second JSON string literal with the base URL:
//
//     "http://example.com/a b"
//     "../x"<TAB>"http://example.com/a/b"
//
// JSON encoding lets inputs carry tabs, newlines and any other code point. Output: one compact
// JSON object per line, with the keys href, origin, protocol, username, password, host, hostname,
// port, pathname, search and hash, or {"failure":true} when the input (or the base) does not
// parse. A line that is not valid JSON gives {"error":"<reason>"}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace {

nlohmann::json describe(const fw::url::Url &u) {
    auto s = [](std::string_view v) { return std::string(v); };
    return {{"href", u.href()},
            {"origin", fw::url::origin(u).ascii_serialization()},
            {"protocol", s(u.protocol())},
            {"username", s(u.username())},
            {"password", s(u.password())},
            {"host", s(u.host())},
            {"hostname", s(u.hostname())},
            {"port", s(u.port_text())},
            {"pathname", s(u.pathname())},
            {"search", s(u.search())},
            {"hash", s(u.hash())}};
}

nlohmann::json probe(const std::string &line) {
    auto tab = line.find('\t');
    auto input = nlohmann::json::parse(line.substr(0, tab)).get<std::string>();
    if (tab == std::string::npos) {
        auto u = fw::url::parse(input);
        return u ? describe(*u) : nlohmann::json{{"failure", true}};
    }
    auto base_text = nlohmann::json::parse(line.substr(tab + 1)).get<std::string>();
    auto base = fw::url::parse(base_text);
    if (!base) return {{"failure", true}};
    auto u = fw::url::parse(input, &*base);
    return u ? describe(*u) : nlohmann::json{{"failure", true}};
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::json out;
        try {
            out = probe(line);
        } catch (const std::exception &e) {
            out = {{"error", e.what()}};
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
