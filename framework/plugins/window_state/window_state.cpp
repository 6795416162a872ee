/*
 * Reads and writes the window-state document, checks a remembered rectangle against the current
 * monitors, and keeps a StateKeeper's per-label states in step with live windows. read_states
 * feeds nlohmann's event parser into StatesReader, which walks a small position machine (before
 * the document, in the outer object, in one state, after it) and fills a StateMap, while
 * write_states prints the fixed layout by hand. StateKeeper::track restores a window, makes sure
 * it has an entry, then routes its resize, move and close events into that entry; capture_open and
 * states read the map for saving. restore holds both mutexes and raises restoring_, so that events
 * caused by applying a state are ignored.
 */
#include "plugins/window_state/window_state.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace fw::window_state {

namespace {

// The order matches SavedWindowState and the array form of a state, and assign_field relies on it:
// positions 0–1 are unsigned sizes, 2–5 signed coordinates, 6–9 flags.
constexpr std::size_t field_count = 10;
constexpr std::array<std::string_view, field_count> field_names = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// A linear search over ten names; -1 marks a member the reader skips.
int field_index(std::string_view name) {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (field_names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// A scalar as the reader sees it: an integer (sign and magnitude), a boolean, or anything else.
struct Scalar {
    // Integers are kept as sign plus magnitude so that values from both number_integer and
    // number_unsigned can be range-checked the same way without overflow.
    enum class Kind { integer, boolean, other } kind = Kind::other;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool flag = false;
};

bool assign_field(SavedWindowState &state, int index, const Scalar &v) {
    using Kind = Scalar::Kind;
    if (index < 2) {
        // Width and height take 0 through 4294967295; -5 or 4294967296 is refused.
        if (v.kind != Kind::integer || (v.negative && v.magnitude != 0) ||
            v.magnitude > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        (index == 0 ? state.width : state.height) = static_cast<std::uint32_t>(v.magnitude);
        return true;
    }
    if (index < 6) {
        if (v.kind != Kind::integer) return false;
        // A negative value may reach 2^31, so -2147483648 has magnitude 2147483648, equal to the
        // limit, and is accepted; the negation is done in 64 bits before narrowing.
        const std::uint64_t limit =
            v.negative ? std::uint64_t{1} << 31 : std::numeric_limits<std::int32_t>::max();
        if (v.magnitude > limit) return false;
        const auto value = static_cast<std::int32_t>(
            v.negative ? -static_cast<std::int64_t>(v.magnitude) : std::int64_t(v.magnitude));
        // index - 2 maps positions 2–5 onto x, y, prev_x and prev_y.
        std::array<std::int32_t *, 4> targets = {&state.x, &state.y, &state.prev_x, &state.prev_y};
        *targets[index - 2] = value;
        return true;
    }
    // Positions 6–9 take only JSON booleans; 0 or 1 is refused.
    if (v.kind != Kind::boolean) return false;
    std::array<bool *, 4> targets = {&state.maximized, &state.visible, &state.decorated,
                                     &state.fullscreen};
    *targets[index - 6] = v.flag;
    return true;
}

// Reads the document as events so that a repeated member can be refused, which a DOM reader
// would silently merge.
class StatesReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Finished states, in label order; read_states uses them only when the whole parse succeeds.
    StateMap states;
    // The reason the parse stopped: refuse sets it, and parse_error fills it only when it is still
    // empty.
    std::string error;

    // Null, floats, strings and binary all become Kind::other, which assign_field refuses for
    // every field, though a skipped member may hold them.
    bool null() override { return scalar({}); }
    bool boolean(bool val) override { return scalar({Scalar::Kind::boolean, false, 0, val}); }
    bool number_integer(number_integer_t val) override {
        const bool negative = val < 0;
        // Negation in unsigned arithmetic, so the smallest int64 becomes magnitude 2^63 without
        // signed overflow.
        const auto magnitude =
            negative ? std::uint64_t(0) - std::uint64_t(val) : std::uint64_t(val);
        return scalar({Scalar::Kind::integer, negative, magnitude, false});
    }
    bool number_unsigned(number_unsigned_t val) override {
        return scalar({Scalar::Kind::integer, false, val, false});
    }
    bool number_float(number_float_t, const string_t &) override { return scalar({}); }
    bool string(string_t &) override { return scalar({}); }
    bool binary(binary_t &) override { return scalar({}); }

    bool start_object(std::size_t) override {
        // An object inside a skipped value, or as the value of an unknown state member, only
        // deepens the skip count so that its inner events are ignored.
        if (skip_ > 0 || (where_ == Where::object && field_ < 0)) return ++skip_, true;
        switch (where_) {
        case Where::start:
            where_ = Where::top;
            return true;
        case Where::top:
            return begin_state(Where::object);
        default:
            return refuse("a member holds an object");
        }
    }
    bool end_object() override {
        if (skip_ > 0) return --skip_, true;
        if (where_ == Where::top) return where_ = Where::end, true;
        // All ten bits must be set, (1 << 10) - 1 = 1023; the closing of the outer object is
        // handled just above.
        if (seen_ != (1u << field_count) - 1) return refuse("a state lacks a member");
        return finish_state();
    }
    bool start_array(std::size_t) override {
        if (skip_ > 0 || (where_ == Where::object && field_ < 0)) return ++skip_, true;
        if (where_ == Where::top) return begin_state(Where::array);
        return refuse(where_ == Where::start ? "the document is not an object"
                                             : "a member holds an array");
    }
    bool end_array() override {
        if (skip_ > 0) return --skip_, true;
        // More than ten values is refused earlier, in scalar, so this catches fewer than ten.
        if (index_ != field_count) return refuse("a state array does not hold ten values");
        return finish_state();
    }
    bool key(string_t &val) override {
        if (skip_ > 0) return true;
        // At the top level the key is the label for the state that follows.
        if (where_ == Where::top) return label_ = val, true;
        field_ = field_index(val);
        if (field_ < 0) return true; // other members are skipped
        // The bit is the field's position, so "x" at position 2 is bit 4; a second "x" finds it
        // set.
        if (seen_ & (1u << field_)) return refuse(fmt::format("\"{}\" is given twice", val));
        seen_ |= 1u << field_;
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override {
        // Returning false makes the parser stop.
        if (error.empty()) error = e.what();
        return false;
    }

  private:
    // start is before the outer object, top inside it, object and array inside one state, end
    // after the outer object closes.
    enum class Where { start, top, object, array, end };

    bool scalar(const Scalar &v) {
        if (skip_ > 0) return true;
        switch (where_) {
        case Where::object:
            if (field_ < 0) return true;
            // After a known member the next key resets field_, so each value is assigned once.
            return assign_field(state_, field_, v) || refuse(bad_value(field_));
        case Where::array:
            if (index_ >= field_count) return refuse("a state array holds more than ten values");
            if (!assign_field(state_, static_cast<int>(index_), v)) {
                return refuse(bad_value(static_cast<int>(index_)));
            }
            ++index_;
            return true;
        case Where::start:
            return refuse("the document is not an object");
        default:
            // A scalar directly under a label, where a state should be.
            return refuse("a state is neither an object nor an array");
        }
    }
    static std::string bad_value(int field) {
        return fmt::format("\"{}\" has a value of the wrong type or range", field_names[field]);
    }
    // Resets the per-state bookkeeping so nothing carries over from the previous state.
    bool begin_state(Where where) {
        where_ = where;
        state_ = {};
        seen_ = 0;
        index_ = 0;
        field_ = -1;
        return true;
    }
    bool finish_state() {
        states.insert_or_assign(label_, state_); // a label given twice keeps the last state
        where_ = Where::top;
        return true;
    }
    bool refuse(std::string why) {
        error = std::move(why);
        return false;
    }

    Where where_ = Where::start;
    std::size_t skip_ = 0; // nesting depth inside a skipped member's value
    std::string label_;
    SavedWindowState state_;
    // One bit per position in field_names, set as each member is seen.
    std::uint32_t seen_ = 0;
    // The next position to fill in a state array.
    std::size_t index_ = 0;
    int field_ = -1;
};

void append_json_string(std::string &out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append_state(std::string &out, const SavedWindowState &s) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    // Members get four spaces and the closing brace two, nesting each state under its label in the
    // two-space layout; doubled braces are literal braces in fmt.
    out += fmt::format("{{\n"
                       "    \"width\": {},\n"
                       "    \"height\": {},\n"
                       "    \"x\": {},\n"
                       "    \"y\": {},\n"
                       "    \"prev_x\": {},\n"
                       "    \"prev_y\": {},\n"
                       "    \"maximized\": {},\n"
                       "    \"visible\": {},\n"
                       "    \"decorated\": {},\n"
                       "    \"fullscreen\": {}\n"
                       "  }}",
                       s.width, s.height, s.x, s.y, s.prev_x, s.prev_y, b(s.maximized),
                       b(s.visible), b(s.decorated), b(s.fullscreen));
}

bool point_on(std::int64_t x, std::int64_t y, const Monitor &m) {
    const std::int64_t left = m.position.x, top = m.position.y;
    // Edges are half-open: on a 1920×1080 monitor at (0,0), x = 1920 is off it.
    return x >= left && x < left + m.size.width && y >= top && y < top + m.size.height;
}

} // namespace

std::string write_states(const StateMap &states) {
    // std::map iterates in label order, so equal maps always give identical bytes.
    if (states.empty()) return "{}";
    std::string out = "{";
    // The first state follows "{" with a bare line break, later ones with a comma too; one state
    // "main" gives "{\n  \"main\": {\n    \"width\": …\n  }\n}".
    const char *separator = "\n";
    for (const auto &[label, state] : states) {
        out += separator;
        out += "  ";
        append_json_string(out, label);
        out += ": ";
        append_state(out, state);
        separator = ",\n";
    }
    out += "\n}";
    return out;
}

Result<StateMap> read_states(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file never has one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("the document starts with a byte-order mark");
    StatesReader reader;
    // Strict mode makes anything after the closing brace a parse error, and comments are not
    // accepted.
    const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    // A generic message covers a stop that left no reason.
    if (!ok) return fail(reader.error.empty() ? "the document is not valid" : reader.error);
    return std::move(reader.states);
}

// Any of the four corners on any monitor is enough; right and bottom are one past the last pixel.
// A window at x = -500, 600 wide, has right = 100, which lies on a monitor at (0,0). An empty list
// gives false.
bool rect_on_monitors(const SavedWindowState &s, const std::vector<Monitor> &monitors) {
    // 64-bit sums: a far-off position plus a large size must not wrap back onto a monitor.
    const std::int64_t left = s.x, top = s.y;
    const std::int64_t right = left + s.width, bottom = top + s.height;
    for (const auto &m : monitors) {
        if (point_on(left, top, m) || point_on(right, top, m) || point_on(left, bottom, m) ||
            point_on(right, bottom, m)) {
            return true;
        }
    }
    return false;
}

Result<> capture(const Window &window, StateFlags flags, SavedWindowState &state) {
    bool maximized = false, minimized = false;
    // The maximised answer is needed for size and position as well, since it decides whether
    // geometry is captured at all.
    if (has(flags, StateFlags::size | StateFlags::position | StateFlags::maximized)) {
        auto answer = window.is_maximized();
        if (!answer) return fail(std::move(answer).error());
        maximized = *answer;
    }
    if (has(flags, StateFlags::size | StateFlags::position)) {
        auto answer = window.is_minimized();
        if (!answer) return fail(std::move(answer).error());
        minimized = *answer;
    }
    if (has(flags, StateFlags::maximized)) state.maximized = maximized;
    if (has(flags, StateFlags::fullscreen)) {
        auto answer = window.is_fullscreen();
        if (!answer) return fail(std::move(answer).error());
        state.fullscreen = *answer;
    }
    if (has(flags, StateFlags::decorations)) {
        auto answer = window.is_decorated();
        if (!answer) return fail(std::move(answer).error());
        state.decorated = *answer;
    }
    if (has(flags, StateFlags::visible)) {
        auto answer = window.is_visible();
        if (!answer) return fail(std::move(answer).error());
        state.visible = *answer;
    }
    // A maximised or minimised window's geometry is not the one to come back to.
    if (maximized || minimized) return {};
    if (has(flags, StateFlags::size)) {
        auto size = window.inner_size();
        if (!size) return fail(std::move(size).error());
        // A zero width or height is not stored, leaving the earlier size.
        if (size->width > 0 && size->height > 0) {
            state.width = size->width;
            state.height = size->height;
        }
    }
    if (has(flags, StateFlags::position)) {
        auto position = window.outer_position();
        if (!position) return fail(std::move(position).error());
        state.x = position->x;
        state.y = position->y;
    }
    return {};
}

// Any failure to open, read or parse gives an empty map; nothing is reported.
StateMap load_states_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // istream::read turns a failing read (a folder, an I/O error) into badbit; reading the buffer
    // through iterators would throw instead.
    std::string text;
    char chunk[16384];
    // Each pass appends what was read; a last partial chunk still counts, then eof ends the loop.
    // A 20000-byte file is read as 16384 and then 3616 bytes.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (in.bad()) return {};
    auto states = read_states(text);
    return states ? std::move(*states) : StateMap{};
}

Result<> save_states_file(const std::filesystem::path &path, const StateMap &states) {
    std::error_code ec;
    const auto folder = path.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));

