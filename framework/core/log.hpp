#pragma once
// Process-wide logging front end. Log sites test the level before they format anything:
//
//     FW_LOG(fw::log::Level::warn, "zorvi::updates", "update check failed: {}", err.text());
//
// expands to one relaxed atomic load and a comparison when the record is dropped. Records go to
// the installed logger through emit_log_record; before a logger is installed the maximum level is
// off and nothing is written anywhere. Thread-safe.
#include <atomic>
#include <string_view>

#include <fmt/format.h>

namespace fw::log {

enum class Level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

/// Where a record was emitted; carried with the record but never written.
struct Location {
    const char *module_path = "";
    const char *file = "";
    unsigned line = 0;
};

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    Location location;
};

/// What a log component installs. `log` may be called from any thread at once.
class Logger {
  public:
    virtual ~Logger() = default;
    virtual void log(const Record &record) = 0;
};

namespace detail {
inline std::atomic<int> max_level{0};
} // namespace detail

inline Level max_level() {
    return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed));
}
inline void set_max_level(Level level) {
    detail::max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}
inline bool enabled(Level level) {
    return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

/// Installs the process-wide logger. The logger must live until the process ends.
void set_logger(Logger *logger);

/// Hands one record to the installed logger; without one the record goes nowhere.
void emit_log_record(Level level, std::string_view target, std::string_view message,
                     Location location = {});

} // namespace fw::log

#define FW_LOG(level, target, ...)                                                                 \
    do {                                                                                           \
        if (::fw::log::enabled(level)) {                                                           \
            ::fw::log::emit_log_record(level, target, ::fmt::format(__VA_ARGS__),                  \
                                       ::fw::log::Location{"", __FILE__, __LINE__});               \
        }                                                                                          \
    } while (false)
