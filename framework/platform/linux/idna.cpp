/*
 * Converts one UTF-8 domain label to ASCII with libidn2, maps libidn2's failure codes onto
 * IdnaFailure kinds, and frees the library's output buffer on every path.
 */
#include "platform/idna.hpp"

#include <cstdlib>
#include <idn2.h>
#include <memory>

namespace fw::platform {

namespace {

// libidn2 returns a malloc'd string, so free() releases it.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

IdnaFailure::Kind failure_kind(int rc) {
    switch (rc) {
    case IDN2_DISALLOWED:
        return IdnaFailure::Kind::disallowed;
    case IDN2_HYPHEN_STARTEND:
    case IDN2_2HYPHEN:
        return IdnaFailure::Kind::hyphens;
    default:
        return IdnaFailure::Kind::other;
    }
}

} // namespace

expected<std::string, IdnaFailure> idna_label_to_ascii(const std::string &label,
                                                       IdnaProcessing processing) {
    const int flags =
        (processing == IdnaProcessing::nontransitional ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL) |
        IDN2_NO_ALABEL_ROUNDTRIP;
    char *raw = nullptr;
    const int rc = idn2_to_ascii_8z(label.c_str(), &raw, flags);
    // The buffer is owned before rc is checked, so it is freed on the failure path too.
    std::unique_ptr<char, FreeDeleter> owned(raw);
    if (rc != IDN2_OK) return unexpected(IdnaFailure{failure_kind(rc), idn2_strerror(rc)});
    // A success with a null result becomes an empty string, since a null pointer cannot build a
    // std::string.
    return std::string(raw ? raw : "");
}

} // namespace fw::platform