    // The old file stays whole until the new one is complete: write beside it, then rename.
    // Only one process saves (a second launch never does); the suffix keeps a stale temporary
    // file from an interrupted save out of the way.
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // The low 32 bits of the steady clock, as eight hex digits, give "<name>.XXXXXXXX.tmp", the
    // shape is_temporary_name matches.
    const auto temporary = folder / fmt::format("{}.{:08x}.tmp", path.filename().string(),
                                                static_cast<std::uint32_t>(ticks));
    const std::string text = write_states(states);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        // Checking after close covers both the write and the flush; the partial temporary file is
        // removed.
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return fail(fmt::format("could not write {}", temporary.string()));
        }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        // The rename's message is kept before ec is reused by remove.
        const std::string why = ec.message();
        std::filesystem::remove(temporary, ec);
        return fail(fmt::format("could not replace {}: {}", path.string(), why));
    }
    return {};
}

// ---- StateKeeper ----

Result<> StateKeeper::apply(Window &window, const SavedWindowState &s) {
    // Settings are applied in this order and the first failure returns, leaving the later ones
    // unapplied; showing comes last, after the geometry is set.
    if (has(flags_, StateFlags::decorations)) {
        if (auto r = window.set_decorations(s.decorated); !r) return r;
    }
    // A rectangle on no current monitor (one unplugged since) would leave the window unreachable.
    if (has(flags_, StateFlags::position) &&
        rect_on_monitors(s, window.monitors().value_or(std::vector<Monitor>{}))) {
        // A maximised window's own position is where maximising put it; it comes back from where
        // it was before.
        const PhysicalPosition target =
            s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
        if (auto r = window.set_outer_position(target); !r) return r;
    }
    if (has(flags_, StateFlags::size)) {
        // The size is applied even when the position check failed.
        if (auto r = window.set_inner_size_physical({s.width, s.height}); !r) return r;
    }
    // Maximising and showing only switch on: a saved false leaves the window as it is.
    if (has(flags_, StateFlags::maximized) && s.maximized) {
        if (auto r = window.maximize(); !r) return r;
    }
    if (has(flags_, StateFlags::fullscreen)) {
        if (auto r = window.set_fullscreen(s.fullscreen); !r) return r;
    }
    if (has(flags_, StateFlags::visible) && s.visible) {
        if (auto r = window.show(); !r) return r;
        if (auto r = window.focus(); !r) return r;
    }
    return {};
}

