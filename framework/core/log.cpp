/*
 * Keeps the installed logger in one atomic pointer. Release on store and acquire on load let any
 * thread see a fully built logger.
 */
#include "core/log.hpp"

namespace fw::log {

namespace {
std::atomic<Logger *> installed{nullptr};
} // namespace

void set_logger(Logger *logger) { installed.store(logger, std::memory_order_release); }

void emit_log_record(Level level, std::string_view target, std::string_view message,
                     Location location) {
    if (Logger *logger = installed.load(std::memory_order_acquire)) {
        logger->log(Record{level, target, message, location});
    }
}

} // namespace fw::log
