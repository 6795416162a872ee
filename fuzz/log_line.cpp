// Log lines and the size rule under arbitrary records: every line is one bracketed header, a
// space, the message unchanged and one LF; a line longer than the limit keeps its start, whole
// characters only, and its cut mark within the limit; the file's length always matches what the
// writer believes it holds, and no write leaves bytes behind while the file is writable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/utf8.hpp"
#include "plugins/log/log_writer.hpp"

namespace {

const std::filesystem::path &log_path() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zorvi-fuzz-log-" + std::to_string(getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 10) return 0;
    std::int64_t secs = 0;
    for (int i = 0; i < 8; ++i)
        secs = (secs << 8) | data[i];
    secs %= 400LL * 365 * 86400 * 100; // within +-40000 years
    const auto level = static_cast<fw::log::Level>(1 + data[8] % 5);
    const std::size_t split = data[9] % 32;
    std::string_view rest(reinterpret_cast<const char *>(data + 10), size - 10);
    const std::string_view target = rest.substr(0, std::min(split, rest.size()));
    const std::string_view message = rest.substr(target.size());

    const fw::log::Record record{level, target, message, {}};
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(secs));
    const std::string line = fw::format_log_line(record, at);
    const std::string tail = std::string("] ") + std::string(message) + "\n";
    if (line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0 || line[0] != '[') {
        std::abort();
    }

    const std::size_t limit = 64 + std::size_t(data[9]) * 8;
    const std::string fitted = fw::fit_log_line(line, limit);
    if (line.size() <= limit) {
        if (fitted != line) std::abort();
    } else {
        if (fitted.size() > limit) std::abort();
        bool matched = false;
        for (std::size_t digits = 1; digits <= 20 && !matched; ++digits) {
            if (fitted.size() < 17 + digits) break;
            const std::size_t kept = fitted.size() - 17 - digits;
            matched = fitted == line.substr(0, kept) + "… [" +
                                    std::to_string(line.size() - 1 - kept) + " bytes cut]\n";
        }
        if (!matched) std::abort();
        if (fw::utf8::is_valid(line) && !fw::utf8::is_valid(fitted)) std::abort();
    }

    fw::RotatingLogFile file(log_path(), 64);
    if (!file.open_at_start(true)) std::abort();
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 1 + data[9] % 40) {
        if (!file.write(message.substr(chunk, 1 + data[9] % 40))) std::abort();
        if (file.held_bytes() != 0 ||
            file.current_size() != std::filesystem::file_size(log_path())) {
            std::abort();
        }
    }
    return 0;
}
