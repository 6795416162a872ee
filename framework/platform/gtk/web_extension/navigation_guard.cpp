// The navigation guard: a module that WebKit loads into each web process of the shell. It puts
// every document request of a page's main frame to the UI process before the request may leave,
// and points a refused one at a scheme that always fails, so that nothing of it reaches the
// network and the page keeps what it showed. Frames' own requests are left alone.
//
// The UI runs the window's navigation policy on its main thread and answers on a private socket
// pair; this process waits for the answer, as the request must not go out before it. No answer
// (the UI gone, a broken channel, or none within the limit) counts as a refusal. Each page is
// announced there when it is created, so that the UI knows the page's process has a guard.
//
// It also reports what it sees of each page's top-level document (navigation::Report): a new
// document, its frames, and its own link clicks and form submissions. With those the UI can judge
// the document's navigations before WebKit starts them, which keeps the page's other loads running
// when one is refused (WebKit cancels them as soon as it starts a navigation of the top-level
// document). The reports go to the page's web view with WebKit's own messages of the page, so each
// arrives before the navigations that follow it.
#include <array>
#include <cerrno>
#include <chrono>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "core/guarded.hpp"
#include "navigation/top_level.hpp"
#include "platform/gtk/navigation_channel.hpp"

namespace channel = fw::gtk::navigation_channel;
namespace navigation = fw::navigation;

namespace {

// Generous: the UI's main thread may be busy for a while on a loaded machine.
constexpr std::chrono::seconds answer_limit{20};

WebKitWebExtension *guard_extension = nullptr;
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
    ssize_t sent = -1;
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

GVariant *maybe_string(const std::optional<std::string> &text) {
    return g_variant_new_maybe(G_VARIANT_TYPE_STRING,
                               text ? g_variant_new_string(text->c_str()) : nullptr);
}

void send_report(WebKitWebPage *page, const navigation::Report &report) {
    GVariant *parameters =
        g_variant_new("(yus@ms@ms@ms)", static_cast<guchar>(report.kind), report.turn,
                      report.url.c_str(), maybe_string(report.target),
                      maybe_string(report.submitter_target), maybe_string(report.base_target));
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(channel::report_message, parameters), nullptr, nullptr,
        nullptr);
}

// ---- frames ----

constexpr const char *frames_key = "fw-frames-reported";

// Once for each top-level document: the UI needs to know only that it has frames.
void report_frames(WebKitWebPage *page) {
    if (g_object_get_data(G_OBJECT(page), frames_key)) return;
    g_object_set_data(G_OBJECT(page), frames_key, GINT_TO_POINTER(1));
    navigation::Report report;
    report.kind = navigation::Report::Kind::frames;
    send_report(page, report);
}

void report_new_document(WebKitWebPage *page) {
    g_object_set_data(G_OBJECT(page), frames_key, nullptr);
    navigation::Report report;
    report.kind = navigation::Report::Kind::new_document;
    send_report(page, report);
}

// ---- requests ----

std::optional<std::string_view> header(WebKitURIRequest *request, const char *name) {
    SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request);
    const char *value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (!value) return std::nullopt;
    return std::string_view(value);
}

void judge_request(WebKitWebPage *page, WebKitURIRequest *request,
                   WebKitURIResponse *redirected_response) {
    const char *uri = webkit_uri_request_get_uri(request);
    const char *page_uri = webkit_web_page_get_uri(page);
    std::optional<std::string_view> redirected_from;
    if (redirected_response) {
        const char *from = webkit_uri_response_get_uri(redirected_response);
        redirected_from = std::string_view(from ? from : "");
    }
    const navigation::RequestFacts facts{header(request, "Sec-Fetch-Dest"), uri ? uri : "",
                                         redirected_from, page_uri ? page_uri : ""};
    switch (navigation::role_of(facts)) {
    case navigation::RequestRole::top_level_document:
        if (!ask_ui(webkit_web_page_get_id(page), channel::Subject::document_request,
                    uri ? uri : "")) {
            webkit_uri_request_set_uri(request, channel::refused_uri);
        }
        break;
    case navigation::RequestRole::frame_document:
        // Told before the frame has a document, so before anything in it can navigate, whether
        // it may run script or not.
        report_frames(page);
        break;
    case navigation::RequestRole::other:
        break;
    }
}

