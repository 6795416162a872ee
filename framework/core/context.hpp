#pragma once
// What the configuration build yields and the application build consumes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assets.hpp"
#include "semver/semver.hpp"

namespace fw {

struct ProductInfo {
    std::string name;
    semver::Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

/// An RGBA image: 4 bytes a pixel, rows top-down.
struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string csp;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    /// Component settings: an object from component name to its JSON value.
    nlohmann::json plugins = nlohmann::json::object();
};

struct AppContext {
    Config config;
    ProductInfo product;
    std::optional<Icon> default_window_icon;
    EmbeddedAssetTable assets;
};

} // namespace fw
