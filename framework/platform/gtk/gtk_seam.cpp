// The seam's windowing entry points bound straight to GTK, for programs that link the windowing
// side itself.
#include "platform/gtk/gtk_seam.hpp"

namespace fw::platform {

Result<std::unique_ptr<Backend>> make_backend(const AppContext &context) {
    return gtk::open_backend(context);
}

std::unique_ptr<OpenerBackend> make_system_opener_backend() { return gtk::make_opener_backend(); }

void show_message_dialog(const MessageDialogContent &content, MessageDialogDone done) {
    gtk::show_message_dialog(content, std::move(done));
}

} // namespace fw::platform
