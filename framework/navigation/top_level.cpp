#include "navigation/top_level.hpp"

#include <algorithm>
#include <array>

namespace fw::navigation {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == y; });
}

// The browsing-context names that lead a top-level document to itself.
bool names_own_document(std::string_view target) {
    static constexpr std::array<std::string_view, 3> own = {"_self", "_top", "_parent"};
    return target.empty() || std::any_of(own.begin(), own.end(), [&](std::string_view name) {
               return equals_ignoring_ascii_case(target, name);
           });
}

// A form navigation carries its fields in the query; a link's URL may differ from the one the web
// view navigates to only there in its serialisation. Both are matched up to their query.
std::string_view up_to_query(std::string_view url) {
    return url.substr(0, url.find_first_of("?#"));
}

std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
}

bool is_frame_destination(std::string_view dest) {
    static constexpr std::array<std::string_view, 5> frames = {"iframe", "frame", "object", "embed",
                                                               "fencedframe"};
    return std::find(frames.begin(), frames.end(), dest) != frames.end();
}

// Without frames, a navigation that history, a reload, or the user's click on a link or a form
// starts can only be the top-level document's: a frame's first load is started by its element
// (Cause::other), and once a frame exists the guard says so. A script's click or submission is
// left to the guard, since a frame made in that same script is not reported yet.
bool top_level_without_frames(const Action &action) {
    switch (action.cause) {
    case Cause::history:
    case Cause::reload:
    case Cause::form_again:
        return true;
    case Cause::link:
    case Cause::form:
        return action.user_gesture;
    case Cause::other:
        return false;
    }
    return false;
}

} // namespace

RequestRole role_of(const RequestFacts &r) {
    if (r.fetch_dest) {
        if (*r.fetch_dest == "document") return RequestRole::top_level_document;
        return is_frame_destination(*r.fetch_dest) ? RequestRole::frame_document
                                                   : RequestRole::other;
    }
    const bool main = !r.page_uri.empty() &&
                      (r.redirected_from ? *r.redirected_from == r.page_uri : r.uri == r.page_uri);
    return main ? RequestRole::top_level_document : RequestRole::frame_document;
}

bool targets_own_document(const Report &report) {
    const std::string_view base =
        report.base_target ? std::string_view(*report.base_target) : std::string_view();
    if (report.kind == Report::Kind::form) {
        const auto &own = report.submitter_target ? report.submitter_target : report.target;
        return names_own_document(own ? std::string_view(*own) : base);
    }
    if (report.kind != Report::Kind::link) return false;
    const bool by_html =
        names_own_document(report.target ? std::string_view(*report.target) : base);
    const bool by_webkit = names_own_document(
        report.target && !report.target->empty() ? std::string_view(*report.target) : base);
    return by_html && by_webkit;
}

std::string_view describe(GuardLoss loss) {
    switch (loss) {
    case GuardLoss::none:
        return "it has one";
    case GuardLoss::not_connected:
        return "its web process did not connect to the navigation guard";
    case GuardLoss::channel_closed:
        return "the navigation guard's channel of its web process closed";
    }
    return "";
}

std::string_view TopLevelNavigations::without_fragment(std::string_view url) {
    return url.substr(0, url.find('#'));
}

void TopLevelNavigations::committed(std::string_view url) {
    frames_ = Frames::unknown;
    activation_.reset();
    left_to_guard_.reset();
    committed_allowed_ = allowed_before(url);
}

void TopLevelNavigations::report(const Report &report) {
    switch (report.kind) {
    case Report::Kind::new_document:
        frames_ = Frames::none;
        activation_.reset();
        break;
    case Report::Kind::frames:
        frames_ = Frames::some;
        break;
    case Report::Kind::link:
    case Report::Kind::form:
        // A link or form aimed at a frame or another window is no activation of this document.
        if (targets_own_document(report)) {
            activation_ = Activation{report.kind == Report::Kind::link ? Cause::link : Cause::form,
                                     std::string(up_to_query(report.url)), report.turn};
        }
        break;
    case Report::Kind::turn_ended:
        if (activation_ && activation_->turn == report.turn) activation_.reset();
        break;
    }
}

void TopLevelNavigations::guard_attached() {
    loss_ = GuardLoss::none;
    loss_noticed_ = false;
}

void TopLevelNavigations::guard_lost(GuardLoss why) {
    if (why == GuardLoss::none || loss_ != GuardLoss::none) return;
    loss_ = why;
    loss_noticed_ = false;
    frames_ = Frames::unknown;
    activation_.reset();
    left_to_guard_.reset();
}

std::optional<GuardLoss> TopLevelNavigations::take_unguarded_notice() {
    if (guarded() || loss_noticed_) return std::nullopt;
    loss_noticed_ = true;
    return loss_;
}

bool TopLevelNavigations::matches_activation(const Action &action) const {
    return activation_ && activation_->cause == action.cause &&
           activation_->key == up_to_query(action.url);
}

// Pages of the window's own scheme are served by the window, and about: documents need nothing.
bool TopLevelNavigations::shown_without_requests(std::string_view url) const {
    const auto scheme = scheme_of(url);
    return scheme == own_scheme_ || scheme == "about";
}

Verdict TopLevelNavigations::classify(const Action &action) {
    left_to_guard_.reset();
    if (!guarded()) {
        // Nothing can stop a request of such a page once it starts; only what the window serves
        // itself may load, and the policy judges that as the top-level document's.
        return shown_without_requests(action.url) ? Verdict::top_level : Verdict::refused;
    }
    if (matches_activation(action)) {
        activation_.reset();
        return Verdict::top_level;
    }
    if (frames_ == Frames::none && top_level_without_frames(action)) return Verdict::top_level;
    left_to_guard_ = LeftToGuard{std::string(without_fragment(action.url)), action.user_gesture};
    return Verdict::unsure;
}

bool TopLevelNavigations::request_follows_user(std::string_view url) const {
    return left_to_guard_ && left_to_guard_->user_gesture &&
           left_to_guard_->url == without_fragment(url);
}

} // namespace fw::navigation
