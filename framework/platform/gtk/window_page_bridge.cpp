// The page bridge: the message channel each web view gets, and the check every call goes through.
#include "platform/gtk/window_page_bridge.hpp"

#include <cstdio>
#include <optional>

#include "platform/gtk/gobject_ptr.hpp"

namespace fw::gtk {

namespace {

using user_script_ptr = handle<WebKitUserScript, webkit_user_script_unref>;

gobject_ptr<JSCValue> member(JSCValue *object, const char *name) {
    if (!jsc_value_is_object(object)) return {};
    return gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

// The whole text of a string member, NULs included; nothing when the member is no string.
std::optional<std::string> string_member(JSCValue *object, const char *name) {
    auto value = member(object, name);
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    bytes_ptr bytes(jsc_value_to_string_as_bytes(value.get()));
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", data ? size : 0);
}

} // namespace

// Every page gets the bridge; every call it makes goes through check_page_call, and the page key
// keeps calls that did not come through the bridge script out.
void PageBridge::add_to(WebKitUserContentManager *content) {
    auto source = page_bridge_script(page_key_);
    user_script_ptr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", nullptr);
    // A call that fails here is left unanswered, as a dropped one is.
    connections_.connect(
        content, "script-message-with-reply-received::fw",
        [this](WebKitUserContentManager *, JSCValue *message, WebKitScriptMessageReply *reply) {
            return answer(message, reply);
        },
        gboolean(TRUE));
}

gboolean PageBridge::answer(JSCValue *message, WebKitScriptMessageReply *reply) {
    PageCall call;
    call.key = string_member(message, "key").value_or("");
    if (auto text = string_member(message, "command")) call.command = decode_page_text(*text);
    if (auto channel = member(message, "channel"); channel && jsc_value_is_number(channel.get())) {
        call.channel_id = channel_id_from_number(jsc_value_to_double(channel.get()));
    }
    auto checked = check_page_call(call, page_key_);
    if (checked.kind == PageCallAnswer::Kind::dropped) {
        // Nothing is kept for a dropped call. The web view settles the page's promise with an
        // empty value once the reply is released unanswered, so no page can pile up calls here.
        if (auto line = dropped_calls_.dropped(DroppedCallReport::Clock::now())) {
            std::fprintf(stderr, "%s\n", line->c_str());
        }
        return TRUE;
    }
    webkit_script_message_reply_return_error_message(reply, page_text_json(checked.reason).c_str());
    return TRUE;
}

void PageBridge::finish() {
    connections_.disconnect_all();
    if (auto line = dropped_calls_.finish()) std::fprintf(stderr, "%s\n", line->c_str());
}

} // namespace fw::gtk
