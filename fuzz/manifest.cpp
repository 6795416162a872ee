// Release manifest reader: arbitrary bytes as a response body, read to a manifest or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/updater/manifest.hpp"
#include "plugins/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto doc = fw::updater::parse_manifest_document(text);
    if (!doc) return 0;
    auto manifest = fw::updater::read_manifest(*doc);
    if (!manifest) return 0;
    (void)manifest->version.to_string();
    (void)fw::updater::select_platform(*manifest, fw::updater::current_platform_keys());
    return 0;
}