Result<> StateKeeper::restore(Window &window) {
    // The lock order is restore_mutex_ then states_mutex_; restoring_ stays raised for the whole
    // call, so the resize and move events caused by applying do not overwrite the stored state.
    std::lock_guard restore_lock(restore_mutex_);
    restoring_.store(true);
    struct Done {
        std::atomic<bool> &flag;
        // Clears the flag on every return path, early failures included.
        ~Done() { flag.store(false); }
    } done{restoring_};
    std::lock_guard states_lock(states_mutex_);

    auto found = states_.find(window.label());
    // A missing entry, or the all-default entry that track creates, leads to reading the live
    // window instead, so the map starts from real values.
    if (found != states_.end() && !found->second.is_default()) return apply(window, found->second);

    SavedWindowState live;
    if (has(flags_, StateFlags::size)) {
        auto size = window.inner_size();
        if (!size) return fail(std::move(size).error());
        live.width = size->width;
        live.height = size->height;
    }
    if (has(flags_, StateFlags::position)) {
        auto position = window.outer_position();
        if (!position) return fail(std::move(position).error());
        live.x = position->x;
        live.y = position->y;
    }
    if (has(flags_, StateFlags::maximized)) {
        auto answer = window.is_maximized();
        if (!answer) return fail(std::move(answer).error());
        live.maximized = *answer;
    }
    if (has(flags_, StateFlags::visible)) {
        auto answer = window.is_visible();
        if (!answer) return fail(std::move(answer).error());
        live.visible = *answer;
    }
    if (has(flags_, StateFlags::decorations)) {
        auto answer = window.is_decorated();
        if (!answer) return fail(std::move(answer).error());
        live.decorated = *answer;
    }
    if (has(flags_, StateFlags::fullscreen)) {
        auto answer = window.is_fullscreen();
        if (!answer) return fail(std::move(answer).error());
        live.fullscreen = *answer;
    }
    // prev_x and prev_y stay 0 in an entry made this way.
    states_.insert_or_assign(window.label(), live);
    // With the visible flag tracked, the window is shown and focused whatever live.visible was.
    if (has(flags_, StateFlags::visible)) {
        if (auto r = window.show(); !r) return r;
        if (auto r = window.focus(); !r) return r;
    }
    return {};
}

