#pragma once
// The platform module: the windowing side and every library that only a first copy needs, in a
// shared module that a program opens once it knows it is the first copy. A second copy thus hands
// over without loading GTK, WebKitGTK, the HTTP and archive libraries or the display.
//
// The program reaches the module through one table. The module resolves the framework's own
// functions against the program (which exports them), so there is one copy of the framework's
// state in the process.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/backend.hpp"
#include "platform/dialog.hpp"
#include "platform/opener.hpp"

namespace fw::platform::linux_os::module {

/// The module's entry point, exported under this name with C linkage.
inline constexpr const char *entry_symbol = "fw_platform_module_table";

struct Table {
    /// The program and the module must come from one build: both carry its version text and
    /// the table's size.
    const char *build;
    std::size_t size;
    Result<std::unique_ptr<Backend>> (*make_backend)(const AppContext &context);
    std::unique_ptr<OpenerBackend> (*make_system_opener_backend)();
    void (*show_message_dialog)(const MessageDialogContent &content, MessageDialogDone done);
};

using EntryPoint = const Table *();

} // namespace fw::platform::linux_os::module

namespace fw::platform::linux_os {

/// The opened module's table, loaded on first use from the module folder beside the program
/// (checked with trusted_module_folder). Thread-safe; the module stays loaded.
Result<const module::Table *> platform_module();

/// The address of `name` in the module or in a library it depends on; ends the process with a
/// message when the module or the symbol cannot be had (see late_bound_libraries.cpp).
void *platform_module_symbol(const char *name);

} // namespace fw::platform::linux_os
