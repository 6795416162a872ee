#pragma once
// The dialog component: message dialogs with custom buttons, asked for from any thread but the
// main one and shown on the main thread while the caller waits for the answer.
#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "platform/dialog.hpp"

namespace fw::dialog {

using platform::MessageKind;

/// Shows a dialog on the main thread and reports its answer (see platform::show_message_dialog).
using Presenter = std::function<void(const platform::MessageDialogContent &content,
                                     platform::MessageDialogDone done)>;

/// The component's managed state, read with `AppHandle::state<DialogState>()`.
struct DialogState {
    Presenter presenter;
};

/// A message dialog being put together: no owner window, so it is modal to nothing.
class MessageDialogBuilder {
  public:
    MessageDialogBuilder(AppHandle app, Presenter presenter, std::string message);

    MessageDialogBuilder &title(std::string title);
    MessageDialogBuilder &kind(MessageKind kind);
    /// The custom buttons in order; the first one is the affirmative answer and the default.
    MessageDialogBuilder &buttons(std::vector<std::string> labels);

    const platform::MessageDialogContent &content() const { return content_; }
    const AppHandle &app() const { return app_; }
    const Presenter &presenter() const { return presenter_; }

  private:
    AppHandle app_;
    Presenter presenter_;
    platform::MessageDialogContent content_;
};

MessageDialogBuilder build_message_box(const DialogState &state, AppHandle app,
                                       std::string message);

/// Thread-safe; not for the main thread. Posts the dialog to the main thread and blocks until it
/// is answered. True only when the first button was pressed. Any other button, Escape, the close
/// button, a dialog that cannot be shown, a call from the main thread (it could never be
/// answered) and an event loop that has ended all give false.
bool show_message_box_blocking(const MessageDialogBuilder &box);

PluginPtr make_plugin();

} // namespace fw::dialog
