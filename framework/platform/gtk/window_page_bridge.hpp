#pragma once
// The page bridge of one shell window's web view: the message channel its pages get, and the
// check every call they make goes through. Only platform/gtk includes this.
#include <string>

#include <webkit2/webkit2.h>

#include "core/page_bridge.hpp"
#include "platform/gtk/callbacks.hpp"

namespace fw::gtk {

class PageBridge {
  public:
    /// `page_key`: the process's page key, which every call must carry.
    PageBridge(std::string window_label, std::string page_key)
        : page_key_(std::move(page_key)), dropped_calls_(std::move(window_label)) {}

    /// Gives every page of the web view that `content` serves the bridge, and answers its calls.
    void add_to(WebKitUserContentManager *content);
    /// The window goes: no call is taken any more, and the count of dropped calls not yet
    /// reported is written.
    void finish();

  private:
    gboolean answer(JSCValue *message, WebKitScriptMessageReply *reply);

    std::string page_key_;
    DroppedCallReport dropped_calls_;
    SignalConnections connections_;
};

} // namespace fw::gtk
