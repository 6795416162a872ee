#pragma once
// Deep links: zorvi://open?path=/app/… brings the main window forward and navigates it to that
// page of the application.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "url/url.hpp"

namespace zorvi {

inline constexpr std::string_view deep_link_log_target = "zorvi::deep_link";

/// The page a deep link leads to on the application at `app`, or nothing when the link is not
/// acceptable (scheme, host "open", the first "path" query pair, an in-app target).
std::optional<fw::url::Url> deep_link_target(const fw::url::Url &link, const fw::url::Url &app);

/// Main thread: navigates the main window for every acceptable link, in order; logs the others.
void handle_deep_links(const fw::AppHandle &app, const std::vector<fw::url::Url> &links);

/// The payload of "deep-link://new-url": a JSON array of absolute URLs, nothing else.
fw::Result<std::vector<fw::url::Url>> parse_deep_link_payload(std::string_view payload);

/// The listener of "deep-link://new-url"; a payload that does not parse is dropped silently.
void on_deep_link_event(const fw::AppHandle &app, const std::string &payload);

} // namespace zorvi
