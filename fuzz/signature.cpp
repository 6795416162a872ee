// libFuzzer target for the signature and key readers. The input is split at its first NUL byte
// into the key text and the signature text. The first byte chooses the layer: odd bytes hand the
// two texts over as they are (the base64 decoder sees them); even bytes base64-encode them first,
// so that the minisign readers and the verification get the fuzzer's lines directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/updater/base64.hpp"
#include "plugins/updater/signature.hpp"

namespace {

std::string encode(std::string_view s) {
    return fw::updater::base64_encode(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::size_t split = rest.find('\0');
    std::string_view key = rest.substr(0, split);
    std::string_view sig =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    static const std::uint8_t package[] = {'M', 'Z', 0, 1, 2, 3};
    auto result = raw ? fw::updater::verify_signature(package, sig, key, "1.4.0", true)
                      : fw::updater::verify_signature(package, encode(sig), encode(key), "1.4.0",
                                                      data[0] & 2);
    // Every input must end in a verdict with a text; nothing may be accepted here, since the
    // fuzzer cannot forge an Ed25519 signature.
    if (result) __builtin_trap();
    if (result.error().text().empty()) __builtin_trap();
    return 0;
}
