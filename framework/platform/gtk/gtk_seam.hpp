#pragma once
// The windowing side's entry points under names of their own. A program reaches them either
// directly (gtk_seam.cpp, linked by the tests) or through the platform module (module_entry.cpp),
// whose loader defines the seam's names in the program itself: the module's own names must not
// be taken for the loader's.
#include <memory>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/backend.hpp"
#include "platform/dialog.hpp"
#include "platform/opener.hpp"

namespace fw::gtk {

Result<std::unique_ptr<platform::Backend>> open_backend(const AppContext &context);
std::unique_ptr<platform::OpenerBackend> make_opener_backend();
void show_message_dialog(const platform::MessageDialogContent &content,
                         platform::MessageDialogDone done);

} // namespace fw::gtk
