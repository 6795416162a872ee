#pragma once
// Windows command lines: one text that a program splits into its arguments itself.
#include <string>
#include <string_view>
#include <vector>

namespace fw {

/// Splits a parameter string into arguments as the Microsoft C runtime does (since 2008): blanks
/// (space, TAB) separate arguments outside double quotes; 2n backslashes before a double quote
/// give n backslashes and the quote opens or closes a quoted part; 2n+1 give n backslashes and
/// a literal quote; "" inside a quoted part gives one literal quote and the part stays open;
/// other backslashes are literal.
std::vector<std::string> split_windows_command_line(std::string_view line);

} // namespace fw
