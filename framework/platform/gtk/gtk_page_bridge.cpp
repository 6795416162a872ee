// The page bridge: the message channel each web view gets, and the check every call goes through.
#include "core/page_bridge.hpp"

#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

std::string js_string_member(JSCValue *object, const char *name) {
    if (!jsc_value_is_object(object)) return {};
    auto value = gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    gchar_ptr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

} // namespace

// Every page gets the bridge; every call it makes goes through check_page_call, and the page key
// keeps calls that did not come through the bridge script out.
void GtkWindowImpl::add_page_bridge(WebKitUserContentManager *content) {
    auto source = page_bridge_script(backend_.page_key());
    user_script_ptr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::fw", G_CALLBACK(on_page_call),
                     this);
}

gboolean GtkWindowImpl::on_page_call(WebKitUserContentManager *, JSCValue *message,
                                     WebKitScriptMessageReply *reply, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    PageCall call{js_string_member(message, "command"), js_string_member(message, "key"), {}};
    if (jsc_value_is_object(message)) {
        auto channel =
            gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property(message, "channel"));
        if (channel && jsc_value_is_number(channel.get())) {
            call.channel_id = channel_id_from_number(jsc_value_to_double(channel.get()));
        }
    }
    auto answer = check_page_call(call, window.backend_.page_key());
    if (answer.kind == PageCallAnswer::Kind::dropped) {
        window.unanswered_.emplace_back(webkit_script_message_reply_ref(reply));
        return TRUE;
    }
    webkit_script_message_reply_return_error_message(reply, answer.reason.c_str());
    return TRUE;
}

} // namespace fw::gtk
