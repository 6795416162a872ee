#pragma once
// A logger for tests: keeps every record it is given, from any thread, until taken.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace zorvi::testing {

struct LogLine {
    fw::log::Level level;
    std::string target;
    std::string message;
    bool operator==(const LogLine &) const = default;
};

class CapturingLogger final : public fw::log::Logger {
  public:
    void log(const fw::log::Record &record) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    std::vector<LogLine> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

} // namespace zorvi::testing
