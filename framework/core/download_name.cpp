#include "core/download_name.hpp"

#include <fmt/format.h>

namespace fw {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of `text` of at most `size` bytes that ends between two UTF-8 sequences.
std::string_view utf8_prefix(std::string_view text, std::size_t size) {
    if (text.size() <= size) return text;
    while (size > 0 && is_continuation(text[size])) {
        --size;
    }
    return text.substr(0, size);
}

std::string clean_name(std::string_view suggested) {
    if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    if (suggested.empty() || suggested == "." || suggested == "..") return "download";
    return std::string(suggested);
}

// `stem` + `mark` + `extension`, within `limit` bytes: the stem gives way first, then the
// extension as well.
std::string fitted(std::string_view stem, std::string_view mark, std::string_view extension,
                   std::size_t limit) {
    const std::size_t fixed = mark.size() + extension.size();
    if (stem.size() + fixed <= limit) return fmt::format("{}{}{}", stem, mark, extension);
    if (fixed < limit) {
        if (auto kept = utf8_prefix(stem, limit - fixed); !kept.empty()) {
            return fmt::format("{}{}{}", kept, mark, extension);
        }
    }
    // The extension leaves no room: the whole name is shortened instead.
    const std::string whole = fmt::format("{}{}", stem, extension);
    if (mark.size() < limit)
        return fmt::format("{}{}", utf8_prefix(whole, limit - mark.size()), mark);
    return std::string(utf8_prefix(whole, limit));
}

} // namespace

std::optional<std::string>
propose_download_name(std::string_view suggested, std::size_t name_limit,
                      const std::function<bool(std::string_view)> &taken) {
    const std::string name = clean_name(suggested);
    // The extension starts at the last dot, unless that dot begins the name (".profile").
    const auto dot = name.rfind('.');
    const std::size_t split = dot == std::string::npos || dot == 0 ? name.size() : dot;
    const std::string_view stem = std::string_view(name).substr(0, split);
    const std::string_view extension = std::string_view(name).substr(split);

    for (int n = 0; n <= download_name_attempts; ++n) {
        const std::string mark = n == 0 ? std::string() : fmt::format(" ({})", n);
        std::string candidate = fitted(stem, mark, extension, name_limit);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace fw
