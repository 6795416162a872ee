// The asset protocol: embedded pages served under asset://shell.localhost/ with their policy.
#include "core/assets.hpp"

#include "core/guarded.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

using soup_headers_ptr = handle<SoupMessageHeaders, soup_message_headers_unref>;

void finish_with_error(WebKitURISchemeRequest *request, GIOErrorEnum code, const char *why) {
    // The GError is freed when this returns, after WebKit has taken what it needs from it.
    gerror_ptr error(g_error_new_literal(G_IO_ERROR, code, why));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_not_found(WebKitURISchemeRequest *request, const char *why) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, why);
}

} // namespace

// Every request is finished once, with its page or with an error: nothing that fails before the
// finish is left unanswered.
void GtkBackend::serve_asset_request(WebKitURISchemeRequest *request, gpointer self) {
    // If answering throws, the failure callable still finishes the request, with
    // G_IO_ERROR_FAILED, so WebKit is not left waiting.
    call_guarded(
        "the asset protocol's handler",
        [request, self] { static_cast<GtkBackend *>(self)->answer_asset_request(request); },
        [request] { finish_with_error(request, G_IO_ERROR_FAILED, "the asset cannot be served"); });
}

void GtkBackend::answer_asset_request(WebKitURISchemeRequest *request) const {
    // A URI that does not parse, or that names any host other than the asset host, is answered as
    // not found.
    auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!parsed || parsed->hostname() != asset_host) {
        finish_not_found(request, "unknown host");
        return;
    }
    const AppContext &context = app_context();
    // serve_asset looks the path up in the embedded assets and pairs it with the configured
    // policy; no response means not found.
    auto response = serve_asset(context.assets, parsed->pathname(), context.config.csp);
    if (!response) {
        finish_not_found(request, "asset not found");
        return;
    }
    // The body is moved, not copied, onto the heap; the GBytes owns it and deletes it through its
    // free function once the stream and WebKit drop their references.
    auto *body = new std::vector<std::uint8_t>(std::move(response->body));
    bytes_ptr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t> *>(p); }, body));
    auto stream =
        gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto reply = gobject_ptr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(reply.get(), response->mime_type.c_str());
    webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
    soup_headers_ptr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    // The Content-Security-Policy header is only added when the response carries a policy.
    if (response->content_security_policy) {
        soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers.release());
    // The local references to the reply and the stream go when this returns; WebKit holds its own.
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace fw::gtk
