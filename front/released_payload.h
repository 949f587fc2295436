// The payload an Update.exe was released with.
#ifndef FRONT_RELEASED_PAYLOAD_H
#define FRONT_RELEASED_PAYLOAD_H

#include "apply_payload.h"

// The SHA-256 of each payload file, in the order of the payload table, built into the program
// (the build's UPDATER_PAYLOAD_SHA256, which tools/release.sh sets); null in a plain build,
// which writes whatever payload it is given. Read by the apply sequence; the native tests
// point it at digests of their own.
extern const PayloadDigest* releasedPayload;

#endif
