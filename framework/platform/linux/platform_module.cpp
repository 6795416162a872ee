// The platform module's loader, and the seam's windowing entry points in a program that opens the
// module instead of linking the windowing side.
#include "platform/linux/platform_module.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fmt/format.h>
#include <string>

#include "platform/module_folder.hpp"

namespace fw::platform {

namespace linux_os {

namespace {

struct Loaded {
    void *handle = nullptr;
    const module::Table *table = nullptr;
    std::string error;
};

Result<void *> open_module() {
    auto program = executable_folder();
    if (!program) return fail(std::move(program).error());
    // The module runs with the program's rights: it is taken only from a folder that nobody but
    // its owner (or the superuser) can change.
    auto folder = trusted_module_folder(*program / FW_PLATFORM_MODULE_DIR);
    if (!folder) return fail(std::move(folder).error());
    const auto path = *folder / FW_PLATFORM_MODULE_FILE;
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(std::string(::dlerror()));
    return handle;
}

Loaded load() {
    Loaded loaded;
    auto handle = open_module();
    if (!handle) {
        loaded.error = std::move(handle).error().text();
        return loaded;
    }
    auto *entry = reinterpret_cast<module::EntryPoint *>(::dlsym(*handle, module::entry_symbol));
    const module::Table *table = entry ? entry() : nullptr;
    if (!table || table->size != sizeof(module::Table) ||
        std::strcmp(table->build, FW_PLATFORM_MODULE_BUILD) != 0) {
        loaded.error = "the module is not the one this program was built with";
        return loaded;
    }
    loaded.handle = *handle;
    loaded.table = table;
    return loaded;
}

const Loaded &loaded() {
    static const Loaded once = load();
    return once;
}

} // namespace

Result<const module::Table *> platform_module() {
    const auto &module = loaded();
    if (!module.table) {
        return fail(fmt::format("cannot load the platform module: {}", module.error));
    }
    return module.table;
}

void *platform_module_symbol(const char *name) {
    auto table = platform_module();
    void *symbol = table ? ::dlsym(loaded().handle, name) : nullptr;
    if (!symbol) {
        // Only a first copy gets here, long after its start: the module opened when the backend
        // did, so a broken installation is the only way to fail now.
        std::fprintf(stderr, "%s\n",
                     table ? fmt::format("the platform module lacks {}", name).c_str()
                           : table.error().text().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return symbol;
}

} // namespace linux_os

Result<std::unique_ptr<Backend>> make_backend(const AppContext &context) {
    auto module = linux_os::platform_module();
    if (!module) return fail(std::move(module).error());
    return (*module)->make_backend(context);
}

namespace {

// Stands in when the module cannot be opened: every request fails with the reason.
class UnavailableOpener final : public OpenerBackend {
  public:
    explicit UnavailableOpener(std::string why) : why_(std::move(why)) {}
    Result<> open_uri(std::string_view) override { return fail(why_); }
    Result<> show_item(const std::filesystem::path &, const std::filesystem::path &,
                       std::function<void()>) override {
        return fail(why_);
    }

  private:
    std::string why_;
};

} // namespace

std::unique_ptr<OpenerBackend> make_system_opener_backend() {
    auto module = linux_os::platform_module();
    if (!module) return std::make_unique<UnavailableOpener>(module.error().text());
    return (*module)->make_system_opener_backend();
}

void show_message_dialog(const MessageDialogContent &content, MessageDialogDone done) {
    auto module = linux_os::platform_module();
    // Without the module there is no display either: the dialog counts as dismissed.
    if (!module) return done(std::nullopt);
    (*module)->show_message_dialog(content, std::move(done));
}

} // namespace fw::platform
