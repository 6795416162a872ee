#pragma once
// The operating system's message dialog, behind a portable seam.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::platform {

enum class MessageKind { info, warning, error };

/// What a message dialog shows. `buttons` are the custom buttons in order; the first one is the
/// default (Enter presses it).
struct MessageDialogContent {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    std::vector<std::string> buttons;
};

/// The pressed button's index, or nothing when the dialog was dismissed (Escape, the close
/// button) or could not be shown.
using MessageDialogDone = std::function<void(std::optional<std::size_t>)>;

/// Main thread only. Shows a non-modal dialog without an owner window and returns at once;
/// `done` runs exactly once, on the main thread, when the dialog is answered or dismissed (also
/// when it cannot be shown at all).
void show_message_dialog(const MessageDialogContent &content, MessageDialogDone done);

} // namespace fw::platform
