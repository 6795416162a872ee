// The platform module's entry point: the table through which a program reaches the windowing
// side.
#include "platform/gtk/gtk_seam.hpp"
#include "platform/linux/platform_module.hpp"

extern "C" __attribute__((visibility("default"))) const fw::platform::linux_os::module::Table *
fw_platform_module_table() {
    static const fw::platform::linux_os::module::Table table{
        .build = FW_PLATFORM_MODULE_BUILD,
        .size = sizeof(fw::platform::linux_os::module::Table),
        .make_backend = fw::gtk::open_backend,
        .make_system_opener_backend = fw::gtk::make_opener_backend,
        .show_message_dialog = fw::gtk::show_message_dialog,
    };
    return &table;
}
