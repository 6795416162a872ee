/*
 * Validates RFC 3339 date-time text with a small cursor reader. The fixed-width date and time
 * fields are read in order, then an optional fraction, then a zone of Z or a ±hh:mm offset.
 * Parsing stops at the first syntax fault. Calendar and clock ranges are checked only once the
 * whole text has been read, so a malformed text reports its syntax error even when a field is also
 * out of range.
 */
#include "plugins/updater/rfc3339.hpp"

namespace fw::updater {
namespace {

constexpr const char *premature_end = "premature end of input";
constexpr const char *invalid_chars = "input contains invalid characters";
constexpr const char *out_of_range = "input is out of range";

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads exactly `count` digits.
    Result<int> digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            // Running out in the middle of a field is premature_end and a non-digit is
            // invalid_chars: "20a4" fails at the 'a'.
            if (pos_ >= text_.size()) return fail(premature_end);
            char c = text_[pos_];
            if (c < '0' || c > '9') return fail(invalid_chars);
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }

    Result<> expect(std::string_view choices) {
        if (pos_ >= text_.size()) return fail(premature_end);
        // Each character of `choices` is one accepted alternative, so "Tt " accepts any of the
        // three.
        if (choices.find(text_[pos_]) == std::string_view::npos) return fail(invalid_chars);
        ++pos_;
        return {};
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // No bounds check here: every caller tests at_end() first.
    char peek() const { return text_[pos_]; }
    void skip() { ++pos_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already lie in 1..12; the range test in validate_rfc3339 checks that earlier in
    // the same condition, so month 13 fails before days[12] would be read.
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// Declares both `var_r` and `var` in the enclosing scope, so each name can be used only once per
// function.
#define RFC3339_TRY_ASSIGN(var, expr)                                                              \
    auto var##_r = (expr);                                                                         \
    if (!var##_r) return fail(std::move(var##_r).error());                                         \
    int var = *var##_r

#define RFC3339_TRY(expr)                                                                          \
    do {                                                                                           \
        auto r_ = (expr);                                                                          \
        if (!r_) return fail(std::move(r_).error());                                               \
    } while (false)

} // namespace

Result<> validate_rfc3339(std::string_view text) {
    Reader in(text);
    RFC3339_TRY_ASSIGN(year, in.digits(4));
    RFC3339_TRY(in.expect("-"));
    RFC3339_TRY_ASSIGN(month, in.digits(2));
    RFC3339_TRY(in.expect("-"));
    RFC3339_TRY_ASSIGN(day, in.digits(2));
    // RFC 3339 allows a lower-case "t" and, for readability, a space as the separator.
    RFC3339_TRY(in.expect("Tt "));
    RFC3339_TRY_ASSIGN(hour, in.digits(2));
    RFC3339_TRY(in.expect(":"));
    RFC3339_TRY_ASSIGN(minute, in.digits(2));
    RFC3339_TRY(in.expect(":"));
    RFC3339_TRY_ASSIGN(second, in.digits(2));
    // The fraction needs at least one digit; any number of further digits is skipped and its value
    // is not checked.
    if (!in.at_end() && in.peek() == '.') {
        in.skip();
        RFC3339_TRY(in.digits(1));
        while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9')
            in.skip();
    }
    // A zone is required: "2024-05-01T12:00:00" fails here with premature_end.
    if (in.at_end()) return fail(premature_end);
    int offset_hour = 0, offset_minute = 0;
    char zone = in.peek();
    in.skip();
    if (zone == '+' || zone == '-') {
        auto h = in.digits(2);
        if (!h) return fail(std::move(h).error());
        RFC3339_TRY(in.expect(":"));
        auto m = in.digits(2);
        if (!m) return fail(std::move(m).error());
        offset_hour = *h;
        offset_minute = *m;
    } else if (zone != 'Z' && zone != 'z') {
        return fail(invalid_chars);
    }
    if (!in.at_end()) return fail("trailing input");
    // second may be 60, for a leap second; offsets may reach 23:59, so "+24:00" is out of range.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60 || offset_hour > 23 || offset_minute > 59)
        return fail(out_of_range);
    return {};
}

} // namespace fw::updater
#undef RFC3339_TRY_ASSIGN
#undef RFC3339_TRY
