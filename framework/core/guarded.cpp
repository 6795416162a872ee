// Kept free of fmt's compiled part: the navigation guard, loaded into every web process, builds
// this file in too.
#include "core/guarded.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "core/log.hpp"

namespace fw {

namespace {

constexpr const char *log_target = "fw::callback";

std::string describe(const std::exception_ptr &exception) {
    if (!exception) return "no exception";
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

} // namespace

void report_uncaught_exception(std::string_view where) noexcept {
    try {
        std::string message = "uncaught exception in ";
        message.append(where).append(": ").append(describe(std::current_exception()));
        if (log::enabled(log::Level::error)) {
            log::emit_log_record(log::Level::error, log_target, message,
                                 log::Location{"", __FILE__, __LINE__});
            return;
        }
        message += '\n';
        std::fwrite(message.data(), 1, message.size(), stderr);
    } catch (...) {
        // Formatting or logging failed as well (memory has run out, say): these writes need no
        // memory of their own.
        std::fputs("uncaught exception in ", stderr);
        std::fwrite(where.data(), 1, where.size(), stderr);
        std::fputs(" (it could not be logged)\n", stderr);
    }
}

} // namespace fw
