#pragma once
// Small helpers shared by the updater file tests: private folders, files, child programs, ZIPs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

/// A new empty folder under /tmp, removed with everything in it when the value goes away.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);
std::vector<std::uint8_t> bytes_of(const std::string &s);

/// Runs argv[0] (searched in PATH) with its output discarded; returns its exit status.
int run(const std::vector<std::string> &argv);

/// A ZIP archive in memory. Names ending in "/" are folders.
std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>> &entries);

} // namespace test_support
