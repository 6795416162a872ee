// The message dialog as the system's task dialog: its title, text and buttons as a user sees
// them, pressed or dismissed the way a user would, and the answer back on the main thread.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dialog.hpp"
#include "platform/win32/text.hpp"
#include "win32_support.hpp"

namespace fw::test {
namespace {

using platform::win32::narrow;

struct Shown {
    HWND dialog = nullptr;
    HWND owner = nullptr;
    std::vector<std::string> texts;                   // every child window's text, in order
    std::vector<std::pair<std::string, int>> buttons; // button texts with their control ids
};

BOOL CALLBACK collect(HWND child, LPARAM into) {
    auto &shown = *reinterpret_cast<Shown *>(into);
    wchar_t text[512]{};
    GetWindowTextW(child, text, 512);
    wchar_t kind[64]{};
    GetClassNameW(child, kind, 64);
    if (!*text) return TRUE;
    shown.texts.push_back(narrow(text));
    if (std::wstring_view(kind) == L"Button")
        shown.buttons.emplace_back(narrow(text), GetDlgCtrlID(child));
    return TRUE;
}

// Waits until the task dialog titled `title` shows `buttons` buttons (it exists a moment before
// its controls do) and reads what it shows.
Shown wait_for_dialog(const std::wstring &title, std::size_t buttons) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        Shown shown;
        shown.dialog = FindWindowW(L"#32770", title.c_str());
        if (shown.dialog && IsWindowVisible(shown.dialog)) {
            shown.owner = GetWindow(shown.dialog, GW_OWNER);
            EnumChildWindows(shown.dialog, collect, reinterpret_cast<LPARAM>(&shown));
            if (shown.buttons.size() >= buttons) return shown;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

enum class Answer { restart_now, later, close_button };

struct Case {
    const char *name;
    Answer answer;
    std::optional<std::size_t> pressed;
};

class TaskDialog : public ::testing::TestWithParam<Case> {};

TEST_P(TaskDialog, ShowsThePromptAndReportsTheAnswer) {
    // Each case its own title, so that parallel runs never find each other's dialog.
    const std::string title = "Update ready " + unique_name("");
    const std::string message = "Zorvi 1.4.0 is ready. Restart now to start using it.";
    std::atomic<bool> done{false};
    std::optional<std::size_t> pressed;
    DWORD answered_on = 0;
    platform::show_message_dialog(
        {title, message, platform::MessageKind::info, {"Restart now", "Later"}},
        [&](std::optional<std::size_t> button) {
            pressed = button;
            answered_on = GetCurrentThreadId();
            done = true;
        });
    Shown shown;
    std::thread user([&] {
        shown = wait_for_dialog(platform::win32::widen(title), 2);
        if (!shown.dialog) return;
        if (GetParam().answer == Answer::close_button) {
            PostMessageW(shown.dialog, WM_CLOSE, 0, 0);
            return;
        }
        const char *label = GetParam().answer == Answer::later ? "Later" : "Restart now";
        for (const auto &[text, id] : shown.buttons)
            if (text == label) SendMessageW(shown.dialog, TDM_CLICK_BUTTON, id, 0);
    });
    // The main thread goes on retrieving messages while the dialog is open.
    EXPECT_TRUE(pump_messages_until([&] { return done.load(); }));
    user.join();
    ASSERT_NE(shown.dialog, nullptr);
    EXPECT_EQ(shown.owner, nullptr); // modal to no window of the program
    EXPECT_NE(std::find(shown.texts.begin(), shown.texts.end(), message), shown.texts.end());
    ASSERT_EQ(shown.buttons.size(), 2u);
    EXPECT_EQ(shown.buttons[0].first, "Restart now");
    EXPECT_EQ(shown.buttons[1].first, "Later");
    EXPECT_EQ(pressed, GetParam().pressed);
    EXPECT_EQ(answered_on, GetCurrentThreadId());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TaskDialog,
    ::testing::Values(Case{"restart_now", Answer::restart_now, 0}, Case{"later", Answer::later, 1},
                      Case{"close_button", Answer::close_button, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace fw::test
