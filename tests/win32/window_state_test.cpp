// The window-state rules on plain Win32 windows, where the web view would go: geometry in
// physical pixels, the monitors from EnumDisplayMonitors, maximising, and the events that keep a
// state current.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win32/frame_window.hpp"
#include "plugins/window_state/keeper.hpp"

namespace fw::window_state {
namespace {

using platform::win32::FrameWindow;

// Every state flag except visibility, so tracking restores geometry and maximising but never shows
// the window; the hidden-window tests below rely on the window staying hidden after track.
constexpr StateFlags shell_flags = StateFlags::all & ~StateFlags::visible;

// Makes the hidden 1024 x 700 "main" window the tests share. A failed create records a non-fatal
// failure and returns null, so each caller's ASSERT_TRUE ends that test.
std::shared_ptr<FrameWindow> hidden_main_window() {
    auto window = FrameWindow::create(AppHandle(nullptr), "main", "Zorvi", {1024, 700}, false);
    EXPECT_TRUE(window) << window.error().text();
    return window ? *window : nullptr;
}

// The frame-inclusive rectangle in screen coordinates; a failed call leaves it all zero.
RECT outer_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// The client rectangle always starts at 0,0, so right and bottom are the inner width and height.
RECT client_rect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}

TEST(Win32WindowState, TheMonitorsAreTheSystemsInPhysicalPixels) {
    auto window = hidden_main_window();
    ASSERT_TRUE(window);
    auto monitors = window->monitors();
    ASSERT_TRUE(monitors);
    // The test run's desktop: one monitor of 1280 x 800.
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ((*monitors)[0].position.x, 0);
    EXPECT_EQ((*monitors)[0].position.y, 0);
    EXPECT_EQ((*monitors)[0].size.width, 1280u);
    EXPECT_EQ((*monitors)[0].size.height, 800u);
    // The size passed to create is the client area, not the frame.
    auto inner = window->inner_size();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->width, 1024u);
    EXPECT_EQ(inner->height, 700u);
}

TEST(Win32WindowState, RestoreMovesAndSizesTheHiddenWindow) {
    auto window = hidden_main_window();
    ASSERT_TRUE(window);
    // The saved width and height are the client size, while x and y are the outer top-left corner.
    auto keeper = std::make_shared<StateKeeper>(
        shell_flags, StateMap{{"main", {.width = 800, .height = 600, .x = 100, .y = 50}}});
    // Tracking applies the remembered geometry at once, without waiting for the window to be
    // shown.
    keeper->track(*window);
    EXPECT_FALSE(IsWindowVisible(window->handle()));
    EXPECT_EQ(outer_rect(window->handle()).left, 100);
    EXPECT_EQ(outer_rect(window->handle()).top, 50);
    EXPECT_EQ(client_rect(window->handle()).right, 800);
    EXPECT_EQ(client_rect(window->handle()).bottom, 600);
}

TEST(Win32WindowState, APositionOffEveryMonitorIsNotApplied) {
    auto window = hidden_main_window();
    ASSERT_TRUE(window);
    // Taken before tracking, so the test can tell that the position was left alone.
    const RECT created = outer_rect(window->handle());
    // The top-left corner exactly on the right edge of the 1280-pixel monitor is outside it.
    auto keeper = std::make_shared<StateKeeper>(
        shell_flags, StateMap{{"main", {.width = 640, .height = 480, .x = 1280, .y = 0}}});
    keeper->track(*window);
    // Only the off-monitor position is rejected; the size below is still applied.
    EXPECT_EQ(outer_rect(window->handle()).left, created.left);
    EXPECT_EQ(outer_rect(window->handle()).top, created.top);
    EXPECT_EQ(client_rect(window->handle()).right, 640);
    EXPECT_EQ(client_rect(window->handle()).bottom, 480);
}

TEST(Win32WindowState, AMaximisedStateIsRestoredAndKeepsTheNormalGeometry) {
    auto window = hidden_main_window();
    ASSERT_TRUE(window);
    // There is no x or y here. prev_x and prev_y hold the normal position, and width and height
    // hold the normal client size.
    const SavedWindowState state{
        .width = 700, .height = 500, .prev_x = 120, .prev_y = 90, .maximized = true};
    auto keeper = std::make_shared<StateKeeper>(shell_flags, StateMap{{"main", state}});
    keeper->track(*window);
    // Before maximising, the window went where it was before the maximise.
    ASSERT_TRUE(window->show());
    // Maximising waits until the window is shown, since a tracked window that is still hidden
    // stays unmaximised.
    EXPECT_TRUE(IsZoomed(window->handle()));
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement requires length to be set first.
    placement.length = sizeof(placement);
    GetWindowPlacement(window->handle(), &placement);
    EXPECT_EQ(placement.rcNormalPosition.left, 120);
    EXPECT_EQ(placement.rcNormalPosition.top, 90);

    // Closing captures it: maximised, with the normal size it had.
    SendMessageW(window->handle(), WM_CLOSE, 0, 0);
    const SavedWindowState closed = keeper->states().at("main");
    EXPECT_TRUE(closed.maximized);
    EXPECT_EQ(closed.width, 700u);
    EXPECT_EQ(closed.height, 500u);
}

TEST(Win32WindowState, MovesAndResizesKeepTheStateCurrentUntilTheClose) {
    auto window = hidden_main_window();
    ASSERT_TRUE(window);
    auto keeper = std::make_shared<StateKeeper>(shell_flags);
    keeper->track(*window);
    // Nothing remembered: the live window is recorded.
    EXPECT_EQ(keeper->states().at("main").width, 1024u);
    ASSERT_TRUE(window->show());

    // Two moves: x and y follow the latest move to 200,150, while prev_x and prev_y keep the
    // position before it, 30,40.
    SetWindowPos(window->handle(), nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(window->handle(), nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT outer{0, 0, 900, 640};
    // Converts the wanted 900 x 640 client area to an outer size, so the resize below yields
    // exactly that client area.
    AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(window->handle(), nullptr, 0, 0, outer.right - outer.left,
                 outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
    SavedWindowState state = keeper->states().at("main");
    EXPECT_EQ(state.x, 200);
    EXPECT_EQ(state.y, 150);
    EXPECT_EQ(state.prev_x, 30);
    EXPECT_EQ(state.prev_y, 40);
    EXPECT_EQ(state.width, 900u);
    EXPECT_EQ(state.height, 640u);

    // A minimised window's geometry is not taken at the close.
    ShowWindow(window->handle(), SW_MINIMIZE);
    SendMessageW(window->handle(), WM_CLOSE, 0, 0);
    state = keeper->states().at("main");
    EXPECT_EQ(state.x, 200);
    EXPECT_EQ(state.width, 900u);
    EXPECT_FALSE(state.maximized);
    EXPECT_TRUE(state.decorated);
    // The close ends with the window destroyed, so its handle is no longer valid.
    EXPECT_FALSE(IsWindow(window->handle()));
}

} // namespace
} // namespace fw::window_state
