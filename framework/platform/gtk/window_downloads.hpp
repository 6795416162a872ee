#pragma once
// A shell window's downloads: the web context reports each one that the window's web view starts;
// the window's download handler decides whether it goes ahead and is told how it ended, also when
// the window has been closed meanwhile. Only platform/gtk includes this.
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "core/window.hpp"

namespace fw::gtk {

class WindowDownloads {
  public:
    WindowDownloads(Window &window, DownloadHandler handler)
        : window_(window), handler_(std::move(handler)) {}

    /// Follows `download` of `url` (the URL parser's serialisation) to its end. The download
    /// keeps `downloads`, and so its window, alive until then.
    static void follow(const std::shared_ptr<WindowDownloads> &downloads, WebKitDownload *download,
                       std::string url);

    /// The started event: true lets the download go ahead to the event's path.
    bool allows(DownloadEvent &event) { return handler_ ? (*handler_)(window_, event) : true; }
    /// The finished event.
    void report(DownloadEvent &event) {
        if (handler_) (*handler_)(window_, event);
    }

  private:
    Window &window_;
    DownloadHandler handler_;
};

} // namespace fw::gtk
