/*
 * Converts the map of window states to and from JSON text and reads and saves the file.
 * `write_states` prints every label with all ten fields in a fixed layout. `read_states` feeds the
 * text through an event reader that fails the whole document on its first problem. That reader
 * accepts each state as an object holding every named field exactly once, with other members
 * skipped, or as an array of exactly ten values in `field_names` order. `load_states_file` gives
 * an empty map on any read or parse failure. `save_states_file` removes leftover temporaries, then
 * writes through a temporary file named with random hex digits before replacing the file.
 */
#include "plugins/window_state/state_file.hpp"

#include <array>
#include <cctype>
#include <limits>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace fw::window_state {

namespace {

constexpr std::size_t field_count = 10;
// The order is the array form's value order, and `assign_field` relies on it: indexes 0–1 are
// sizes, 2–5 are coordinates and 6–9 are flags.
constexpr std::array<std::string_view, field_count> field_names = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

int field_index(std::string_view name) {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (field_names[i] == name) return static_cast<int>(i);
    }
    // -1 marks a member name that is not a field, which `key` treats as a member to skip.
    return -1;
}

// A scalar as the reader sees it: an integer (sign and magnitude), a boolean, or anything else.
struct Scalar {
    // `other` covers null, floats, strings and binary, which no field accepts.
    enum class Kind { integer, boolean, other } kind = Kind::other;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool flag = false;
};

