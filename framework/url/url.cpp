/*
 * Parses URL strings into Url values and derives origins and form pairs from them. Parser::run
 * resets the reused buffers, cleans the input, drives the character state machine that fills one
 * field per component, and then assemble concatenates those fields into the Url's href while
 * recording the offset where each part begins and ends. The Url accessors below slice that href by
 * those offsets, with zero meaning an absent query or fragment. buffer_ is shared scratch that
 * every state must leave empty before handing over, except where the next state is meant to reread
 * it.
 */
#include "url/url.hpp"

#include <array>

#include "core/utf8.hpp"
#include "url/host.hpp"

namespace fw::url {
namespace {

// Indexed by a 4-bit nibble, so 0x3F encodes as "%3F".
constexpr char hex_upper[] = "0123456789ABCDEF";

// Percent-encode sets, indexed by byte. Every byte >= 0x80 (UTF-8 of a non-ASCII code point) is
// in every set.
using Set = std::array<bool, 256>;

// Without a base, the set holds every byte outside 0x20..0x7E: C0 controls, DEL and all bytes >=
// 0x80. With a base it copies that set and adds `extra`. For example, path_set is query_set plus
// ?^`{}.
constexpr Set make_set(std::string_view extra, const Set *base = nullptr) {
    Set s{};
    for (int c = 0; c < 256; ++c)
        s[c] = base ? (*base)[c] : (c < 0x20 || c > 0x7E);
    for (char c : extra)
        s[static_cast<unsigned char>(c)] = true;
    return s;
}
// Only controls, DEL and non-ASCII bytes, used for opaque paths.
constexpr Set c0_set = make_set("");
constexpr Set fragment_set = make_set(" \"<>`");
constexpr Set query_set = make_set(" \"#<>");
// Adds the apostrophe for the query of a special scheme.
constexpr Set special_query_set = make_set("'", &query_set);
constexpr Set path_set = make_set("?^`{}", &query_set);
// Builds on path_set, so it holds everything path_set encodes plus the userinfo delimiters.
constexpr Set userinfo_set = make_set("/:;=@[\\]|", &path_set);

// Bytes that end a run of plain bytes in a state: the state's percent-encode set plus the code
// points the state acts on.
constexpr Set path_stop = make_set("/\\?#", &path_set);
// Each stop set is a superset of the matching encode set, so any byte a run lets through needs no
// encoding.
constexpr Set query_stop = make_set("#", &query_set);
constexpr Set special_query_stop = make_set("#", &special_query_set);
constexpr Set fragment_stop = fragment_set;
// Space stops the run because opaque_path encodes it depending on the byte after it.
constexpr Set opaque_stop = make_set("?# ");
// Backslash stops the run even for non-special schemes; the authority state then appends it as a
// plain byte.
constexpr Set authority_stop = make_set("@/?#\\");
// Brackets stop the run so the host state can track whether it is inside an IPv6 literal.
constexpr Set host_stop = make_set(":/?#\\[]");

// The end of the run of bytes from `p` that `stop` lets through.
inline long run_end(std::string_view in, long p, const Set &stop) {
    // Works in signed longs so callers can pass positions that the machine has moved back.
    const long n = static_cast<long>(in.size());
    while (p < n && !stop[static_cast<unsigned char>(in[p])])
        ++p;
    return p;
}

// Appends the run starting at `p` to `out` and moves `p` to its last byte. Returns false when
// there is no run (the byte at `p` needs the state's own handling).
inline bool take_run(std::string_view in, long &p, const Set &stop, std::string &out) {
    // Example: for "abc/d" with p at 0 and path_stop, e is 3, "abc" is appended and p becomes 2,
    // so the loop's ++p lands on '/'.
    long e = run_end(in, p, stop);
    if (e == p) return false;
    out.append(in.data() + p, static_cast<std::size_t>(e - p));
    // Leaves p on the last byte taken because the machine's loop increments p after every state.
    p = e - 1;
    return true;
}

// A byte in `set` becomes three characters with uppercase hex, so a space becomes "%20". Any other
// byte is copied unchanged.
inline void encode(unsigned char c, const Set &set, std::string &out) {
    if (set[c]) {
        out.push_back('%');
        out.push_back(hex_upper[c >> 4]);
        out.push_back(hex_upper[c & 0xF]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// ASCII only. OR-ing 0x20 maps 'A'..'Z' onto 'a'..'z'.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Accepts ':' or '|' as the second byte. The normalized form below accepts only ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The escaped dot matches in either case, so "%2E" counts as a single dot.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Skips the leading byte, which is '/' in a non-opaque path, and returns up to the next '/'. For
// example "/C:/x" gives "C:".
std::string_view first_segment(std::string_view path) {
    if (path.empty()) return {};
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

// at() returns 0..255 for real bytes, so -1 cannot collide with input.
constexpr int eof = -1;

} // namespace

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// "file" is special but has no default port, so it falls through to nullopt.
std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

// The basic URL parser. Components are collected in reusable buffers and assembled into the
// Url's single href string at the end.
class Parser {
  public:
    Result<Url> run(std::string_view input, const Url *base);

  private:
    // The states are named after the URL parser states they implement.
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment
    };

    void reset();
    std::string_view clean(std::string_view input);
    Result<void> machine(std::string_view in, const Url *base);
    void shorten_path();
    void append_segment(std::string_view seg);
    void copy_base_path(const Url &base);
    void copy_base_authority(const Url &base);
    void copy_base_query(const Url &base);
    Url assemble() const;

    // Holds the input only when clean must rewrite it. The view that clean returns points into
    // this string, so it must stay untouched until machine has finished.
    std::string cleaned_;
    std::string buffer_;
    // path_ stores each segment behind its own '/', so segments "a" and "b" are kept as "/a/b".
    std::string scheme_, username_, password_, host_, path_, query_, fragment_;
    // HostKind::none means there is no authority, and assemble then writes no "//".
    HostKind host_kind_ = HostKind::none;
    std::optional<std::uint16_t> port_;
    // The number of segments in path_. It stays 0 for an opaque path.
    std::size_t path_count_ = 0;
    bool special_ = false, opaque_ = false, has_query_ = false, has_fragment_ = false;
};

// The parser is reused across calls, so every field assemble reads is reset here. cleaned_ is
// cleared by clean itself before it is written.
void Parser::reset() {
    buffer_.clear();
    scheme_.clear();
    username_.clear();
    password_.clear();
    host_.clear();
    path_.clear();
    query_.clear();
    fragment_.clear();
    host_kind_ = HostKind::none;
    port_.reset();
    path_count_ = 0;
    special_ = opaque_ = has_query_ = has_fragment_ = false;
}

// Strips leading and trailing C0 controls and spaces, removes tabs and newlines, and replaces
// invalid UTF-8. Returns the input itself when nothing needs to change.
std::string_view Parser::clean(std::string_view in) {
    // A byte <= 0x20 covers the C0 controls and space.
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20)
        in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20)
        in.remove_suffix(1);
    // high ORs every byte together, so it reaches 0x80 only if some byte is non-ASCII. The UTF-8
    // check is then needed only in that case.
    bool tabs = false;
    unsigned char high = 0;
    for (char c : in) {
        auto u = static_cast<unsigned char>(c);
        high |= u;
        if (u < 0x0E) tabs = tabs || u == '\t' || u == '\n' || u == '\r';
    }
    bool ascii = high < 0x80;
    // The fast path returns a view into the caller's input, with no copy.
    if (!tabs && (ascii || fw::utf8::is_valid(in))) return in;
    std::string stripped;
    stripped.reserve(in.size());
    for (char c : in)
        if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
    cleaned_.clear();
    // Tabs, LF and CR are removed before the UTF-8 repair, so they can never split or join a
    // multibyte sequence.
    fw::utf8::append_replacing_invalid(stripped, cleaned_);
    return cleaned_;
}

// Does nothing on an empty path. A file URL whose only segment is a normalized drive letter keeps
// it, so ".." cannot climb above "/C:". Otherwise it cuts at the last '/': "/a/b" with count 2
// becomes "/a" with count 1.
void Parser::shorten_path() {
    if (path_count_ == 0) return;
    if (scheme_ == "file" && path_count_ == 1 &&
        is_normalized_drive_letter(std::string_view(path_).substr(1)))
        return;
    path_.resize(path_.rfind('/'));
    --path_count_;
}

// An empty segment adds a lone '/', which gives a trailing slash such as "/a/".
void Parser::append_segment(std::string_view seg) {
    path_.push_back('/');
    path_.append(seg);
    ++path_count_;
}

// Each segment starts with '/', so counting slashes gives the segment count. An opaque path has no
// segments and keeps the count at 0.
void Parser::copy_base_path(const Url &base) {
    auto p = base.pathname();
    path_.assign(p);
    opaque_ = base.has_opaque_path();
    path_count_ = 0;
    if (!opaque_)
        for (char c : p)
            path_count_ += c == '/';
}

void Parser::copy_base_authority(const Url &base) {
    username_.assign(base.username());
    password_.assign(base.password());
    host_.assign(base.hostname());
    host_kind_ = base.host_kind();
    port_ = base.port();
}

// has_query_ tracks an absent query apart from an empty one, so "?" stays distinct from no query.
void Parser::copy_base_query(const Url &base) {
    auto q = base.query();
    has_query_ = q.has_value();
    query_.assign(q.value_or(std::string_view{}));
}

Result<Url> Parser::run(std::string_view input, const Url *base) {
    reset();
    std::string_view in = clean(input);
    if (in.size() > 0x7FFFFFF0u) return fail("URL is too long");
    // assemble runs only after machine succeeds, so a failed parse never builds a partial Url.
    if (auto r = machine(in, base); !r) return fw::fail(std::move(r).error());
    return assemble();
}

Result<void> Parser::machine(std::string_view in, const Url *base) {
    State state = State::scheme_start;
    const long n = static_cast<long>(in.size());
    // These flags live across iterations of the loop. The at-sign and password flags matter only
    // in authority, and inside_brackets only in host.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Out-of-range positions, including -1 and n, read as eof, so peeking at p + 1 or p - 1 never
    // needs a bounds check.
    auto at = [&](long i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : eof;
    };
    // Every state that wants its byte reprocessed by the next state decrements p, because the loop
    // increments it again.
    for (long p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
        case State::scheme_start:
            if (is_alpha(c)) {
                buffer_.push_back(lower(static_cast<char>(c)));
                state = State::scheme;
            } else {
                state = State::no_scheme;
                --p;
            }
            break;
        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer_.push_back(lower(static_cast<char>(c)));
            } else if (c == ':') {
                // After swap buffer_ holds the old scheme_, which reset left empty. The clear
                // keeps buffer_'s empty-on-handover rule in either case.
                scheme_.swap(buffer_);
                buffer_.clear();
                special_ = is_special_scheme(scheme_);
                if (scheme_ == "file") {
                    state = State::file;
                } else if (special_ && base && base->scheme() == scheme_) {
                    state = State::special_relative_or_authority;
                } else if (special_) {
                    state = State::special_authority_slashes;
                } else if (at(p + 1) == '/') {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    // A non-special scheme with no slash gets an opaque path, for example
                    // "mailto:a".
                    opaque_ = true;
                    state = State::opaque_path;
                }
            } else {
                buffer_.clear();
                state = State::no_scheme;
                // Not a scheme after all, for example "ab/c" or "abc" reaching eof. Parsing
                // restarts at byte 0 in no_scheme, since the loop increments -1 to 0.
                p = -1;
            }
            break;
        case State::no_scheme:
            if (!base) return fail("relative URL without a base");
            // Against an opaque base only a fragment may be given: "#x" against "mailto:a" gives
            // "mailto:a#x".
            if (base->has_opaque_path() && c != '#')
                return fail("relative URL against a base with an opaque path");
            scheme_.assign(base->scheme());
            special_ = is_special_scheme(scheme_);
            if (base->has_opaque_path()) {
                copy_base_path(*base);
                copy_base_query(*base);
                has_fragment_ = true;
                state = State::fragment;
            } else {
                // A file base sends relative input through the file states, so drive-letter rules
                // apply.
                state = base->scheme() != "file" ? State::relative : State::file;
                --p;
            }
            break;
        case State::special_relative_or_authority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;
        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;
        // base is non-null here, because relative is entered only from no_scheme after its null
        // check, or from special_relative_or_authority, which requires a base.
        case State::relative:
            scheme_.assign(base->scheme());
            if (c == '/' || (special_ && c == '\\')) {
                state = State::relative_slash;
            } else {
                copy_base_authority(*base);
                copy_base_path(*base);
                copy_base_query(*base);
                if (c == '?') {
                    query_.clear();
                    has_query_ = true;
                    state = State::query;
                } else if (c == '#') {
                    has_fragment_ = true;
                    state = State::fragment;
                } else if (c != eof) {
                    query_.clear();
                    has_query_ = false;
                    shorten_path();
                    state = State::path;
                    --p;
                }
            }
            break;
        // "//host" starts a new authority. A single "/x" keeps the base authority and replaces the
        // whole path.
        case State::relative_slash:
            if (special_ && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                copy_base_authority(*base);
                state = State::path;
                --p;
            }
            break;
        case State::special_authority_slashes:
            state = State::special_authority_ignore_slashes;
            if (c == '/' && at(p + 1) == '/')
                ++p;
            else
                --p;
            break;
        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;
        case State::authority:
            // A second '@' means the earlier one belonged to the credentials. "a@b@c" first puts
            // "a" in username_, then this state encodes "%40b" into it. The '%' is not in
            // userinfo_set, so it stays literal.
            if (c == '@') {
                if (at_sign_seen) buffer_.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer_) {
                    // Only the first ':' splits username from password. Later colons are encoded
                    // as %3A because the flag stays set.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    encode(static_cast<unsigned char>(b), userinfo_set,
                           password_token_seen ? password_ : username_);
                }
                buffer_.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                if (at_sign_seen && buffer_.empty()) return fail("credentials without a host");
                p -= static_cast<long>(buffer_.size()) + 1;
                buffer_.clear();
                state = State::host;
            } else if (!take_run(in, p, authority_stop, buffer_)) {
                buffer_.push_back(static_cast<char>(c));
            }
            break;
        case State::host:
            // Colons inside "[...]" belong to an IPv6 literal and do not start a port.
            if (c == ':' && !inside_brackets) {
                if (buffer_.empty()) return fail("port without a host");
                // parse_host appends to host_, which is still empty on this path. Non-special
                // schemes get opaque host parsing.
                auto kind = detail::parse_host(buffer_, !special_, host_);
                if (!kind) return fw::fail(std::move(kind).error());
                host_kind_ = *kind;
                buffer_.clear();
                state = State::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                --p;
                if (special_ && buffer_.empty()) return fail("missing host");
                auto kind = detail::parse_host(buffer_, !special_, host_);
                if (!kind) return fw::fail(std::move(kind).error());
                host_kind_ = *kind;
                buffer_.clear();
                state = State::path_start;
            } else if (!take_run(in, p, host_stop, buffer_)) {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer_.push_back(static_cast<char>(c));
            }
            break;
        case State::port:
            if (is_digit(c)) {
                buffer_.push_back(static_cast<char>(c));
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                if (!buffer_.empty()) {
                    unsigned long value = 0;
                    // Checking after each digit rejects long digit strings before value can
                    // overflow. "65536" fails on its last digit.
                    for (char d : buffer_) {
                        value = value * 10 + static_cast<unsigned long>(d - '0');
                        if (value > 65535) return fail("port is out of range");
                    }
                    auto def = default_port(scheme_);
                    if (def && *def == value)
                        port_.reset();
                    else
                        port_ = static_cast<std::uint16_t>(value);
                    buffer_.clear();
                }
                state = State::path_start;
                --p;
            } else {
                return fail("port is not a number");
            }
            break;
        case State::file:
            // Every path into this state sets the file scheme and an empty host before choosing
            // how much of the base to inherit.
            scheme_ = "file";
            special_ = true;
            host_.clear();
            host_kind_ = HostKind::empty;
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base && base->scheme() == "file") {
                host_.assign(base->hostname());
                host_kind_ = base->host_kind();
                copy_base_path(*base);
                copy_base_query(*base);
                if (c == '?') {
                    query_.clear();
                    has_query_ = true;
                    state = State::query;
                } else if (c == '#') {
                    has_fragment_ = true;
                    state = State::fragment;
                } else if (c != eof) {
                    query_.clear();
                    has_query_ = false;
                    // Input that starts with a drive letter replaces the base path outright.
                    // Otherwise the last segment is dropped: base "/C:/a/b" with "c" becomes
                    // "/C:/a/c", and with "D:/x" it starts from an empty path.
                    if (!starts_with_drive_letter(in.substr(p))) {
                        shorten_path();
                    } else {
                        path_.clear();
                        path_count_ = 0;
                    }
                    state = State::path;
                    --p;
                }
            } else {
                state = State::path;
                --p;
            }
            break;
        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                if (base && base->scheme() == "file") {
                    host_.assign(base->hostname());
                    host_kind_ = base->host_kind();
                    auto first = first_segment(base->pathname());
                    if (!starts_with_drive_letter(in.substr(p)) &&
                        is_normalized_drive_letter(first))
                        append_segment(first);
                }
                state = State::path;
                --p;
            }
            break;
        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer_)) {
                    // The buffer is kept: the path state takes it as the first segment.
                    state = State::path;
                } else if (buffer_.empty()) {
                    host_.clear();
                    host_kind_ = HostKind::empty;
                    state = State::path_start;
                } else {
                    // Cleared first because parse_host appends to host_, which may hold the host
                    // inherited from the base.
                    host_.clear();
                    auto kind = detail::parse_host(buffer_, false, host_);
                    if (!kind) return fw::fail(std::move(kind).error());
                    host_kind_ = *kind;
                    // The host "localhost" is normalised to an empty host.
                    if (host_ == "localhost") {
                        host_.clear();
                        host_kind_ = HostKind::empty;
                    }
                    buffer_.clear();
                    state = State::path_start;
                }
            } else {
                buffer_.push_back(static_cast<char>(c));
            }
            break;
        case State::path_start:
            // For special schemes a leading slash or backslash is consumed here. The segment's '/'
            // comes from append_segment.
            if (special_) {
                state = State::path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                has_query_ = true;
                state = State::query;
            } else if (c == '#') {
                has_fragment_ = true;
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/') --p;
            }
            break;
        case State::path:
            if (c == eof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                bool slash = c == '/' || (special_ && c == '\\');
                // ".." pops a segment, and a trailing one leaves a trailing slash: "/a/b/.."
                // becomes "/a" and then "/a/". "/a/./b" drops the single dot.
                if (is_double_dot(buffer_)) {
                    shorten_path();
                    if (!slash) append_segment("");
                } else if (is_single_dot(buffer_)) {
                    if (!slash) append_segment("");
                } else {
                    // Only the first segment of a file path is normalised, so "C|" becomes "C:".
                    if (scheme_ == "file" && path_count_ == 0 && is_windows_drive_letter(buffer_))
                        buffer_[1] = ':';
                    append_segment(buffer_);
                }
                buffer_.clear();
                if (c == '?') {
                    has_query_ = true;
                    state = State::query;
                } else if (c == '#') {
                    has_fragment_ = true;
                    state = State::fragment;
                }
            } else if (!take_run(in, p, path_stop, buffer_)) {
                // Bytes already in a '%' escape pass through unchanged. For non-special schemes a
                // backslash stops the run but is not in path_set, so it is appended as is.
                encode(static_cast<unsigned char>(c), path_set, buffer_);
            }
            break;
        case State::opaque_path:
            if (c == '?') {
                has_query_ = true;
                state = State::query;
            } else if (c == '#') {
                has_fragment_ = true;
                state = State::fragment;
            } else if (c == ' ') {
                // A space just before '?' or '#' becomes %20, while other spaces stay literal.
                // "sms:a ?x" gives the path "a%20".
                int next = at(p + 1);
                path_.append(next == '?' || next == '#' ? "%20" : " ");
            } else if (c != eof && !take_run(in, p, opaque_stop, path_)) {
                encode(static_cast<unsigned char>(c), c0_set, path_);
            }
            break;
        case State::query:
            if (c == '#') {
                has_fragment_ = true;
                state = State::fragment;
            } else if (c != eof &&
                       !take_run(in, p, special_ ? special_query_stop : query_stop, query_)) {
                encode(static_cast<unsigned char>(c), special_ ? special_query_set : query_set,
                       query_);
            }
            break;
        case State::fragment:
            // '#' is not in fragment_stop, so "#a#b" gives the fragment "a#b".
            if (c != eof && !take_run(in, p, fragment_stop, fragment_))
                encode(static_cast<unsigned char>(c), fragment_set, fragment_);
            break;
        }
        // eof is delivered to the current state at p == n. A state that rewinds it passes eof on
        // to the next state, and the loop ends only once a state leaves p at or past n.
        if (p >= n) break;
    }
    return {};
}

