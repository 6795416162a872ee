/*
 * Builds the shell's windows and the policies every one of them shares. app_window_builder sets
 * the title, an identity script carrying a JSON record (platform, version, app origin) and the
 * navigation, pop-up, download, load-failure and authentication handlers. Navigations stay in the
 * window for application URLs, the asset host and blob, data and about URLs. All others are
 * refused, and handed to the system only when their scheme is http, https, mailto or tel. Pop-ups
 * to application URLs become numbered child windows. The main window is built hidden, then shown,
 * and show_main_window builds it again when none exists.
 */
#include "window.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "downloads.hpp"
#include "origin.hpp"
#include "plugins/opener/opener.hpp"

namespace zorvi {

// Starts at 1, so the first child is "child-1"; fetch_add gives each caller, on any thread, a
// number of its own.
std::atomic<std::uint64_t> child_window_counter{1};

namespace {

constexpr std::string_view shell_placeholder = "__ZORVI_SHELL__";

// Runs in every top-level document before the page's own scripts.
constexpr std::string_view identity_template =
    "((shell) => {\r\n"
    "  Object.defineProperty(window, \"__ZORVI_DESKTOP__\", { value: Object.freeze(shell) });\r\n"
    "  if (location.origin !== shell.origin) {\r\n"
    "    return;\r\n"
    "  }\r\n"
    "  const secure = location.protocol === \"https:\" ? \"; Secure\" : \"\";\r\n"
    "  document.cookie = \"zorvi_shell=\" + shell.platform + \"; Path=/; Max-Age=31536000; "
    "SameSite=Lax\" + secure;\r\n"
    "})(__ZORVI_SHELL__);\r\n";

// The platform this build runs on, published to pages and sent as the cookie's value.
constexpr std::string_view shell_platform = "linux";

// Any scheme outside this list that is not allowed in-window is blocked without a trace.
const std::array<std::string_view, 4> external_schemes = {"http", "https", "mailto", "tel"};

// The start page shows its offline notice at once when it is given the page that failed.
constexpr std::string_view offline_page = "index.html?retry=";

// Percent-encodes everything but the unreserved characters, for a query value.
std::string encode_query_value(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // Each other byte becomes '%' and its two hex digits, high nibble first: a space
            // (0x20) gives "%20", ':' (0x3A) gives "%3A".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string shell_info_json(const fw::ProductInfo &product) {
    nlohmann::json info = nlohmann::json::object(); // std::map keeps the keys sorted
    info["platform"] = shell_platform;
    info["version"] = product.version.to_string();
    info["origin"] = fw::url::origin(app_url()).ascii_serialization();
    // dump() with no indent gives compact text, keys in the order origin, platform, version.
    return info.dump();
}

std::string identity_script(std::string_view shell_info) {
    std::string script(identity_template);
    // The next search starts after the inserted record, so a record that itself holds the
    // placeholder is not expanded again and the loop ends.
    for (auto at = script.find(shell_placeholder); at != std::string::npos;
         at = script.find(shell_placeholder, at + shell_info.size())) {
        script.replace(at, shell_placeholder.size(), shell_info);
    }
    return script;
}

fw::WindowBuilder app_window_builder(const fw::AppHandle &app, std::string label,
                                     fw::StartLocation start) {
    fw::WindowBuilder builder(std::move(label), std::move(start));
    builder.title(app.product().name);
    builder.initialization_script(identity_script(shell_info_json(app.product())));
    // The handlers capture their own copy of the handle by value, not a reference to the caller's.
    builder.on_navigation([app](const fw::url::Url &url) { return handle_navigation(app, url); });
    builder.on_new_window([app](fw::url::Url url, fw::NewWindowFeatures features) {
        return handle_new_window(app, std::move(url), std::move(features));
    });
    builder.on_download(std::make_shared<std::function<bool(fw::Window &, fw::DownloadEvent &)>>(
        [](fw::Window &window, fw::DownloadEvent &event) {
            handle_download(window.app().state<fw::opener::Opener>(), event);
            return true;
        }));
    builder.on_load_failed(handle_load_failed);
    builder.on_authentication(allows_authentication);
    return builder;
}

fw::Result<std::shared_ptr<fw::Window>> create_main_window(const fw::AppHandle &app) {
    auto builder = app_window_builder(app, std::string(main_window_label),
                                      fw::StartLocation::app("index.html"));
    // The window is shown only after a successful build; a failed show is returned as an error
    // although the window was built.
    builder.inner_size(1280, 832).min_inner_size(800, 560).visible(false);
    auto window = std::move(builder).build(app);
    if (!window) return window;
    if (auto shown = (*window)->show(); !shown) return fw::fail(std::move(shown).error());
    return window;
}

void show_main_window(const fw::AppHandle &app) {
    auto window = app.find_window(main_window_label);
    // A missing main window is built afresh; if that fails, only a log record remains and nothing
    // is shown.
    if (!window) {
        auto created = create_main_window(app);
        if (!created) {
            FW_LOG(fw::log::Level::error, window_target, "could not open the main window: {}",
                   created.error().text());
            return;
        }
        window = *created;
    }
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
}

void navigate_main_window(const fw::AppHandle &app, fw::url::Url target) {
    auto window = app.find_window(main_window_label);
    // With no main window the target is dropped silently.
    if (!window) return;
    if (auto navigated = window->navigate(target); !navigated) {
        FW_LOG(fw::log::Level::error, window_target, "could not navigate the main window: {}",
               navigated.error().text());
    }
}

bool handle_navigation(const fw::AppHandle &app, const fw::url::Url &url) {
    if (is_app_url(url)) return true;
    // Only the asset scheme serves the shell's own pages: shell.localhost over http(s) is loopback
    // here, where any local service could answer.
    if (url.scheme() == fw::asset_scheme && url.hostname() == fw::asset_host) return true;
    // These three schemes are judged by scheme alone, whatever the rest of the URL holds.
    if (url.scheme() == "blob" || url.scheme() == "data" || url.scheme() == "about") return true;
    // The in-window load is refused in every remaining case; open_in_browser decides whether the
    // system gets the URL.
    open_in_browser(app, url);
    return false;
}

fw::NewWindowResponse handle_new_window(const fw::AppHandle &app, fw::url::Url url,
                                        fw::NewWindowFeatures features) {
    if (!is_app_url(url)) {
        open_in_browser(app, url);
        return fw::NewWindowResponse::deny();
    }
    // The number is taken before the build, so a failed build still uses it up.
    const auto n = child_window_counter.fetch_add(1);
    // The child starts at about:blank, not at url. A parse failure here ends the process.
    auto blank = fw::url::parse("about:blank");
    if (!blank) {
        std::fprintf(stderr, "valid URL: %s\n", blank.error().text().c_str());
        std::abort();
    }
    auto builder =
        app_window_builder(app, "child-" + std::to_string(n), fw::StartLocation::external(*blank));
    // 1024×768 applies unless the request gives a size; a requested position is passed through as
    // is.
    builder.inner_size(1024, 768);
    if (features.position) builder.position(features.position->x, features.position->y);
    if (features.size) builder.inner_size(features.size->width, features.size->height);
    builder.related_to(std::move(features.opener));
    auto window = std::move(builder).build(app);
    if (!window) {
        FW_LOG(fw::log::Level::error, window_target, "could not open a window for {}: {}",
               url.href(), window.error().text());
        return fw::NewWindowResponse::deny();
    }
    return fw::NewWindowResponse::create(*window);
}

std::optional<fw::StartLocation> handle_load_failed(const fw::url::Url &url) {
    if (!is_app_url(url)) return std::nullopt;
    // The failed href is encoded whole, so its own '?', '&' and '/' cannot split the query: "a
    // b/?" becomes "retry=a%20b%2F%3F".
    return fw::StartLocation::app(std::string(offline_page) + encode_query_value(url.href()));
}

bool allows_authentication(const fw::url::Url &origin) {
    // Scheme, host and port must all equal app_url()'s; the path plays no part.
    return fw::url::same_origin(fw::url::origin(origin), fw::url::origin(app_url()));
}

void open_in_browser(const fw::AppHandle &app, const fw::url::Url &url) {
    if (std::find(external_schemes.begin(), external_schemes.end(), url.scheme()) ==
        external_schemes.end()) {
        return;
    }
    auto &opener = app.state<fw::opener::Opener>();
    // A failure is only logged; the caller has already refused the in-window load.
    if (auto opened = opener.open_url(url.href()); !opened) {
        FW_LOG(fw::log::Level::error, window_target, "could not open {} in the browser: {}",
               url.href(), opened.error().text());
    }
}

} // namespace zorvi
