#pragma once
// The deep-link component: the links of the launch and the event "deep-link://new-url".
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "url/url.hpp"

namespace fw::deep_link {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

/// The argument rule: exactly the program path and one argument that parses as an absolute URL
/// whose scheme is one of `schemes`. The link, or nothing.
std::optional<url::Url> link_from_args(const std::vector<std::string> &args,
                                       const std::vector<std::string> &schemes);

/// The event's payload: a compact JSON array of the links' serialisations.
std::string links_payload(const std::vector<url::Url> &links);

/// The schemes of the component's settings ({"desktop": {"schemes": [...]}}); null settings
/// give none.
Result<std::vector<std::string>> schemes_from_settings(const nlohmann::json &settings);

/// The component's managed state. Thread-safe.
class DeepLinkState {
  public:
    explicit DeepLinkState(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

    /// A copy of the current links, or nothing when no qualifying link has arrived.
    Result<std::optional<std::vector<url::Url>>> current_deep_links() const;

    /// Applies the argument rule to another launch's arguments (program path first). A
    /// qualifying link becomes the current one and "deep-link://new-url" is emitted through
    /// `app`; anything else is ignored without a word.
    void forward_launch_args(const AppHandle &app, const std::vector<std::string> &args);

    const std::vector<std::string> &schemes() const { return schemes_; }

  private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<url::Url>> current_;
};

PluginPtr make_plugin();

} // namespace fw::deep_link
