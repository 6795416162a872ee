// The UI's side of the navigation guard: it loads the guard module into every web process and
// answers the guard's questions about top-level document requests with the windows' navigation
// policies, before those requests may leave.
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/guarded.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/navigation_channel.hpp"
#include "platform/module_folder.hpp"

namespace fw::gtk {

namespace channel = navigation_channel;

namespace {

// A refused request is pointed here by the guard; failing it as cancelled keeps the page that was
// shown and puts up no error page.
void fail_refused_request(WebKitURISchemeRequest *request, gpointer) {
    GError *error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                        "refused by the navigation policy");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

bool is_seqpacket_socket(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

} // namespace

Result<> GtkBackend::start_navigation_guard() {
    auto program = platform::executable_folder();
    if (!program) return fail(std::move(program).error());
    // The guard is what keeps the navigation policy ahead of the network: without it no window
    // may open. WebKit loads every module in the folder, so the folder must be one only its owner
    // can change.
    auto folder = platform::trusted_module_folder(*program / FW_WEB_EXTENSIONS_DIR);
    if (!folder)
        return fail(fmt::format("cannot load the navigation guard: {}", folder.error().text()));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*folder / FW_NAVIGATION_GUARD_FILE, ec)) {
        return fail(fmt::format("cannot load the navigation guard: {} is missing",
                                (*folder / FW_NAVIGATION_GUARD_FILE).string()));
    }
    webkit_web_context_set_web_extensions_directory(web_context_.get(), folder->c_str());
    webkit_web_context_register_uri_scheme(web_context_.get(), channel::refused_scheme,
                                           fail_refused_request, nullptr, nullptr);
    // A channel that cannot be taken leaves its process's pages without a guard: they are
    // refused every page of the web.
    connections_.connect(
        web_context_.get(), "user-message-received",
        [this](WebKitWebContext *, WebKitUserMessage *message) { return channel_offered(message); },
        gboolean(TRUE));
    return {};
}

gboolean GtkBackend::channel_offered(WebKitUserMessage *message) {
    if (g_strcmp0(webkit_user_message_get_name(message), channel::channel_message) != 0) {
        return FALSE;
    }
    GUnixFDList *fds = webkit_user_message_get_fd_list(message);
    if (!fds || g_unix_fd_list_get_length(fds) != 1) return TRUE;
    platform::linux_os::UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr)); // a duplicate of our own
    if (!fd || !is_seqpacket_socket(fd.get())) return TRUE;
    navigation_channels_.push_back(
        std::make_unique<NavigationChannel>(*this, next_channel_id_++, std::move(fd)));
    return TRUE;
}

std::shared_ptr<GtkWindowImpl> GtkBackend::window_for_page(guint64 page_id) const {
    for (const auto &[label, window] : windows_) {
        if (window->view() && webkit_web_view_get_page_id(window->view()) == page_id) {
            return window;
        }
    }
    return nullptr;
}

void GtkBackend::channel_closed(std::uint64_t id, NavigationChannel *gone) {
    for (const auto &[label, window] : windows_)
        window->navigation().channel_closed(id);
    // Not from inside the channel's own callback: it goes once that source is done.
    post([this, gone] {
        std::erase_if(navigation_channels_, [gone](const auto &c) { return c.get() == gone; });
    });
}

NavigationChannel::NavigationChannel(GtkBackend &backend, std::uint64_t id,
                                     platform::linux_os::UniqueFd fd)
    : backend_(backend), id_(id), fd_(std::move(fd)) {
    // The UI never waits on a web process: a question is read only when one is there, and an
    // answer is sent only when the socket takes it.
    fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    fcntl(fd_.get(), F_SETFD, FD_CLOEXEC);
    // Watched only once it cannot block.
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer)
    read_watch_ = watch_fd(
        fd_.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), "the navigation channel's reader",
        [this](gint, GIOCondition) { return readable(); },
        [this](gint, GIOCondition) { return close_after_failure(); });
}

NavigationChannel::~NavigationChannel() = default;

gboolean NavigationChannel::readable() {
    if (answer_questions()) return G_SOURCE_CONTINUE;
    close();
    return G_SOURCE_REMOVE;
}

gboolean NavigationChannel::writable() {
    switch (unsent_.flush(fd_.get())) {
    case channel::AnswerQueue::Outcome::waiting:
        return G_SOURCE_CONTINUE;
    case channel::AnswerQueue::Outcome::sent:
        return G_SOURCE_REMOVE;
    case channel::AnswerQueue::Outcome::broken:
        break;
    }
    close();
    return G_SOURCE_REMOVE;
}

gboolean NavigationChannel::close_after_failure() {
    call_guarded("closing the navigation channel", [this] { close(); });
    return G_SOURCE_REMOVE;
}

// Once: the read side may see the end after the write side did. A watch may close the channel
// from its own callback: GLib keeps what that callback runs with until it returns.
void NavigationChannel::close() {
    if (!fd_) return;
    read_watch_.reset();
    write_watch_.reset();
    fd_.reset();
    backend_.channel_closed(id_, this);
}

bool NavigationChannel::answer_questions() {
    std::vector<std::uint8_t> buffer(channel::max_question_size + 1);
    for (;;) {
        const ssize_t got = recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false; // the web process has gone
        auto question = channel::decode_question({buffer.data(), static_cast<std::size_t>(got)});
        if (!question) continue; // nothing to answer: the guard refuses once its wait ends
        if (!answer(*question)) return false;
    }
}

bool NavigationChannel::answer(const channel::Question &question) {
    auto window = backend_.window_for_page(question.page_id);
    bool allow = window != nullptr;
    if (window) {
        switch (question.subject) {
        case channel::Subject::document_request:
            allow = window->navigation().allows_document(question.url);
            break;
        case channel::Subject::page_created:
            window->navigation().attach(id_);
            break;
        }
    }
    // The policy may have closed this channel's last window, but not the channel itself.
    switch (unsent_.send(fd_.get(), channel::Answer{question.id, allow})) {
    case channel::AnswerQueue::Outcome::sent:
        return true;
    case channel::AnswerQueue::Outcome::waiting:
        if (!write_watch_.active()) {
            write_watch_ = watch_fd(
                fd_.get(), G_IO_OUT, "the navigation channel's writer",
                [this](gint, GIOCondition) { return writable(); },
                [this](gint, GIOCondition) { return close_after_failure(); });
        }
        return true;
    case channel::AnswerQueue::Outcome::broken:
        return false;
    }
    return false;
}

} // namespace fw::gtk
