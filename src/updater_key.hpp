#pragma once
// The updater public key compiled into this build (ZORVI_UPDATER_PUBKEY): the base64 text of a
// minisign public-key file. Kept in a library of its own so test programs can carry a test key.
#include <string_view>

namespace zorvi {

/// Empty when the build has no key: then no update thread runs.
std::string_view updater_pubkey();

} // namespace zorvi
