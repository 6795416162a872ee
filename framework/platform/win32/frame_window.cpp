/*
 * A top-level window on Windows with no web view, whose state operations are carried out with
 * Win32 calls. The object's pointer travels as the creation parameter and is stored in the
 * window's user data at WM_NCCREATE; procedure looks it up for each message and hands the message
 * to handle_message. The destructor and WM_DESTROY both clear that user data, so no later message
 * reaches a destroyed object. Entering fullscreen saves the windowed style and rectangle and
 * leaving restores them. Logical sizes and positions are scaled by the window's DPI over 96.
 */
#include "platform/win32/frame_window.hpp"

#include <cmath>

#include "platform/win32/text.hpp"

namespace fw::platform::win32 {

namespace {

constexpr const wchar_t *frame_class = L"fw-frame-window";
constexpr WORD application_icon = 32512;
// The bits removed for fullscreen or an undecorated window, and added back for a decorated one.
constexpr LONG_PTR decorated_style = WS_OVERLAPPEDWINDOW;

// Reads the last-error text only when the call reported failure.
Result<> checked(BOOL ok) {
    if (!ok) return fail(last_error_text());
    return {};
}

// A failed GetWindowRect leaves the rectangle all zero.
RECT window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// Callback of EnumDisplayMonitors in monitors_impl: `list` is that vector. A monitor whose
// information cannot be read is skipped, and returning TRUE keeps the enumeration going. For
// example, rcMonitor {-1920, 0, 0, 1080} gives position (-1920, 0) and size 1920 x 1080.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT &r = info.rcMonitor;
        reinterpret_cast<std::vector<Monitor> *>(list)->push_back(
            {{r.left, r.top},
             {static_cast<std::uint32_t>(r.right - r.left),
              static_cast<std::uint32_t>(r.bottom - r.top)}});
    }
    return TRUE;
}

} // namespace

Result<std::shared_ptr<FrameWindow>> FrameWindow::create(AppHandle app, std::string label,
                                                         std::string_view title, PhysicalSize inner,
                                                         bool visible) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = module;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's own icon group, at the sizes of the title bar and the taskbar; a program
    // without one gets the system's default.
    window_class.hIcon = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(application_icon), IMAGE_ICON,
                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(application_icon), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = frame_class;
    // Runs on each create; once the class exists the call fails and the earlier registration is
    // used.
    RegisterClassExW(&window_class);

    // AdjustWindowRectEx grows the requested client rectangle by the frame and title bar, so the
    // client area comes out at `inner`.
    RECT outer{0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(decorated_style), FALSE, 0);
    // The object exists before the window so that its pointer can be the creation parameter that
    // procedure binds at WM_NCCREATE.
    std::shared_ptr<FrameWindow> frame(new FrameWindow(std::move(app), std::move(label)));
    const std::wstring text = widen(title);
    HWND window = CreateWindowExW(0, frame_class, text.c_str(), static_cast<DWORD>(decorated_style),
                                  CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                                  outer.bottom - outer.top, nullptr, nullptr, module, frame.get());
    if (!window) return fail("cannot create a window: " + last_error_text());
    if (visible) ShowWindow(window, SW_SHOWNORMAL);
    return frame;
}

// User data is cleared first, so the messages DestroyWindow sends go to DefWindowProcW and not to
// this object while it is being destroyed.
FrameWindow::~FrameWindow() {
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

LRESULT CALLBACK FrameWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that arrive before WM_NCCREATE find no user data and take the default path below.
    if (message == WM_NCCREATE) {
        auto *frame = static_cast<FrameWindow *>(
            reinterpret_cast<const CREATESTRUCTW *>(lparam)->lpCreateParams);
        frame->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    }
    auto *frame = reinterpret_cast<FrameWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!frame) return DefWindowProcW(window, message, wparam, lparam);
    return frame->handle_message(message, wparam, lparam);
}

LRESULT FrameWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE:
        // The low word of lparam is the client width and the high word its height.
        dispatch_event({WindowEvent::Kind::resized,
                        {static_cast<std::uint32_t>(LOWORD(lparam)),
                         static_cast<std::uint32_t>(HIWORD(lparam))},
                        {}});
        return 0;
    case WM_MOVE: {
        // WM_MOVE names the client area's corner; the state keeps the frame's.
        const RECT rect = window_rect(window_);
        dispatch_event({WindowEvent::Kind::moved, {}, {rect.left, rect.top}});
        return 0;
    }
    case WM_CLOSE:
        // A close request is never refused.
        dispatch_event({WindowEvent::Kind::close_requested, {}, {}});
        // DestroyWindow sends WM_DESTROY, which clears window_ and marks the window closed.
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        // Later messages such as WM_NCDESTROY then go straight to DefWindowProcW.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        mark_closed();
        return 0;
    default:
        return DefWindowProcW(window_, message, wparam, lparam);
    }
}

double FrameWindow::scale() const {
    const UINT dpi = GetDpiForWindow(window_);
    // 96 DPI is scale 1.0 and 144 DPI gives 1.5; 0, which GetDpiForWindow returns for an invalid
    // window, falls back to 1.0.
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

Result<> FrameWindow::set_style(LONG_PTR style) {
    // SetWindowLongPtrW returns the previous style, which may be 0, so only a changed last error
    // marks a failure.
    SetLastError(0);
    if (SetWindowLongPtrW(window_, GWL_STYLE, style) == 0 && GetLastError() != 0)
        return fail(last_error_text());
    // SWP_FRAMECHANGED makes the system recompute the frame for the new style without moving or
    // resizing the window.
    return checked(
        SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED));
}

