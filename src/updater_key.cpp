/*
 * Returns the updater key fixed at build time by ZORVI_UPDATER_PUBKEY.
 */
#include "updater_key.hpp"

#ifndef ZORVI_UPDATER_PUBKEY
#define ZORVI_UPDATER_PUBKEY ""
#endif

namespace zorvi {

std::string_view updater_pubkey() { return ZORVI_UPDATER_PUBKEY; }

} // namespace zorvi
