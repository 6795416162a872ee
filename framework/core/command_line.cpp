/*
 * Splits a Windows parameter string into arguments. The outer loop skips blanks and starts each
 * argument. The inner loop consumes characters until a blank outside quotes, working out backslash
 * runs and quotes as it goes.
 */
#include "core/command_line.hpp"

namespace fw {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && is_blank(line[i]))
            ++i;
        // An empty or all-blank line gives no arguments. A lone "" still gives one empty argument,
        // because the blank skip stops at its quote.
        if (i == n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !is_blank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t run = 0;
                while (i < n && line[i] == '\\')
                    ++run, ++i;
                if (i == n || line[i] != '"') {
                    arg.append(run, '\\');
                    continue;
                }
                // Example: three backslashes then a quote give one backslash, and the odd run
                // makes the quote literal. Two backslashes then a quote give one backslash, and
                // the quote falls through to toggle quoting below.
                arg.append(run / 2, '\\');
                if (run % 2 == 1) {
                    arg += '"';
                    ++i;
                    continue;
                }
            }
            if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg += line[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace fw