Url Parser::assemble() const {
    Url u;
    std::string &h = u.href_;
    h.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
              query_.size() + fragment_.size() + 16);
    // Offsets are 32-bit and taken as each part is written, so every Url accessor can slice href_
    // without rescanning it.
    auto pos = [&] { return static_cast<std::uint32_t>(h.size()); };
    h.append(scheme_);
    u.scheme_end_ = pos();
    h.push_back(':');
    if (host_kind_ != HostKind::none) {
        h.append("//");
        u.user_begin_ = pos();
        // With credentials, user_end_ follows the username. With no password, pass_begin_ and
        // pass_end_ both sit there too, and no ':' is written.
        if (!username_.empty() || !password_.empty()) {
            h.append(username_);
            u.user_end_ = pos();
            u.pass_begin_ = u.pass_end_ = pos();
            if (!password_.empty()) {
                h.push_back(':');
                u.pass_begin_ = pos();
                h.append(password_);
                u.pass_end_ = pos();
            }
            h.push_back('@');
        } else {
            u.user_end_ = u.pass_begin_ = u.pass_end_ = pos();
        }
        u.host_begin_ = pos();
        h.append(host_);
        u.host_end_ = pos();
        if (port_) {
            h.push_back(':');
            // A port is at most 65535, so five digits always fit. They are produced lowest first
            // and written in reverse.
            char digits[8];
            int k = 0;
            unsigned v = *port_;
            do {
                digits[k++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v);
            while (k)
                h.push_back(digits[--k]);
        }
        u.port_end_ = pos();
    } else {
        u.user_begin_ = u.user_end_ = u.pass_begin_ = u.pass_end_ = pos();
        u.host_begin_ = u.host_end_ = u.port_end_ = pos();
        // Without this a path beginning with an empty segment would read back as a host.
        if (!opaque_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') h.append("/.");
    }
    u.path_begin_ = pos();
    h.append(path_);
    u.path_end_ = pos();
    // query_begin_ and frag_begin_ point past a '?' or '#' that follows the scheme's ':', so they
    // are never 0. The accessors rely on 0 meaning absent.
    if (has_query_) {
        h.push_back('?');
        u.query_begin_ = pos();
        h.append(query_);
    }
    if (has_fragment_) {
        h.push_back('#');
        u.frag_begin_ = pos();
        h.append(fragment_);
    }
    u.port_ = port_;
    u.host_kind_ = host_kind_;
    u.opaque_path_ = opaque_;
    return u;
}

Result<Url> parse(std::string_view input, const Url *base) {
    // One parser per thread keeps its buffers' capacity between calls.
    thread_local Parser parser;
    return parser.run(input, base);
}

std::optional<std::string_view> Url::query() const {
    if (!query_begin_) return std::nullopt;
    // A query ends at the '#' just before the fragment, or at the end of href.
    std::uint32_t end = frag_begin_ ? frag_begin_ - 1 : href_size();
    return view(query_begin_, end);
}

std::optional<std::string_view> Url::fragment() const {
    if (!frag_begin_) return std::nullopt;
    return view(frag_begin_, href_size());
}

// Includes the leading '?'. An absent query and a bare "?" both give an empty result.
std::string_view Url::search() const {
    auto q = query();
    if (!q || q->empty()) return {};
    return view(query_begin_ - 1, query_begin_ + static_cast<std::uint32_t>(q->size()));
}

std::string_view Url::hash() const {
    // Includes the leading '#'. A bare trailing "#" gives an empty result, just like no fragment.
    if (!frag_begin_ || frag_begin_ == href_size()) return {};
    return view(frag_begin_ - 1, href_size());
}

// --- origins ------------------------------------------------------------------------------------

Origin Origin::tuple(std::string scheme, std::string host, HostKind kind,
                     std::optional<std::uint16_t> port) {
    Origin o;
    o.opaque_ = false;
    o.scheme_ = std::move(scheme);
    o.host_ = std::move(host);
    o.kind_ = kind;
    o.port_ = port;
    return o;
}

std::string Origin::ascii_serialization() const {
    // An opaque origin serialises as "null". Otherwise the result is scheme "://" host, with
    // ":port" only when a port is stored.
    if (opaque_) return "null";
    std::string out = scheme_;
    out.append("://");
    out.append(host_);
    if (port_) {
        out.push_back(':');
        out.append(std::to_string(*port_));
    }
    return out;
}

Origin origin(const Url &url) {
    auto scheme = url.scheme();
    if (scheme == "blob") {
        // A blob URL takes the origin of the URL in its path, but only when that URL parses as
        // http or https.
        auto inner = parse(url.pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return origin(*inner);
        return Origin::opaque();
    }
    // "file" and every non-special scheme fall through to an opaque origin.
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp")
        return Origin::tuple(std::string(scheme), url.host_text(), url.host_kind(), url.port());
    return Origin::opaque();
}

bool same_origin(const Origin &a, const Origin &b) {
    // An opaque origin is never the same as anything, not even the same opaque object.
    if (a.is_opaque() || b.is_opaque()) return false;
    return a.scheme() == b.scheme() && a.host_kind() == b.host_kind() && a.host() == b.host() &&
           a.port() == b.port();
}

// --- form data ----------------------------------------------------------------------------------

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An escape needs two hex digits inside the input. "%4" at the end or "%zz" is copied
        // literally, and the output may not be valid UTF-8.
        if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

Pairs form_urlencoded_parse(std::string_view input) {
    Pairs out;
    auto decode = [](std::string_view s) {
        // '+' becomes a space before decoding, so "%2B" still decodes to '+'.
        std::string plus(s);
        for (char &c : plus)
            if (c == '+') c = ' ';
        std::string bytes = percent_decode(plus);
        if (fw::utf8::is_valid(bytes)) return bytes;
        std::string fixed;
        fw::utf8::append_replacing_invalid(bytes, fixed);
        return fixed;
    };
    std::size_t pos = 0;
    // Splits on '&' and skips empty pieces, so "a=1&&b&" gives (a,"1") and (b,""). Only the first
    // '=' splits a piece.
    while (pos <= input.size()) {
        auto amp = input.find('&', pos);
        auto piece = input.substr(pos, amp == input.npos ? input.npos : amp - pos);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            auto name = piece.substr(0, eq);
            auto value = eq == piece.npos ? std::string_view{} : piece.substr(eq + 1);
            out.emplace_back(decode(name), decode(value));
        }
        if (amp == input.npos) break;
        pos = amp + 1;
    }
    return out;
}

// A URL with no query gives no pairs. An empty query is parsed and also gives none.
Pairs query_pairs(const Url &url) {
    auto q = url.query();
    return q ? form_urlencoded_parse(*q) : Pairs{};
}

} // namespace fw::url
