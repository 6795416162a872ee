// Drives the platform's opener once: `opener_session_probe reveal PATH` or `... open URL`.
// Prints "ok" or the error text; exits with 0 or 1. A reveal runs in the main loop, which the
// probe turns until the reveal has finished.
#include <cstdio>
#include <string_view>

#include <glib.h>

#include "plugins/opener/opener.hpp"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s reveal PATH | open URL\n", argv[0]);
        return 2;
    }
    auto backend = fw::platform::make_system_opener_backend();
    const std::string_view verb = argv[1];
    fw::Result<> result;
    if (verb == "reveal") {
        auto target = fw::opener::resolve_reveal_target(argv[2]);
        bool finished = false;
        result = target ? backend->show_item(target->item, target->folder,
                                             [&finished] { finished = true; })
                        : fw::Result<>(fw::fail(std::move(target).error()));
        while (result && !finished)
            g_main_context_iteration(nullptr, TRUE);
    } else {
        result = fw::opener::SystemOpener(std::move(backend)).open_url(argv[2]);
    }
    if (!result) {
        std::printf("%s\n", result.error().text().c_str());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
