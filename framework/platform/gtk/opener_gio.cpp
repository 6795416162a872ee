// The opener's backend: GIO's default handlers and the session bus's file manager interface.
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/guarded.hpp"
#include "core/log.hpp"
#include "platform/gtk/callbacks.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_seam.hpp"

namespace fw::platform {

namespace {

constexpr const char *log_target = "fw::opener";
constexpr const char *file_manager_name = "org.freedesktop.FileManager1";
constexpr const char *file_manager_path = "/org/freedesktop/FileManager1";
// The whole exchange with the file manager (finding the bus, connecting, the call) ends within
// this time; after it the folder is opened instead.
constexpr std::chrono::milliseconds bus_deadline{3000};

using gtk::gchar_ptr;
using gtk::gerror_ptr;
using gtk::gobject_ptr;
using gtk::to_error;
using gtk::variant_ptr;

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
        return fail(to_error(raw));
    }
    return {};
}

// One reveal on its way through the main loop: connect (on GIO's worker pool), call ShowItems,
// and open the folder when that fails. Owned by the callback chain; deleted at its end. A step
// that fails ends the chain there: each GIO callback starts at most one further step, as its
// last act.
class Reveal {
  public:
    Reveal(std::string item_uri, std::string folder_uri, std::function<void()> finished)
        : item_uri_(std::move(item_uri)), folder_uri_(std::move(folder_uri)),
          finished_(std::move(finished)),
          cancellable_(gobject_ptr<GCancellable>::adopt(g_cancellable_new())) {}

    static void start(std::unique_ptr<Reveal> reveal) {
        Reveal *self = reveal.release();
        // The deadline cancels whatever step is under way; the chain then falls back.
        self->deadline_ = gtk::add_timeout(bus_deadline, "the file manager's deadline", [self] {
            g_cancellable_cancel(self->cancellable_.get());
            return gboolean(G_SOURCE_REMOVE);
        });
        // Finding the bus may start one and connecting blocks: both run on a worker, and a
        // cancelled task answers at once even while its worker is still busy.
        auto task = gobject_ptr<GTask>::adopt(
            g_task_new(nullptr, self->cancellable_.get(), on_connected, self));
        g_task_set_return_on_cancel(task.get(), TRUE);
        g_task_run_in_thread(task.get(), connect_on_worker); // holds a reference while it runs
    }

  private:
    static void connect_on_worker(GTask *task, gpointer, gpointer, GCancellable *cancellable) {
        call_guarded(
            "connecting to the session bus", [&] { connect_to_bus(task, cancellable); },
            [task] {
                g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED,
                                        "cannot connect to the session bus");
            });
    }

    static void connect_to_bus(GTask *task, GCancellable *cancellable) {
        GError *raw = nullptr;
        gchar_ptr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
        if (!address) {
            g_task_return_error(task, raw);
            return;
        }
        // A private connection: the shared session connection ends the process when the bus
        // goes away.
        const auto flags =
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
            address.get(), flags, nullptr, cancellable, &raw);
        if (!connection) {
            g_task_return_error(task, raw);
            return;
        }
        g_task_return_pointer(task, connection, g_object_unref);
    }

    static void on_connected(GObject *, GAsyncResult *result, gpointer data) {
        auto *self = static_cast<Reveal *>(data);
        call_guarded(
            "the file manager's connection", [&] { self->connected(result); },
            [self] { self->finish(); });
    }

    void connected(GAsyncResult *result) {
        GError *raw = nullptr;
        auto *connection =
            static_cast<GDBusConnection *>(g_task_propagate_pointer(G_TASK(result), &raw));
        if (!connection) {
            fall_back(to_error(raw));
            return;
        }
        connection_ = gobject_ptr<GDBusConnection>::adopt(connection);
        const gchar *uris[] = {item_uri_.c_str(), nullptr};
        g_dbus_connection_call(connection, file_manager_name, file_manager_path, file_manager_name,
                               "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bus_deadline.count()),
                               cancellable_.get(), on_called, this);
    }

    static void on_called(GObject *connection, GAsyncResult *result, gpointer data) {
        auto *self = static_cast<Reveal *>(data);
        call_guarded(
            "the file manager's answer", [&] { self->called(connection, result); },
            [self] { self->finish(); });
    }

    void called(GObject *connection, GAsyncResult *result) {
        GError *raw = nullptr;
        variant_ptr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &raw));
        if (!reply) {
            fall_back(to_error(raw));
            return;
        }
        finish();
    }

    // Without a file manager the folder alone is the best we can show; as with the system's own
    // call, a failure here is not the caller's concern.
    void fall_back(const Error &why) {
        FW_LOG(log::Level::debug, log_target, "no file manager answered for {}: {}", item_uri_,
               why.text());
        g_app_info_launch_default_for_uri_async(folder_uri_.c_str(), nullptr, nullptr,
                                                on_folder_opened, this);
    }

    static void on_folder_opened(GObject *, GAsyncResult *result, gpointer data) {
        auto *self = static_cast<Reveal *>(data);
        call_guarded(
            "opening the folder", [&] { self->folder_opened(result); }, [self] { self->finish(); });
    }

    void folder_opened(GAsyncResult *result) {
        GError *raw = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
            Error why = to_error(raw);
            FW_LOG(log::Level::debug, log_target, "could not open {}: {}", folder_uri_, why.text());
        }
        finish();
    }

    void finish() noexcept {
        std::unique_ptr<Reveal> owned(this);
        deadline_.reset();
        if (connection_) g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
        if (finished_) call_guarded("the end of a reveal", [this] { finished_(); });
    }

    std::string item_uri_;
    std::string folder_uri_;
    std::function<void()> finished_;
    gobject_ptr<GCancellable> cancellable_;
    gobject_ptr<GDBusConnection> connection_;
    gtk::ScopedSource deadline_;
};

class GioOpenerBackend final : public OpenerBackend {
  public:
    Result<> open_uri(std::string_view uri) override { return launch_default(std::string(uri)); }

    Result<> show_item(const std::filesystem::path &item, const std::filesystem::path &folder,
                       std::function<void()> finished) override {
        Result<std::string> item_uri = file_uri(item);
        if (!item_uri) return fail(std::move(item_uri).error());
        Result<std::string> folder_uri = file_uri(folder);
        if (!folder_uri) return fail(std::move(folder_uri).error());
        Reveal::start(std::make_unique<Reveal>(std::move(*item_uri), std::move(*folder_uri),
                                               std::move(finished)));
        return {};
    }
};

} // namespace

} // namespace fw::platform

namespace fw::gtk {

std::unique_ptr<platform::OpenerBackend> make_opener_backend() {
    return std::make_unique<platform::GioOpenerBackend>();
}

} // namespace fw::gtk
