/*
 * Gives each log test a throwaway folder under the system temporary directory, byte-exact file
 * reading and writing, a clock that returns the same instant on every call, and an output that
 * appends each line it is given to a vector the caller owns. The record helper builds a log record
 * with a fixed location, so that formatted lines can be compared as whole strings.
 */
#pragma once
// Shared pieces of the log tests: a private folder per test, file helpers and an output that
// records the lines it is given.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/log/log_writer.hpp"

namespace fw::test {

inline std::chrono::system_clock::time_point fixed_time() {
    // 2024-03-05 07:08:09 UTC
    return std::chrono::system_clock::time_point(std::chrono::seconds(1709622489));
}

inline LogClock fixed_clock() {
    // The lambda captures nothing and ignores the real time, so every timestamp a writer formats
    // from this clock is the same.
    return [] { return fixed_time(); };
}

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        // Two random_device draws are joined into the name so that tests running side by side are
        // unlikely to share a folder.
        path_ = std::filesystem::temp_directory_path() /
                ("zorvi-log-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing when the folder cannot be
        // removed.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &bytes) {
    // The unnamed stream is flushed and closed at the end of this statement, so the bytes are on
    // disk once the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

class CaptureOutput : public LogOutput {
  public:
    explicit CaptureOutput(std::vector<std::string> &lines) : lines_(lines) {}
    Result<> write(std::string_view line) override {
        // The lock lets several threads write to one output without racing on the vector.
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        return {};
    }

  private:
    std::mutex mutex_;
    // Only a reference is held, so the caller's vector must outlive this output.
    std::vector<std::string> &lines_;
};

inline log::Record record(log::Level level, std::string_view target, std::string_view message) {
    return log::Record{level, target, message,
                       log::Location{"zorvi::updates", "src/updates.cpp", 42}};
}

} // namespace fw::test
