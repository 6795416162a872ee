// The opener's backend: GIO's default handlers and the session bus's file manager interface.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/log.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/opener.hpp"

namespace fw::platform {

namespace {

constexpr const char *log_target = "fw::opener";
constexpr const char *file_manager_name = "org.freedesktop.FileManager1";
constexpr const char *file_manager_path = "/org/freedesktop/FileManager1";
// The whole exchange with the file manager (finding the bus, connecting, the call) must end
// within this time: the reveal runs on the main thread.
constexpr std::chrono::milliseconds bus_deadline{3000};

struct GVariantUnref {
    void operator()(GVariant *variant) const { g_variant_unref(variant); }
};
using variant_ptr = std::unique_ptr<GVariant, GVariantUnref>;
using gtk::gchar_ptr;
using gtk::gerror_ptr;
using gtk::gobject_ptr;
using gtk::to_error;

// Cancels a GCancellable once the deadline passes, unless destroyed first.
class CancelAfter {
  public:
    CancelAfter(GCancellable *cancellable, std::chrono::milliseconds deadline)
        : cancellable_(cancellable), timer_([this, deadline] { wait(deadline); }) {}
    ~CancelAfter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        timer_.join();
    }
    CancelAfter(const CancelAfter &) = delete;
    CancelAfter &operator=(const CancelAfter &) = delete;

  private:
    void wait(std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, deadline, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_);
        }
    }

    GCancellable *cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread timer_;
};

Result<std::string> file_uri(const std::filesystem::path &path) {
    GError *raw = nullptr;
    gchar_ptr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    if (!uri) {
        gerror_ptr discarded(raw);
        return fail(fmt::format("Failed to convert path '{}' to a file URI", path.string()));
    }
    return std::string(uri.get());
}

Result<> launch_default(const std::string &uri) {
    GError *raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
        return unexpected(to_error(raw));
    }
    return {};
}

Result<> call_show_items(const std::string &item_uri) {
    auto cancellable = gobject_ptr<GCancellable>::adopt(g_cancellable_new());
    CancelAfter deadline(cancellable.get(), bus_deadline);

    GError *raw = nullptr;
    gchar_ptr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable.get(), &raw));
    if (!address) return unexpected(to_error(raw));
    // A private connection: the shared session connection ends the process when the bus goes away.
    const auto flags =
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    auto connection = gobject_ptr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(), flags, nullptr, cancellable.get(), &raw));
    if (!connection) return unexpected(to_error(raw));

    const gchar *uris[] = {item_uri.c_str(), nullptr};
    variant_ptr reply(g_dbus_connection_call_sync(
        connection.get(), file_manager_name, file_manager_path, file_manager_name, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(bus_deadline.count()), cancellable.get(), &raw));
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) return unexpected(to_error(raw));
    return {};
}

class GioOpenerBackend final : public OpenerBackend {
  public:
    Result<> open_uri(std::string_view uri) override { return launch_default(std::string(uri)); }

    Result<> show_item(const std::filesystem::path &item,
                       const std::filesystem::path &folder) override {
        Result<std::string> item_uri = file_uri(item);
        if (!item_uri) return unexpected(std::move(item_uri).error());
        Result<std::string> folder_uri = file_uri(folder);
        if (!folder_uri) return unexpected(std::move(folder_uri).error());

        Result<> shown = call_show_items(*item_uri);
        if (shown) return {};
        FW_LOG(log::Level::debug, log_target, "no file manager answered for {}: {}", *item_uri,
               shown.error().text());
        // Without a file manager the folder alone is the best we can show; as with the system's
        // own call, a failure here is not the caller's concern.
        Result<> opened = launch_default(*folder_uri);
        if (!opened) {
            FW_LOG(log::Level::debug, log_target, "could not open {}: {}", *folder_uri,
                   opened.error().text());
        }
        return {};
    }
};

} // namespace

std::unique_ptr<OpenerBackend> make_system_opener_backend() {
    return std::make_unique<GioOpenerBackend>();
}

} // namespace fw::platform
