#pragma once
// International domain names for the URL parser: the ToASCII step of one label through the
// platform's IDNA implementation (libidn2 on Linux, IdnToAscii on Windows).
#include <string>

#include "core/expected.hpp"

namespace fw::platform {

/// How the deviation characters (U+00DF, U+03C2, U+200C, U+200D) are treated: kept and encoded
/// (non-transitional, as the URL Standard asks) or mapped away (transitional).
enum class IdnaProcessing { nontransitional, transitional };

struct IdnaFailure {
    enum class Kind {
        disallowed, // a code point the processing does not allow
        hyphens,    // a hyphen at the start or end, or "--" in the third and fourth places
        other,
    };
    Kind kind;
    std::string message;
};

/// The ASCII form of one label given as UTF-8: mapped, normalised and, when it is not plain ASCII
/// then, Punycode-encoded with the "xn--" prefix. An A-label's own round trip is not checked.
/// Thread-safe.
expected<std::string, IdnaFailure> idna_label_to_ascii(const std::string &label,
                                                       IdnaProcessing processing);

} // namespace fw::platform