bool assign_field(SavedWindowState &state, std::size_t index, const Scalar &v) {
    using Kind = Scalar::Kind;
    if (index < 2) {
        // Width and height accept only integers from 0 to 4294967295; any negative value is
        // refused.
        if (v.kind != Kind::integer || (v.negative && v.magnitude != 0) ||
            v.magnitude > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        (index == 0 ? state.width : state.height) = static_cast<std::uint32_t>(v.magnitude);
        return true;
    }
    if (index < 6) {
        if (v.kind != Kind::integer) return false;
        // Coordinates accept -2147483648 up to 2147483647: a negative magnitude may reach 2^31, a
        // positive one only 2^31 - 1.
        const std::uint64_t limit =
            v.negative ? std::uint64_t{1} << 31 : std::numeric_limits<std::int32_t>::max();
        if (v.magnitude > limit) return false;
        const auto value = static_cast<std::int32_t>(
            v.negative ? -static_cast<std::int64_t>(v.magnitude) : std::int64_t(v.magnitude));
        std::array<std::int32_t *, 4> targets = {&state.x, &state.y, &state.prev_x, &state.prev_y};
        *targets[index - 2] = value;
        return true;
    }
    // The four flags accept only JSON booleans, so 0 and 1 are refused.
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
    StateMap states;
    std::string error;

    bool null() override { return scalar({}); }
    bool boolean(bool val) override { return scalar({Scalar::Kind::boolean, false, 0, val}); }
    bool number_integer(number_integer_t val) override {
        const bool negative = val < 0;
        // Unsigned subtraction gives the magnitude even for the most negative int64, where signed
        // negation would overflow: -5 gives 5.
        const auto magnitude =
            negative ? std::uint64_t(0) - std::uint64_t(val) : std::uint64_t(val);
        return scalar({Scalar::Kind::integer, negative, magnitude, false});
    }
    bool number_unsigned(number_unsigned_t val) override {
        return scalar({Scalar::Kind::integer, false, val, false});
    }
    // A float is refused even when it is whole, such as 800.0.
    bool number_float(number_float_t, const string_t &) override { return scalar({}); }
    bool string(string_t &) override { return scalar({}); }
    bool binary(binary_t &) override { return scalar({}); }

    bool start_object(std::size_t) override {
        // Inside a skipped member, or when an unknown member's value is an object, `skip_` counts
        // the depth, and every event is ignored until the matching end.
        if (skip_ > 0 || (where_ == Where::object && field_ < 0)) return ++skip_, true;
        switch (where_) {
        // The first object is the top level, which maps labels to states.
        case Where::start:
            where_ = Where::top;
            return true;
        case Where::top:
            return begin_state(Where::object);
        default:
            // Reached for an object as a field's value or inside an array state.
            return refuse("a member holds an object");
        }
    }
    bool end_object() override {
        if (skip_ > 0) return --skip_, true;
        // The top object's end; the parser's strict mode refuses anything after it.
        if (where_ == Where::top) return where_ = Where::end, true;
        // Every one of the ten bits must be set: ten distinct known fields were seen.
        if (seen_ != (1u << field_count) - 1) return refuse("a state lacks a member");
        return finish_state();
    }
    bool start_array(std::size_t) override {
        if (skip_ > 0 || (where_ == Where::object && field_ < 0)) return ++skip_, true;
        // At the top level, an array is the positional form of a state.
        if (where_ == Where::top) return begin_state(Where::array);
        return refuse(where_ == Where::start ? "the document is not an object"
                                             : "a member holds an array");
    }
    bool end_array() override {
        if (skip_ > 0) return --skip_, true;
        // Fewer than ten values fail here; more fail in `scalar`.
        if (index_ != field_count) return refuse("a state array does not hold ten values");
        return finish_state();
    }
    bool key(string_t &val) override {
        if (skip_ > 0) return true;
        // The key at the top level is the label, kept until its state finishes.
        if (where_ == Where::top) return label_ = val, true;
        field_ = field_index(val);
        if (field_ < 0) return true; // other members are skipped
        // `seen_` is reset for each state, so the same field under two labels is fine.
        if (seen_ & (1u << field_)) return refuse(fmt::format("\"{}\" is given twice", val));
        seen_ |= 1u << field_;
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override {
        // Keeps an earlier message, so a parse error cannot replace the first one recorded.
        if (error.empty()) error = e.what();
        return false;
    }

  private:
    enum class Where { start, top, object, array, end };

    bool scalar(const Scalar &v) {
        if (skip_ > 0) return true;
        switch (where_) {
        case Where::object:
            // A scalar value of an unknown member is skipped.
            if (field_ < 0) return true;
            return assign_field(state_, static_cast<std::size_t>(field_), v) ||
                   refuse(bad_value(static_cast<std::size_t>(field_)));
        case Where::array:
            if (index_ >= field_count) return refuse("a state array holds more than ten values");
            if (!assign_field(state_, index_, v)) return refuse(bad_value(index_));
            ++index_;
            return true;
        case Where::start:
            return refuse("the document is not an object");
        default:
            // Covers a scalar as a label's value at the top level and a value after the top
            // object.
            return refuse("a state is neither an object nor an array");
        }
    }
    static std::string bad_value(std::size_t field) {
        return fmt::format("\"{}\" has a value of the wrong type or range", field_names[field]);
    }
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
    // One bit per `field_names` index, set when that member is read.
    std::uint32_t seen_ = 0;
    std::size_t index_ = 0;
    // -1 while no known member is open; `key` sets it again for each member.
    int field_ = -1;
};

void append_json_string(std::string &out, std::string_view text) {
    out += '"';
    // Only quote, backslash and control bytes are escaped; bytes of 0x80 and above are copied as
    // they are, so UTF-8 labels pass through unchanged.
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

} // namespace

std::string write_states(const StateMap &states) {
    // An empty map is written as "{}", which `read_states` reads back as an empty map.
    if (states.empty()) return "{}";
    std::string out = "{";
    const char *separator = "\n";
    for (const auto &[label, state] : states) {
        out += separator;
        out += "  ";
        append_json_string(out, label);
        out += ": ";
        append_state(out, state);
        // Every entry after the first is preceded by a comma.
        separator = ",\n";
    }
    out += "\n}";
    return out;
}

Result<StateMap> read_states(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file never has one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("the document starts with a byte-order mark");
    StatesReader reader;
    const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    // The reader gives no message when it stopped for no recorded reason, so a generic one stands
    // in.
    if (!ok) return fail(reader.error.empty() ? "the document is not valid" : reader.error);
    return std::move(reader.states);
}

namespace {

constexpr const char *log_target = "fw::window_state";

std::string temporary_name(std::string_view file_name) {
    std::random_device random;
    // Eight zero-padded hex digits match what `is_temporary_name` looks for: "state.json" gives
    // names like "state.json.0003a9f1.tmp".
    return fmt::format("{}.{:08x}.tmp", file_name, static_cast<std::uint32_t>(random()));
}

// Leftovers of saves that stopped between creating the temporary file and the rename.
void remove_stale_temporaries(const std::filesystem::path &folder, std::string_view file_name) {
    std::error_code ec;
    // A folder that cannot be listed ends the sweep without failing the save.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!is_temporary_name(file_name, utf8::path_bytes(it->path().filename()))) continue;
        // remove() takes a link itself, never what it points to; a folder of that name stays.
        if (it->symlink_status(ec).type() != std::filesystem::file_type::directory) {
            std::filesystem::remove(it->path(), ec);
        }
        // Clearing the error keeps one failed entry from ending the loop, whose condition tests
        // `ec`.
        ec.clear();
    }
}

} // namespace

bool is_temporary_name(std::string_view file_name, std::string_view name) {
    constexpr std::size_t digits = 8;
    constexpr std::string_view suffix = ".tmp";
    // For "s.json", 6 + 1 + 8 + 4 = 19 bytes, so only 19-byte names can match.
    if (name.size() != file_name.size() + 1 + digits + suffix.size()) return false;
    if (!name.starts_with(file_name) || name[file_name.size()] != '.' || !name.ends_with(suffix)) {
        return false;
    }
    for (char c : name.substr(file_name.size() + 1, digits)) {
        // Upper-case hex digits are accepted as well, though `temporary_name` writes only lower
        // case.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

StateMap load_states_file(const std::filesystem::path &path) {
    // Reads at most `max_state_file_bytes`; a longer file fails with `too_large`.
    auto text = platform::read_regular_file(path, max_state_file_bytes);
    if (!text) {
        using Kind = platform::FileReadError::Kind;
        const auto kind = text.error().kind;
        // A missing or unreadable file is an ordinary first start or a permissions choice and
        // stays silent; something else standing at the path is worth one line.
        if (kind == Kind::not_regular || kind == Kind::too_large) {
            FW_LOG(log::Level::warn, log_target, "ignored {}: {}",
                   utf8::replace_invalid(utf8::path_bytes(path)), text.error().message);
        }
        return {};
    }
    auto states = read_states(*text);
    // A document that fails to parse also yields an empty map, with nothing logged.
    return states ? std::move(*states) : StateMap{};
}

Result<> save_states_file(const std::filesystem::path &path, const StateMap &states) {
    std::error_code ec;
    const auto folder = path.parent_path();
    std::filesystem::create_directories(folder, ec);
    // Fails before anything is written when the folder cannot be made.
    if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));

    const std::string file_name = path.filename().string();
    // Runs on every save, before the new temporary is created, so it never removes the one being
    // written.
    remove_stale_temporaries(folder, file_name);
    // The old file stays whole until the new one is complete and on the disk.
    return platform::replace_file(path, folder / temporary_name(file_name), write_states(states));
}

} // namespace fw::window_state
