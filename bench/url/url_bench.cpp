// url_bench <corpus> [rounds]: parses every line of the corpus (input, or input TAB base) in a
// loop and prints one line per round: the URLs parsed per second. Bases are parsed once, outside
// the timed loop, as a caller holding a base URL would.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: url_bench <corpus> [rounds]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::ifstream in(argv[1]);
    std::vector<std::string> inputs;
    std::vector<std::optional<fw::url::Url>> bases;
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        inputs.push_back(line.substr(0, tab));
        std::optional<fw::url::Url> base;
        if (tab != std::string::npos) {
            if (auto b = fw::url::parse(line.substr(tab + 1))) base = std::move(*b);
        }
        bases.push_back(std::move(base));
    }
    if (inputs.empty()) return 2;
    std::size_t sink = 0;
    for (int r = -1; r < rounds; ++r) { // round -1 warms up
        auto start = std::chrono::steady_clock::now();
        std::size_t parsed = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                auto u = fw::url::parse(inputs[i], bases[i] ? &*bases[i] : nullptr);
                sink += u ? u->href().size() : 1;
            }
            parsed += inputs.size();
        }
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r >= 0) std::printf("%.0f\n", parsed / secs);
    }
    std::fprintf(stderr, "checksum %zu\n", sink);
    return 0;
}
