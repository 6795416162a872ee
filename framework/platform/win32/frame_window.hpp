#pragma once
// A top-level Win32 window with everything of fw::Window but the web view: the frame that a web
// view host fills. Geometry is in physical pixels; the program's manifest makes it per-monitor
// DPI aware, so the system reports and takes device pixels.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/window.hpp"

namespace fw::platform::win32 {

class FrameWindow final : public Window {
  public:
    /// Main thread; the window belongs to it, and its events arrive through its message loop.
    /// Created hidden when `visible` is false.
    static Result<std::shared_ptr<FrameWindow>> create(AppHandle app, std::string label,
                                                       std::string_view title, PhysicalSize inner,
                                                       bool visible);
    ~FrameWindow() override;

    HWND handle() const { return window_; }

  private:
    FrameWindow(AppHandle app, std::string label) : Window(std::move(app), std::move(label)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    double scale() const;
    Result<> set_style(LONG_PTR style);

    Result<> show_impl() override;
    Result<> hide_impl() override;
    Result<> unminimize_impl() override;
    Result<> focus_impl() override;
    Result<> close_impl() override;
    Result<> navigate_impl(const url::Url &url) override;
    Result<> set_inner_size_impl(LogicalSize size) override;
    Result<> set_position_impl(LogicalPosition position) override;
    Result<bool> is_visible_impl() const override;
    Result<std::string> current_url_impl() const override;
    Result<PhysicalSize> inner_size_impl() const override;
    Result<PhysicalPosition> outer_position_impl() const override;
    Result<bool> is_maximized_impl() const override;
    Result<bool> is_minimized_impl() const override;
    Result<bool> is_fullscreen_impl() const override;
    Result<bool> is_decorated_impl() const override;
    Result<> set_inner_size_physical_impl(PhysicalSize size) override;
    Result<> set_outer_position_impl(PhysicalPosition position) override;
    Result<> maximize_impl() override;
    Result<> set_fullscreen_impl(bool fullscreen) override;
    Result<> set_decorations_impl(bool decorated) override;
    Result<std::vector<Monitor>> monitors_impl() const override;

    HWND window_ = nullptr;
    // A hidden window is maximised when it is shown: ShowWindow(SW_MAXIMIZE) would show it now.
    bool maximize_when_shown_ = false;
    // What full-screen mode replaced, put back when it ends.
    bool fullscreen_ = false;
    LONG_PTR windowed_style_ = 0;
    RECT windowed_rect_{};
};

} // namespace fw::platform::win32
