/*
 * Builds and reads the text a second launch hands to the running instance. The builder joins the
 * working directory and the arguments with "|" and ends them with a NUL. The parser cuts the text
 * at that NUL, repairs invalid UTF-8 and splits it back at every "|". Nothing is escaped, so an
 * argument holding "|" comes back as two arguments.
 */
#include "plugins/single_instance/handover.hpp"

#include <filesystem>
#include <system_error>

#include "core/utf8.hpp"

namespace fw::single_instance {

std::string build_handover_text(std::string_view cwd, const std::vector<std::string> &args) {
    std::string text(cwd);
    text += '|';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) text += '|';
        text += args[i];
    }
    text += '\0';
    return text;
}

Handover parse_handover_text(std::string_view data) {
    // find gives npos when there is no NUL, and substr(0, npos) then keeps the whole input.
    data = data.substr(0, data.find('\0'));
    std::string text;
    utf8::append_replacing_invalid(data, text);

    Handover handover;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // At the last piece bar is npos, so substr takes the rest of the text; "dir||x" yields "dir",
    // "" and "x". Pieces always gets at least one element, so front() below has one to take, and
    // empty data gives an empty cwd and no arguments.
    while (true) {
        std::size_t bar = text.find('|', start);
        pieces.emplace_back(text.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    handover.cwd = std::move(pieces.front());
    handover.args.assign(std::make_move_iterator(pieces.begin() + 1),
                         std::make_move_iterator(pieces.end()));
    return handover;
}

std::string current_dir_text() {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    if (ec) return {};
    std::string text = dir.string();
    // A directory whose name is not valid UTF-8 is sent as an empty cwd rather than as bytes the
    // receiver would alter.
    return utf8::is_valid(text) ? text : std::string();
}

} // namespace fw::single_instance
