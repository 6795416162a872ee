#pragma once
// The navigations a window is asked for (Window::navigate), one at a time. A web view cancels a
// load when the next one starts, often before the first one's request has left: a quick series of
// navigations (links opened together, each handed over by another launch) would then reach the
// server only with its last one. Here the next one waits until the one before has been answered
// (its document committed) or has failed, or has waited too long. Plain logic without GTK or
// WebKit, so it can be tested alone; documents are URLs without their fragment, as requested.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::gtk {

class NavigationSeries {
  public:
    struct Navigation {
        std::string href;     // what to load
        std::string document; // href without its fragment
    };

    /// The navigation to start now, or none when it waits for the one before.
    std::optional<Navigation> ask(Navigation navigation) {
        if (awaited_) {
            queued_.push_back(std::move(navigation));
            return std::nullopt;
        }
        return start(std::move(navigation));
    }

    /// The web view is about to request the top-level document `document`: the awaited
    /// navigation's own, or, once that has been requested, where it was redirected.
    void requesting(std::string_view document) {
        if (!awaited_) return;
        if (!awaited_->requested) {
            awaited_->requested = awaited_->documents.front() == document;
        } else {
            awaited_->documents.emplace_back(document);
        }
    }

    /// The top-level document `document` has committed or failed. When that ends the awaited
    /// navigation, the next one to start, if any is waiting.
    std::optional<Navigation> ended(std::string_view document) {
        if (!awaited_ || std::find(awaited_->documents.begin(), awaited_->documents.end(),
                                   document) == awaited_->documents.end()) {
            return std::nullopt;
        }
        return next();
    }

    /// The navigation policy has refused a top-level document request: once the awaited
    /// navigation has been requested, that ends it.
    std::optional<Navigation> refused() {
        if (!awaited_ || !awaited_->requested) return std::nullopt;
        return next();
    }

    /// The awaited navigation numbered `serial` has taken too long: the next one goes.
    std::optional<Navigation> overdue(unsigned serial) {
        if (!awaited_ || awaited_->serial != serial) return std::nullopt;
        return next();
    }

    /// The number of the navigation started last.
    unsigned serial() const { return serial_; }

  private:
    struct Awaited {
        std::vector<std::string> documents;
        bool requested = false;
        unsigned serial = 0;
    };

    Navigation start(Navigation navigation) {
        awaited_ = Awaited{{navigation.document}, false, ++serial_};
        return navigation;
    }
    std::optional<Navigation> next() {
        awaited_.reset();
        if (queued_.empty()) return std::nullopt;
        Navigation navigation = std::move(queued_.front());
        queued_.pop_front();
        return start(std::move(navigation));
    }

    std::optional<Awaited> awaited_;
    std::deque<Navigation> queued_;
    unsigned serial_ = 0;
};

} // namespace fw::gtk
