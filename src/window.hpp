#pragma once
// Shell windows: the builder every window starts from, the main window, the navigation and
// pop-up policies and external links.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/window.hpp"
#include "url/url.hpp"

namespace zorvi {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view window_target = "zorvi::window";

/// The identity record pages read: compact JSON with sorted keys.
std::string shell_info_json(const fw::ProductInfo &product);
/// The identity script with the record in place of its placeholder.
std::string identity_script(std::string_view shell_info);

fw::WindowBuilder app_window_builder(const fw::AppHandle &app, std::string label,
                                     fw::StartLocation start);

fw::Result<std::shared_ptr<fw::Window>> create_main_window(const fw::AppHandle &app);
void show_main_window(const fw::AppHandle &app);
/// Loads `target` in the main window, when there is one; a failure is logged.
void navigate_main_window(const fw::AppHandle &app, fw::url::Url target);

bool handle_navigation(const fw::AppHandle &app, const fw::url::Url &url);
fw::NewWindowResponse handle_new_window(const fw::AppHandle &app, fw::url::Url url,
                                        fw::NewWindowFeatures features);
void open_in_browser(const fw::AppHandle &app, const fw::url::Url &url);

/// For a failed load of an application page: the start page with its offline notice, whose
/// "Try again" loads that page. Nothing (the web view's own error page) for any other URL.
std::optional<fw::StartLocation> handle_load_failed(const fw::url::Url &url);
/// True when an HTTP authentication challenge comes from the application's origin, which keeps
/// the web view's own dialog; every other origin is refused without one.
bool allows_authentication(const fw::url::Url &origin);

/// The number of the next child window ("child-1", "child-2", …); never reused.
extern std::atomic<std::uint64_t> child_window_counter;

} // namespace zorvi
