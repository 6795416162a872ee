// The navigation and pop-up policies as the web view asks for them.
#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

// GDK numbers the middle mouse button 2.
constexpr guint middle_button = 2;

bool is_web_url(const url::Url &url) { return url.scheme() == "http" || url.scheme() == "https"; }

bool asks_for_new_window(WebKitNavigationAction *action) {
    if (webkit_navigation_action_get_navigation_type(action) !=
        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        return false;
    }
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return webkit_navigation_action_get_mouse_button(action) == middle_button ||
           (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

} // namespace

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (window.decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision))) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Targeted links go on to the "create" signal, where the new-window policy decides.
        webkit_policy_decision_use(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!window.decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE; // WebKit's default: show it, or download what it cannot show
    default:
        return FALSE;
    }
}

// WebKit reports the navigations of frames with those of the top-level document, and tells them
// apart only once a response arrives. Script-driven web navigations, which include every frame's
// load, are therefore judged when their response shows whether they belong to the top-level
// document; navigations of the user's own (link clicks, forms, history) and those to other
// schemes are judged at once.
bool GtkWindowImpl::decide_response(WebKitResponsePolicyDecision *decision) const {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return true;
    auto *response = webkit_response_policy_decision_get_response(decision);
    const char *uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return false;
    if (!is_web_url(*parsed) || !attrs_.on_navigation) return true;
    return attrs_.on_navigation(*parsed);
}

bool GtkWindowImpl::decide_navigation(WebKitNavigationPolicyDecision *decision) {
    auto *action = webkit_navigation_policy_decision_get_navigation_action(decision);
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return false;
    if (asks_for_new_window(action)) {
        // WebKit would load a middle-, Ctrl- or Shift-clicked link in place; like a targeted
        // link it is a request for a new window.
        open_popup(std::move(*parsed), nullptr);
        return false;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        is_web_url(*parsed)) {
        return true; // judged at its response, see decide_response
    }
    return attrs_.on_navigation ? attrs_.on_navigation(*parsed) : true;
}

GtkWidget *GtkWindowImpl::on_create(WebKitWebView *, WebKitNavigationAction *action,
                                    gpointer self) {
    return static_cast<GtkWindowImpl *>(self)->create_popup(action);
}

GtkWidget *GtkWindowImpl::create_popup(WebKitNavigationAction *action) {
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return nullptr;
    return open_popup(std::move(*parsed), action);
}

// `action` is WebKit's pop-up request, which loads the page into the returned view itself; without
// one (a clicked link) the new window is given the page here.
GtkWidget *GtkWindowImpl::open_popup(url::Url url, WebKitNavigationAction *action) {
    if (!attrs_.on_new_window) return nullptr;
    const std::string href = url.href();
    NewWindowFeatures features;
    features.opener.native =
        std::make_shared<gobject_ptr<WebKitWebView>>(gobject_ptr<WebKitWebView>::ref(view_));
    auto response = attrs_.on_new_window(std::move(url), std::move(features));
    auto *child = dynamic_cast<GtkWindowImpl *>(response.window.get());
    if (!child || !child->view_) return nullptr;
    if (!action) {
        webkit_web_view_load_uri(child->view_, href.c_str());
        if (child->attrs_.visible) gtk_widget_show(child->window_);
    }
    return GTK_WIDGET(child->view_);
}

} // namespace fw::gtk