gboolean on_send_request(WebKitWebPage *page, WebKitURIRequest *request,
                         WebKitURIResponse *redirected_response, gpointer) {
    // A request that cannot be judged is refused.
    fw::call_guarded(
        "the navigation guard's send-request handler",
        [&] { judge_request(page, request, redirected_response); },
        [request] { webkit_uri_request_set_uri(request, channel::refused_uri); });
    return FALSE; // TRUE would drop the request and blank the page
}

// ---- the top-level document's own activations ----

// Runs in a script world of the guard's own, which pages cannot see or change. It reports the
// document's link clicks and form submissions, and the moment it has a frame, even one that runs
// no script and loads nothing (a sandboxed blank frame the page fills). An activation is reported
// once its event has been dispatched, when no listener of the page can cancel it any more: from a
// listener added last, on the window, while the event is on its way down. A page that stops the
// event on its way up keeps it from being reported, and then the guard judges the navigation.
// Clicks that ask for a new window (modifiers, other buttons) and downloads are left out. Methods
// are taken from the prototypes: a page's elements named "action" or "querySelector" shadow a
// form's or the document's own.
constexpr const char *activation_watch = R"js((report) => {
  const attribute = (element, name) => Element.prototype.hasAttribute.call(element, name)
    ? Element.prototype.getAttribute.call(element, name) : null;
  const baseTarget = () => {
    const base = Document.prototype.querySelector.call(document, "base[target]");
    return base ? attribute(base, "target") : null;
  };
  let turns = 0;
  const waiting = {};
  const whenDispatched = (type, event, facts) => {
    const last = (e) => {
      removeEventListener(type, last);
      if (e !== event || e.defaultPrevented) return;
      let report_facts;
      try { report_facts = facts(); } catch (error) { return; }
      const turn = ++turns;
      report(Object.assign(report_facts, {turn}));
      // After the navigation that the activation starts, a submission's included (it waits for
      // the next turn of the page's loop).
      setTimeout(() => setTimeout(() => report({kind: 4, turn}), 0), 0);
    };
    removeEventListener(type, waiting[type]);
    waiting[type] = last;
    addEventListener(type, last);
  };
  const xlink = "http://www.w3.org/1999/xlink";
  addEventListener("click", (event) => {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) {
      return;
    }
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement ||
      node instanceof HTMLAreaElement || node instanceof SVGAElement);
    if (!link || attribute(link, "download") !== null) return;
    whenDispatched("click", event, () => {
      if (link instanceof SVGAElement) {
        const shown = Element.prototype.getAttributeNS.call(link, xlink, "show");
        return {kind: 2, url: new URL(link.href.baseVal, document.baseURI).href,
                target: attribute(link, "target") ?? (shown === "new" ? "_blank" : null),
                baseTarget: baseTarget()};
      }
      if (!link.href) throw new Error("no link");
      return {kind: 2, url: link.href, target: attribute(link, "target"),
              baseTarget: baseTarget()};
    });
  }, true);
  addEventListener("submit", (event) => {
    const form = event.target, by = event.submitter;
    whenDispatched("submit", event, () => {
      const action = (by && attribute(by, "formaction")) ?? attribute(form, "action") ?? "";
      return {kind: 3, url: action === "" ? document.URL : new URL(action, document.baseURI).href,
              target: attribute(form, "target"),
              submitterTarget: by ? attribute(by, "formtarget") : null,
              baseTarget: baseTarget()};
    });
  }, true);
  const frames = new MutationObserver(() => {
    if (window.length > 0) {
      frames.disconnect();
      report({kind: 1, turn: 0});
    }
  });
  frames.observe(document, {childList: true, subtree: true});
})js";

