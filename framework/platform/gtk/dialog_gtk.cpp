// Message dialogs as non-modal GtkMessageDialogs without an owner window.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "platform/gtk/callbacks.hpp"
#include "platform/gtk/gtk_seam.hpp"

namespace fw::gtk {

using platform::MessageDialogContent;
using platform::MessageDialogDone;
using platform::MessageKind;

namespace {

// Owned by the dialog widget (object data); answers at most once.
struct PendingAnswer {
    MessageDialogDone done;
    // The dialog's handlers; they go with it.
    SignalConnections connections;

    PendingAnswer() = default;
    PendingAnswer(const PendingAnswer &) = delete;
    PendingAnswer &operator=(const PendingAnswer &) = delete;

    // Also run from the dialog's destruction: whatever the answer's receiver does, it is reported
    // there, not thrown into GTK.
    void answer(std::optional<std::size_t> pressed) noexcept {
        if (!done) return;
        auto callback = std::exchange(done, nullptr);
        call_guarded("the answer of a message dialog", [&] { callback(pressed); });
    }
    // A dialog that goes away unanswered counts as dismissed.
    ~PendingAnswer() { answer(std::nullopt); }
};

constexpr const char *pending_key = "fw-dialog-pending";

PendingAnswer *pending_of(GtkWidget *dialog) {
    return static_cast<PendingAnswer *>(g_object_get_data(G_OBJECT(dialog), pending_key));
}

void on_response(GtkDialog *dialog, gint response) {
    // Button responses are their indices; Escape and the close button give
    // GTK_RESPONSE_DELETE_EVENT, which is negative like every other GTK response.
    std::optional<std::size_t> pressed;
    if (response >= 0) pressed = static_cast<std::size_t>(response);
    if (auto *pending = pending_of(GTK_WIDGET(dialog))) pending->answer(pressed);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget *dialog) {
    if (auto *pending = pending_of(dialog)) pending->answer(std::nullopt);
}

void delete_pending(gpointer data) { delete static_cast<PendingAnswer *>(data); }

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
    case MessageKind::warning:
        return GTK_MESSAGE_WARNING;
    case MessageKind::error:
        return GTK_MESSAGE_ERROR;
    case MessageKind::info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

} // namespace

void show_message_dialog(const MessageDialogContent &content, MessageDialogDone done) {
    auto pending = std::make_unique<PendingAnswer>();
    pending->done = std::move(done);
    if (gdk_display_get_default() == nullptr) return; // pending answers "dismissed"

    // The format string keeps any '%' in the message literal.
    GtkWidget *dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(content.kind),
                               GTK_BUTTONS_NONE, "%s", content.message.c_str());
    if (dialog == nullptr) return;
    PendingAnswer *answer = pending.get();
    g_object_set_data_full(G_OBJECT(dialog), pending_key, pending.release(), delete_pending);
    gtk_window_set_title(GTK_WINDOW(dialog), content.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    std::vector<std::string> labels = content.buttons;
    if (labels.empty()) labels.emplace_back("OK");
    GtkWidget *first = nullptr;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Plain labels: a button text is shown as given, underscores included.
        GtkWidget *button = gtk_button_new_with_label(labels[i].c_str());
        gtk_widget_set_can_default(button, TRUE);
        gtk_widget_show(button);
        gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
        if (i == 0) first = button;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

    // A dialog whose response handler fails still goes, and counts as dismissed.
    answer->connections.connect(
        dialog, "response", [](GtkDialog *d, gint response) { on_response(d, response); },
        [](GtkDialog *d, gint) { gtk_widget_destroy(GTK_WIDGET(d)); });
    answer->connections.connect(dialog, "destroy", [](GtkWidget *d) { on_destroy(d); });
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(first);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace fw::gtk