void StateKeeper::track(Window &window) {
    (void)restore(window);
    {
        std::lock_guard lock(states_mutex_);
        // Adds a default entry only where restore left none; the event handlers update existing
        // entries only.
        states_.try_emplace(window.label());
    }
    // The handler keeps the keeper alive for as long as the window holds it.
    (void)window.on_window_event(
        [keeper = shared_from_this()](Window &w, const WindowEvent &event) {
            keeper->handle_event(w, event);
        });
}

void StateKeeper::handle_event(Window &window, const WindowEvent &event) {
    switch (event.kind) {
    case WindowEvent::Kind::resized:
        on_resized(window, event.size);
        break;
    case WindowEvent::Kind::moved:
        on_moved(window, event.position);
        break;
    case WindowEvent::Kind::close_requested: {
        // A close cannot arrive from inside a restore; should a window report one, the restore
        // on this thread already holds the states.
        if (restoring_.load()) return;
        std::lock_guard lock(states_mutex_);
        auto found = states_.find(window.label());
        // A close captures the whole state into the window's entry; the result is ignored.
        if (found != states_.end()) (void)capture(window, flags_, found->second);
        break;
    }
    }
}

void StateKeeper::on_resized(Window &window, PhysicalSize size) {
    if (!has(flags_, StateFlags::size) || restoring_.load()) return;
    // A maximised or minimised size is not stored, so the normal size survives; a failed query
    // counts as not maximised.
    if (window.is_maximized().value_or(false) || window.is_minimized().value_or(false)) return;
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(window.label());
    if (found == states_.end()) return;
    found->second.width = size.width;
    found->second.height = size.height;
}

void StateKeeper::on_moved(Window &window, PhysicalPosition position) {
    if (!has(flags_, StateFlags::position) || restoring_.load()) return;
    if (window.is_minimized().value_or(false)) return;
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(window.label());
    if (found == states_.end()) return;
    auto &s = found->second;
    // Keeps the position from before the latest move, since maximising moves the window too: a
    // window at (100,100) that is maximised reports a move to (0,0), leaving prev (100,100), where
    // apply later puts it.
    s.prev_x = s.x;
    s.prev_y = s.y;
    s.x = position.x;
    s.y = position.y;
}

// find returns the open window for a label or null; labels with no open window keep their stored
// state, and the first failing capture stops the loop.
Result<>
StateKeeper::capture_open(const std::function<std::shared_ptr<Window>(std::string_view)> &find) {
    std::lock_guard lock(states_mutex_);
    for (auto &[label, state] : states_) {
        if (auto window = find(label)) {
            if (auto r = capture(*window, flags_, state); !r) return r;
        }
    }
    return {};
}

StateMap StateKeeper::states() const {
    std::lock_guard lock(states_mutex_);
    // A copy taken under the lock, so the caller can write it out without holding states_mutex_.
    return states_;
}

} // namespace fw::window_state
