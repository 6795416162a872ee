// The navigation guard: a module that WebKit loads into each web process of the shell. It puts
// every document request of a page's main frame to the UI process before the request may leave,
// and points a refused one at a scheme that always fails, so that nothing of it reaches the
// network and the page keeps what it showed. Frames' own requests are left alone.
//
// The UI runs the window's navigation policy on its main thread and answers on a private socket
// pair; this process waits for the answer, as the request must not go out before it. No answer
// (the UI gone, a broken channel, or none within the limit) counts as a refusal.
//
// It also tells the UI whether a page's document has frames with documents of their own, and when
// the top-level document follows a link or submits a form: the UI can then judge those
// navigations before WebKit starts them, which keeps the page's other loads running when one is
// refused (WebKit cancels them as soon as it starts a navigation of the top-level document).
#include <cerrno>
#include <chrono>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/navigation_channel.hpp"

namespace channel = fw::gtk::navigation_channel;

namespace {

// Generous: the UI's main thread may be busy for a while on a loaded machine.
constexpr std::chrono::seconds answer_limit{20};

int channel_fd = -1;
std::uint32_t next_question = 1;

bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool ask_ui(std::uint64_t page_id, channel::Subject subject, const char *uri) {
    if (channel_fd < 0) return false;
    channel::Question question{next_question++, page_id, subject, uri};
    if (question.url.size() > channel::max_url_size) return false;
    const auto bytes = channel::encode(question);
    ssize_t sent;
    do {
        sent = send(channel_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(bytes.size())) return false;

    const auto deadline = std::chrono::steady_clock::now() + answer_limit;
    std::array<std::uint8_t, channel::answer_size + 1> buffer{};
    while (wait_readable(channel_fd, deadline)) {
        ssize_t got = recv(channel_fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false; // the UI closed its end
        auto answer = channel::decode_answer({buffer.data(), static_cast<std::size_t>(got)});
        // An answer to an earlier question that ran out of time is dropped.
        if (answer && answer->id == question.id) return answer->allow;
    }
    return false;
}

std::optional<std::string_view> header(WebKitURIRequest *request, const char *name) {
    SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request);
    const char *value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (!value) return std::nullopt;
    return std::string_view(value);
}

gboolean on_send_request(WebKitWebPage *page, WebKitURIRequest *request,
                         WebKitURIResponse *redirected_response, gpointer) {
    const char *uri = webkit_uri_request_get_uri(request);
    const char *page_uri = webkit_web_page_get_uri(page);
    std::optional<std::string_view> redirected_from;
    if (redirected_response) {
        const char *from = webkit_uri_response_get_uri(redirected_response);
        redirected_from = std::string_view(from ? from : "");
    }
    const channel::RequestFacts facts{header(request, "Sec-Fetch-Dest"), uri ? uri : "",
                                      redirected_from, page_uri ? page_uri : ""};
    if (!channel::is_main_document(facts)) return FALSE;
    if (!ask_ui(webkit_web_page_get_id(page), channel::Subject::document_request, uri ? uri : "")) {
        webkit_uri_request_set_uri(request, channel::refused_uri);
    }
    return FALSE; // TRUE would drop the request and blank the page
}

constexpr const char *frames_key = "fw-document-has-frames";

// Runs in a script world of the guard's own, which pages cannot see or change: it reports the
// top-level document's link clicks and form submissions before they start their navigations.
// Clicks that ask for a new window (modifiers, other buttons) and other targets are left out.
constexpr const char *activation_watch = R"js((report) => {
  const here = (target) => !target || ["_self", "_top", "_parent"].includes(target.toLowerCase());
  addEventListener("click", (event) => {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) {
      return;
    }
    const link = event.composedPath().find(
      (node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (link && link.href && here(link.target) && !link.hasAttribute("download")) {
      report(0, link.href);
    }
  }, true);
  addEventListener("submit", (event) => {
    const form = event.target, by = event.submitter;
    const target = by && by.hasAttribute("formtarget") ? by.formTarget : form.target;
    if (here(target)) report(1, by && by.hasAttribute("formaction") ? by.formAction : form.action);
  }, true);
})js";

WebKitScriptWorld *guard_world() {
    static WebKitScriptWorld *world = webkit_script_world_new();
    return world;
}

void report_activation(int kind, const char *url, gpointer page_id) {
    ask_ui(*static_cast<guint64 *>(page_id),
           kind == 0 ? channel::Subject::link_followed : channel::Subject::form_submitted,
           url ? url : "");
}

void watch_activations(WebKitWebPage *page, WebKitFrame *main_frame) {
    JSCContext *context = webkit_frame_get_js_context_for_script_world(main_frame, guard_world());
    JSCValue *report = jsc_value_new_function(
        context, nullptr, G_CALLBACK(report_activation), new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64 *>(id); }, G_TYPE_NONE, 2, G_TYPE_INT,
        G_TYPE_STRING);
    JSCValue *watch = jsc_context_evaluate(context, activation_watch, -1);
    JSCValue *done = jsc_value_function_call(watch, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    g_clear_object(&done);
    g_object_unref(watch);
    g_object_unref(report);
    g_object_unref(context);
}

// A frame's document replaces its window object; so does each new top-level document. The UI is
// told before any script of that document runs, so before anything in it can navigate.
void on_window_object_cleared(WebKitScriptWorld *, WebKitWebPage *page, WebKitFrame *frame,
                              gpointer) {
    const bool had_frames = g_object_get_data(G_OBJECT(page), frames_key) != nullptr;
    const bool main = webkit_frame_is_main_frame(frame);
    if (main) watch_activations(page, frame);
    if (main == !had_frames) return; // nothing new for the UI
    g_object_set_data(G_OBJECT(page), frames_key, main ? nullptr : GINT_TO_POINTER(1));
    ask_ui(webkit_web_page_get_id(page),
           main ? channel::Subject::new_document : channel::Subject::frames_appeared, "");
}

void on_page_created(WebKitWebExtension *, WebKitWebPage *page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

// One channel per web process. The UI's end travels in a user message; questions sent before the
// UI has taken it wait in the socket.
void open_channel(WebKitWebExtension *extension) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    GUnixFDList *fds = g_unix_fd_list_new();
    const int index = g_unix_fd_list_append(fds, ends[1], nullptr); // keeps a duplicate
    close(ends[1]);
    if (index < 0) {
        g_object_unref(fds);
        close(ends[0]);
        return;
    }
    channel_fd = ends[0];
    WebKitUserMessage *message = webkit_user_message_new_with_fd_list(
        channel::channel_message, g_variant_new_handle(index), fds);
    g_object_unref(fds);
    webkit_web_extension_send_message_to_context(extension, message, nullptr, nullptr, nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *extension) {
    open_channel(extension);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