Result<> FrameWindow::show_impl() {
    // The exchange uses up a maximize requested while hidden, so later shows are normal.
    ShowWindow(window_,
               std::exchange(maximize_when_shown_, false) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    return {};
}

Result<> FrameWindow::hide_impl() {
    ShowWindow(window_, SW_HIDE);
    return {};
}

Result<> FrameWindow::unminimize_impl() {
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    return {};
}

Result<> FrameWindow::focus_impl() {
    SetForegroundWindow(window_);
    SetFocus(window_);
    return {};
}

Result<> FrameWindow::close_impl() {
    // As the user's close: the handlers see the request, then the window goes.
    SendMessageW(window_, WM_CLOSE, 0, 0);
    return {};
}

Result<> FrameWindow::navigate_impl(const url::Url &) {
    return fail("this window has no web view");
}

Result<> FrameWindow::set_inner_size_impl(LogicalSize size) {
    // At scale 1.5, a logical 400 x 300 becomes a physical 600 x 450.
    return set_inner_size_physical_impl(
        {static_cast<std::uint32_t>(std::lround(size.width * scale())),
         static_cast<std::uint32_t>(std::lround(size.height * scale()))});
}

Result<> FrameWindow::set_position_impl(LogicalPosition position) {
    return set_outer_position_impl({static_cast<std::int32_t>(std::lround(position.x * scale())),
                                    static_cast<std::int32_t>(std::lround(position.y * scale()))});
}

Result<bool> FrameWindow::is_visible_impl() const { return IsWindowVisible(window_) != FALSE; }

Result<std::string> FrameWindow::current_url_impl() const { return std::string(); }

Result<PhysicalSize> FrameWindow::inner_size_impl() const {
    RECT client{};
    if (!GetClientRect(window_, &client)) return fail(last_error_text());
    return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                        static_cast<std::uint32_t>(client.bottom - client.top)};
}

Result<PhysicalPosition> FrameWindow::outer_position_impl() const {
    RECT rect{};
    if (!GetWindowRect(window_, &rect)) return fail(last_error_text());
    return PhysicalPosition{rect.left, rect.top};
}

Result<bool> FrameWindow::is_maximized_impl() const {
    // While hidden, a pending maximize already counts as maximized.
    return maximize_when_shown_ || IsZoomed(window_) != FALSE;
}

Result<bool> FrameWindow::is_minimized_impl() const { return IsIconic(window_) != FALSE; }

Result<bool> FrameWindow::is_fullscreen_impl() const { return fullscreen_; }

Result<bool> FrameWindow::is_decorated_impl() const {
    // In fullscreen the live style has no caption, so the saved windowed style answers.
    const LONG_PTR style = fullscreen_ ? windowed_style_ : GetWindowLongPtrW(window_, GWL_STYLE);
    // WS_CAPTION is two bits, and both must be set.
    return (style & WS_CAPTION) == WS_CAPTION;
}

Result<> FrameWindow::set_inner_size_physical_impl(PhysicalSize size) {
    RECT outer{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
    // When the DPI-aware adjustment fails, the frame is measured without the window's DPI.
    if (!AdjustWindowRectExForDpi(&outer, style, FALSE, ex_style, GetDpiForWindow(window_)))
        AdjustWindowRectEx(&outer, style, FALSE, ex_style);
    return checked(SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left,
                                outer.bottom - outer.top,
                                SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
}

Result<> FrameWindow::set_outer_position_impl(PhysicalPosition position) {
    return checked(SetWindowPos(window_, nullptr, position.x, position.y, 0, 0,
                                SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
}

Result<> FrameWindow::maximize_impl() {
    if (IsWindowVisible(window_)) {
        ShowWindow(window_, SW_MAXIMIZE);
    } else {
        maximize_when_shown_ = true;
    }
    return {};
}

Result<> FrameWindow::set_fullscreen_impl(bool fullscreen) {
    // A repeated request returns early, so the saved windowed state is never overwritten by the
    // fullscreen one.
    if (fullscreen == fullscreen_) return {};
    if (fullscreen) {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info))
            return fail(last_error_text());
        // Saved before the style changes, for set_fullscreen_impl(false) to restore.
        windowed_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
        windowed_rect_ = window_rect(window_);
        if (auto styled = set_style((windowed_style_ & ~decorated_style) | WS_POPUP); !styled)
            return styled;
        const RECT &r = info.rcMonitor;
        // The flag is set only once the popup style is in place.
        fullscreen_ = true;
        // HWND_TOP and the monitor's full rectangle put the window above the others and over the
        // taskbar.
        return checked(SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left,
                                    r.bottom - r.top, SWP_NOACTIVATE | SWP_FRAMECHANGED));
    }
    // Cleared first, so decoration queries read the live style again.
    fullscreen_ = false;
    if (auto styled = set_style(windowed_style_); !styled) return styled;
    const RECT &r = windowed_rect_;
    return checked(SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED));
}

Result<> FrameWindow::set_decorations_impl(bool decorated) {
    if (fullscreen_) {
        // While fullscreen only the saved style changes; it takes effect when fullscreen ends.
        windowed_style_ =
            decorated ? windowed_style_ | decorated_style : windowed_style_ & ~decorated_style;
        return {};
    }
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    // WS_POPUP and the overlapped-window bits replace each other, so the style never carries both.
    return set_style(decorated ? (style & ~WS_POPUP) | decorated_style
                               : (style & ~decorated_style) | WS_POPUP);
}

Result<std::vector<Monitor>> FrameWindow::monitors_impl() const {
    std::vector<Monitor> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors)))
        return fail(last_error_text());
    return monitors;
}

} // namespace fw::platform::win32
