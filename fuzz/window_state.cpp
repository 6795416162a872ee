// libFuzzer target for the window-state file reader: any bytes must be either refused or read into
// states that the writer puts back into a document reading to the very same states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugins/window_state/state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    auto states = fw::window_state::read_states(input);
    if (!states) return 0;
    const std::string text = fw::window_state::write_states(*states);
    auto again = fw::window_state::read_states(text);
    if (!again || *again != *states) std::abort();
    if (fw::window_state::write_states(*again) != text) std::abort();
    return 0;
}
