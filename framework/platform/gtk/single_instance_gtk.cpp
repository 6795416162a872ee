// The hand-over socket's watch in the GLib main loop: connections are handled on the main thread,
// between the loop's other events.
#include <glib-unix.h>
#include <glib.h>
#include <utility>

#include "platform/single_instance.hpp"

namespace fw::platform {

namespace {

gboolean run_watch(gint, GIOCondition, gpointer data) {
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_CONTINUE;
}

// The callback is boxed for the source and freed by its destroy-notify when the source goes.
void delete_watch(gpointer data) { delete static_cast<std::function<void()> *>(data); }

} // namespace

MainLoopWatch::MainLoopWatch(int fd, std::function<void()> on_readable) {
    source_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, run_watch,
                                 new std::function<void()>(std::move(on_readable)), delete_watch);
}

MainLoopWatch::MainLoopWatch(MainLoopWatch &&other) noexcept
    : source_(std::exchange(other.source_, 0)) {}

MainLoopWatch &MainLoopWatch::operator=(MainLoopWatch &&other) noexcept {
    if (this != &other) {
        reset();
        source_ = std::exchange(other.source_, 0);
    }
    return *this;
}

void MainLoopWatch::reset() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
}

} // namespace fw::platform
