// The message dialog on Windows: the system task dialog with custom buttons, shown on a thread of
// its own without an owner window, so the main thread's loop keeps running while it is open. The
// answer comes back to the main thread through its message loop.
#include "platform/dialog.hpp"

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/text.hpp"
#include "platform/win32/thread_poster.hpp"

namespace fw::platform {

namespace {

// Custom buttons are numbered from here; the system's own (IDCANCEL for Escape and the close
// button) stay below.
constexpr int first_button_id = 100;

PCWSTR icon_for(MessageKind kind) {
    switch (kind) {
    case MessageKind::warning:
        return TD_WARNING_ICON;
    case MessageKind::error:
        return TD_ERROR_ICON;
    case MessageKind::info:
        break;
    }
    return TD_INFORMATION_ICON;
}

// The pressed custom button's index, or nothing when the dialog was dismissed or did not open.
std::optional<std::size_t> run_task_dialog(const MessageDialogContent &content) {
    const std::wstring title = win32::widen(content.title);
    const std::wstring message = win32::widen(content.message);
    std::vector<std::wstring> labels;
    for (const auto &label : content.buttons)
        labels.push_back(win32::widen(label));
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (std::size_t i = 0; i < labels.size(); ++i)
        buttons.push_back({first_button_id + static_cast<int>(i), labels[i].c_str()});

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = nullptr;
    // Escape and the close button cancel the dialog.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = icon_for(content.kind);
    config.pszContent = message.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.empty() ? nullptr : buttons.data();
    config.nDefaultButton = first_button_id;
    if (buttons.empty()) config.dwCommonButtons = TDCBF_OK_BUTTON;

    int pressed = 0;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return std::nullopt;
    if (pressed < first_button_id || pressed >= first_button_id + static_cast<int>(buttons.size()))
        return std::nullopt;
    return static_cast<std::size_t>(pressed - first_button_id);
}

} // namespace

void show_message_dialog(const MessageDialogContent &content, MessageDialogDone done) {
    const win32::ThreadPoster &main_thread = win32::main_thread_poster();
    auto answer = std::make_shared<MessageDialogDone>(std::move(done));
    try {
        std::thread([content, answer, &main_thread] {
            const auto pressed = run_task_dialog(content);
            // When the main thread's loop has gone, the answer is destroyed unanswered.
            (void)main_thread.post([answer, pressed] { (*answer)(pressed); });
        }).detach();
    } catch (const std::system_error &) {
        // No thread for the dialog: it counts as dismissed.
        (*answer)(std::nullopt);
    }
}

} // namespace fw::platform
