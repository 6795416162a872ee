#pragma once
// Strict UTF-8 checks and lossy decoding shared by the URL parser, the hand-over text, signature
// comments and display text. "Strict" means no overlong forms, no surrogates (U+D800..U+DFFF) and
// nothing above U+10FFFF.
#include <filesystem>
#include <string>
#include <string_view>

namespace fw::utf8 {

/// True when `in` is well-formed UTF-8.
bool is_valid(std::string_view in);

/// Appends `in` to `out`, replacing each maximal subpart of an ill-formed sequence by one U+FFFD
/// (the Unicode Standard's recommended practice, which the Encoding Standard's decoder follows).
void append_replacing_invalid(std::string_view in, std::string &out);

/// Appends the UTF-8 bytes of `c` (a surrogate as its three bytes, as WTF-8 writes it).
void append_code_point(char32_t c, std::string &out);

/// `in` with each maximal ill-formed subpart replaced by U+FFFD; see append_replacing_invalid.
std::string replace_invalid(std::string_view in);

/// The path as UTF-8 text: on Windows its UTF-16 converted, elsewhere its bytes as they are (which
/// need not be valid UTF-8).
std::string path_bytes(const std::filesystem::path &path);

} // namespace fw::utf8
