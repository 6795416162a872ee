/*
 * Assembles the program's fixed configuration into an AppContext: product name, identifier,
 * content security policy, bundled icon paths and the deep-link and updater plugin settings, then
 * the embedded asset table, the default window icon decoded from the embedded PNG, and the product
 * info. An icon that fails to load only logs a warning and leaves the window icon empty. A
 * product_version that is not valid semver ends the process, since build_app_context has no way to
 * report an error.
 */
#include "context.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/icon.hpp"
#include "core/log.hpp"
#include "embedded_assets.hpp"
#include "updater_key.hpp"
#include "version.hpp"

namespace zorvi {

namespace {

// Pages may load content only from their own origin, but they may also connect to any https host
// and to http on localhost at any port, show data: images and use inline styles.
constexpr const char *content_security_policy =
    "default-src 'self'; connect-src 'self' https: http://localhost:*; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'";

std::optional<fw::Icon> load_default_window_icon() {
    auto icon = fw::load_default_window_icon(embedded_icon_png());
    if (!icon) {
        FW_LOG(fw::log::Level::warn, "fw::image",
               "failed to load the default window icon from the application icon resource: {}",
               "Can not load Image from icon resources: " + icon.error().text());
        return std::nullopt;
    }
    return std::move(*icon);
}

fw::semver::Version parse_product_version(std::string_view text) {
    auto version = fw::semver::parse(text);
    if (!version) {
        std::fprintf(stderr, "invalid product version: %s\n", version.error().text().c_str());
        std::abort();
    }
    return *version;
}

} // namespace

fw::AppContext build_app_context(fw::EmbeddedAssetTable assets) {
    fw::AppContext context;
    auto &config = context.config;
    config.product_name = "Zorvi";
    config.version = std::string(product_version);
    config.identifier = "com.zorvi.desktop";
    config.csp = content_security_policy;
    config.frontend_dist = "../shell";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.plugins["deep-link"] = {{"desktop", {{"schemes", {"zorvi"}}}}};
    // main.cpp starts the update thread only when this pubkey is a non-empty string, so an empty
    // updater_pubkey() turns update checks off.
    config.plugins["updater"] = {{"pubkey", std::string(updater_pubkey())},
                                 {"requireSignedVersion", true},
                                 {"windows", {{"installMode", "passive"}}}};
    context.assets = assets;
    context.default_window_icon = load_default_window_icon();
    context.product = fw::ProductInfo{
        .name = config.product_name,
        .version = parse_product_version(product_version),
        .authors = "Zorvi",
        .description = "Zorvi for macOS and Windows",
        .package_name = "zorvi",
    };
    return context;
}

} // namespace zorvi
