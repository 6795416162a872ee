// Drives the platform's opener once: `opener_session_probe reveal PATH` or `... open URL`.
// Prints "ok" or the error text; exits with 0 or 1.
#include <cstdio>
#include <string_view>

#include "plugins/opener/opener.hpp"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s reveal PATH | open URL\n", argv[0]);
        return 2;
    }
    fw::opener::SystemOpener opener(fw::platform::make_system_opener_backend());
    const std::string_view verb = argv[1];
    fw::Result<> result =
        verb == "reveal" ? opener.reveal_item_in_dir(argv[2]) : opener.open_url(argv[2]);
    if (!result) {
        std::printf("%s\n", result.error().text().c_str());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
