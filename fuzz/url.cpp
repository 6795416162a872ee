// libFuzzer target for the URL parser: the input alone, against fixed bases, and against a base
// taken from the input itself; every success must serialise to an href that parses back to
// itself, and every getter must stay inside the href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check(const fw::url::Url &u) {
    const auto &href = u.href();
    auto inside = [&](std::string_view v) {
        if (!v.empty() &&
            (v.data() < href.data() || v.data() + v.size() > href.data() + href.size()))
            std::abort();
    };
    inside(u.scheme());
    inside(u.username());
    inside(u.password());
    inside(u.host());
    inside(u.pathname());
    inside(u.search());
    inside(u.hash());
    auto again = fw::url::parse(href);
    if (!again || again->href() != href) std::abort();
    (void)fw::url::origin(u).ascii_serialization();
    (void)fw::url::query_pairs(u);
}

void run(std::string_view input, const fw::url::Url *base) {
    auto u = fw::url::parse(input, base);
    if (u) check(*u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    static const auto http = *fw::url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
    static const auto file = *fw::url::parse("file:///C:/dir/file");
    static const auto other = *fw::url::parse("sc://h/a/b");
    static const auto opaque = *fw::url::parse("mailto:x");
    run(text, nullptr);
    run(text, &http);
    run(text, &file);
    run(text, &other);
    run(text, &opaque);
    // "base<TAB>input" pairs let the fuzzer shape both sides.
    if (auto tab = text.find('\t'); tab != std::string_view::npos) {
        if (auto base = fw::url::parse(text.substr(0, tab))) run(text.substr(tab + 1), &*base);
    }
    (void)fw::url::form_urlencoded_parse(text);
    return 0;
}
