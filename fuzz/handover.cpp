// libFuzzer target for the receiving side of the single-instance hand-over: any bytes a peer
// sends must give valid UTF-8 pieces, one more than the bars before the first NUL, and the pieces
// must survive a round trip through the sender's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// The hand-over text is plain code without the component's platform parts, which the fuzz build
// leaves out; it is compiled in here directly.
#include "core/utf8.hpp"
#include "plugins/single_instance/handover.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    auto handover = fw::single_instance::parse_handover_text(input);
    auto text = input.substr(0, input.find('\0'));
    auto bars = static_cast<std::size_t>(std::count(text.begin(), text.end(), '|'));
    if (handover.args.size() != bars) std::abort();
    if (!fw::utf8::is_valid(handover.cwd)) std::abort();
    for (const auto &arg : handover.args) {
        if (!fw::utf8::is_valid(arg)) std::abort();
    }
    if (handover.args.empty()) return 0;
    auto again = fw::single_instance::parse_handover_text(
        fw::single_instance::build_handover_text(handover.cwd, handover.args));
    if (again.cwd != handover.cwd || again.args != handover.args) std::abort();
    return 0;
}
