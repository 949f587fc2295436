/*
 * Lists the payload files as parallel, null-ended source and target name columns, written in this
 * order.
 */
#include "apply_payload.h"

// The game's program file comes first.
const char* const payloadSourceNames[] = {"pkadv.exe", "Archive.dat", "Instdata.pak", NULL};
const char* const payloadTargetNames[] = {"pkadv.exe", "Archive.dat", "Instdata.pak", NULL};

// The null ending each column is the extra row.
static_assert(sizeof payloadSourceNames / sizeof payloadSourceNames[0] == kPayloadEntryCount + 1,
              "kPayloadEntryCount counts the payload table's rows");
