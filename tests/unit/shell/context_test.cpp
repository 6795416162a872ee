// The configuration built into the program: every value the shell sets, pinned in one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "context.hpp"
#include "embedded_assets.hpp"
#include "updater_key.hpp"

namespace {

using nlohmann::json;

// Built once on first use and shared by every row, so all rows check the same context.
const fw::AppContext &context() {
    static const fw::AppContext built = zorvi::build_app_context(zorvi::embedded_asset_table());
    return built;
}

// Each row pulls one value out as JSON and compares it with its pinned value. A mismatch is
// reported under the row's name.
TEST(BuiltInConfiguration, HoldsTheShellsValues) {
    struct Pinned {
        const char *what;
        std::function<json(const fw::AppContext &)> value;
        json expected;
    };
    const Pinned table[] = {
        {"product name", [](auto &c) { return c.config.product_name; }, "Zorvi"},
        {"version", [](auto &c) { return c.config.version; }, "0.1.1"},
        {"identifier", [](auto &c) { return c.config.identifier; }, "com.zorvi.desktop"},
        {"content-security policy", [](auto &c) { return c.config.csp; },
         "default-src 'self'; connect-src 'self' https: http://localhost:*; img-src 'self' "
         "data:; style-src 'self' 'unsafe-inline'"},
        {"frontend folder", [](auto &c) { return c.config.frontend_dist; }, "../shell"},
        {"bundle icons",
         [](auto &c) { return json(c.config.bundle_icons); },
         {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
          "icons/icon.ico"}},
        {"component settings",
         [](auto &c) {
             // A copy is edited, so the key stays in the context for the "updater key" row.
             json settings = c.config.plugins;
             settings["updater"].erase("pubkey"); // the build's own, checked below
             return settings;
         },
         {{"deep-link", {{"desktop", {{"schemes", {"zorvi"}}}}}},
          {"updater",
           {{"requireSignedVersion", true}, {"windows", {{"installMode", "passive"}}}}}}},
        {"updater key", [](auto &c) { return c.config.plugins["updater"]["pubkey"]; },
         std::string(zorvi::updater_pubkey())},
        {"product",
         [](auto &c) {
             // Five product fields are packed into one array in a fixed order, so one comparison
             // checks all of them.
             const auto &p = c.product;
             return json{p.name, p.version.to_string(), p.authors, p.description, p.package_name};
         },
         {"Zorvi", "0.1.1", "Zorvi", "Zorvi for macOS and Windows", "zorvi"}},
        {"window icon",
         [](auto &c) {
             const auto &icon = c.default_window_icon;
             // A missing icon compares as "none" instead of being dereferenced.
             if (!icon) return json("none");
             // The RGBA buffer holds four bytes a pixel, so 128 × 128 gives 65,536 bytes.
             return json{icon->width, icon->height, icon->rgba.size()};
         },
         json{128, 128, 128 * 128 * 4}},
        {"embedded pages",
         [](auto &c) {
             // Keys are listed in the order entries() yields them, so the pinned list also pins
             // that order.
             json keys = json::array();
             for (const auto &entry : c.assets.entries())
                 keys.push_back(std::string(entry.key));
             return keys;
         },
         {"/icon.svg", "/index.html", "/splash.js"}},
    };
    for (const auto &row : table) {
        EXPECT_EQ(row.value(context()), row.expected) << row.what;
    }
    // The total length is pinned beside the text, so a change in spacing fails too.
    EXPECT_EQ(context().config.csp.size(), 120u);
    EXPECT_EQ(zorvi::updater_pubkey().size(), 152u) << "a two-line minisign public key in base64";
}

} // namespace