WebKitScriptWorld *guard_world() {
    static WebKitScriptWorld *world = webkit_script_world_new();
    return world;
}

std::optional<std::string> string_member(JSCValue *object, const char *name) {
    JSCValue *value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
        char *chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    g_object_unref(value);
    return text;
}

double number_member(JSCValue *object, const char *name) {
    JSCValue *value = jsc_value_object_get_property(object, name);
    const double number = jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
    g_object_unref(value);
    return number;
}

void report_activation_of(JSCValue *facts, gpointer page_id) {
    WebKitWebPage *page =
        webkit_web_extension_get_page(guard_extension, *static_cast<guint64 *>(page_id));
    if (!page || !jsc_value_is_object(facts)) return;
    const double kind = number_member(facts, "kind");
    const double turn = number_member(facts, "turn");
    if (turn < 0 || turn > UINT32_MAX) return;
    if (kind == static_cast<double>(navigation::Report::Kind::frames)) {
        report_frames(page);
        return;
    }
    navigation::Report report;
    report.turn = static_cast<std::uint32_t>(turn);
    if (kind == static_cast<double>(navigation::Report::Kind::turn_ended)) {
        report.kind = navigation::Report::Kind::turn_ended;
    } else if (kind == static_cast<double>(navigation::Report::Kind::link) ||
               kind == static_cast<double>(navigation::Report::Kind::form)) {
        report.kind = static_cast<navigation::Report::Kind>(static_cast<int>(kind));
        auto url = string_member(facts, "url");
        if (!url || url->size() > channel::max_url_size) return;
        report.url = std::move(*url);
        report.target = string_member(facts, "target");
        report.submitter_target = string_member(facts, "submitterTarget");
        report.base_target = string_member(facts, "baseTarget");
    } else {
        return;
    }
    send_report(page, report);
}

void report_activation(JSCValue *facts, gpointer page_id) {
    fw::call_guarded("the navigation guard's activation report",
                     [&] { report_activation_of(facts, page_id); });
}

void watch_activations(WebKitWebPage *page, WebKitFrame *main_frame) {
    JSCContext *context = webkit_frame_get_js_context_for_script_world(main_frame, guard_world());
    JSCValue *report = jsc_value_new_function(
        context, nullptr, G_CALLBACK(report_activation), new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64 *>(id); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue *watch = jsc_context_evaluate(context, activation_watch, -1);
    JSCValue *done = jsc_value_function_call(watch, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    g_clear_object(&done);
    g_object_unref(watch);
    g_object_unref(report);
    g_object_unref(context);
}

// A frame's document replaces its window object; so does each new top-level document. Both are
// reported before any script of that document runs, so before anything in it can navigate.
// Frames that may not run script have no window object for scripts: their requests and the
// watcher report them.
void on_window_object_cleared(WebKitScriptWorld *, WebKitWebPage *page, WebKitFrame *frame,
                              gpointer) {
    fw::call_guarded("the navigation guard's window-object-cleared handler", [&] {
        if (!webkit_frame_is_main_frame(frame)) {
            report_frames(page);
            return;
        }
        report_new_document(page);
        watch_activations(page, frame);
    });
}

void on_page_created(WebKitWebExtension *, WebKitWebPage *page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    // Before the page loads anything: the UI refuses every navigation of a page it has not heard
    // of here, also when this fails.
    fw::call_guarded("the navigation guard's page-created handler", [page] {
        ask_ui(webkit_web_page_get_id(page), channel::Subject::page_created, "");
    });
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
    guard_extension = extension;
    // Without a channel (or when this fails) the UI refuses every page of the web in this
    // process.
    fw::call_guarded("the navigation guard's start", [extension] { open_channel(extension); });
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
