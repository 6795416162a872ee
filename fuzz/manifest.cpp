// The release endpoint's answer: arbitrary bytes as a response body, read the way a check reads
// it. Nearly every version is newer than the running one here, so readable manifests go the whole
// road to an UpdateInfo, which is then copied and written out again: both recurse on nesting.
#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const fw::updater::CheckerConfig config = [] {
        fw::updater::CheckerConfig c;
        c.product_name = "Zorvi";
        c.current_version = *fw::semver::parse("0.0.0-0");
        return c;
    }();
    auto release = fw::updater::read_release(config, std::span(data, size),
                                             "https://fuzz.invalid/api/desktop/releases/latest");
    if (!release || !release->has_value()) return 0;
    fw::updater::UpdateInfo copy = **release;
    (void)copy.raw_json.dump();
    return 0;
}
