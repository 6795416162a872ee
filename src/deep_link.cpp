#include "deep_link.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "origin.hpp"
#include "window.hpp"

namespace zorvi {

namespace {

constexpr std::string_view link_scheme = "zorvi";
constexpr std::string_view link_host = "open";
constexpr std::string_view target_query_name = "path";

} // namespace

std::optional<fw::url::Url> deep_link_target(const fw::url::Url &link, const fw::url::Url &app) {
    // Hosts of non-special schemes keep their letter case, so "OPEN" does not match.
    if (link.scheme() != link_scheme || !link.has_host() || link.hostname() != link_host) {
        return std::nullopt;
    }
    auto query = link.query();
    if (!query || query->empty()) return std::nullopt;
    // The first "path" pair alone decides, whatever follows it.
    for (auto &[name, value] : fw::url::form_urlencoded_parse(*query)) {
        if (name != target_query_name) continue;
        if (!value.starts_with('/') || value.starts_with("//")) return std::nullopt;
        auto target = fw::url::parse(value, &app);
        if (!target || !is_app_url_for(*target, app)) return std::nullopt;
        return std::move(*target);
    }
    return std::nullopt;
}

void handle_deep_links(const fw::AppHandle &app, std::vector<fw::url::Url> links) {
    for (auto &link : links) {
        auto target = deep_link_target(link, app_url());
        if (!target) {
            FW_LOG(fw::log::Level::warn, deep_link_log_target, "ignored deep link {}", link.href());
            continue;
        }
        show_main_window(app);
        navigate_main_window(app, std::move(*target));
    }
}

fw::Result<std::vector<fw::url::Url>> parse_deep_link_payload(std::string_view payload) {
    auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return fw::fail("not a JSON array");
    std::vector<fw::url::Url> links;
    for (const auto &item : json) {
        if (!item.is_string()) return fw::fail("not a string");
        auto link = fw::url::parse(item.get<std::string>());
        if (!link) return fw::fail(std::move(link).error());
        links.push_back(std::move(*link));
    }
    return links;
}

void on_deep_link_event(const fw::AppHandle &app, const std::string &payload) {
    auto links = parse_deep_link_payload(payload);
    if (!links) return;
    handle_deep_links(app, std::move(*links));
}

} // namespace zorvi
