// Writing the payload files over the game's files in the install folder.
#ifndef INSTALL_APPLY_PAYLOAD_H
#define INSTALL_APPLY_PAYLOAD_H

#include "platform.h"
#include "replace.h"

// The payload files, in the order they are written: parallel columns of bare names, each
// ended by a null entry. sourceName is the payload's name (loose file or archive member, and
// the name the messages show); targetName is the file in the install folder.
extern const char* const payloadSourceNames[];
extern const char* const payloadTargetNames[];
enum { kPayloadEntryCount = 3 };

// The update archive, sought in the current directory.
#define UPDATE_ARCHIVE_NAME "UpdateData.dat"

// The SHA-256 of a payload file as it was released.
struct PayloadDigest {
    BYTE bytes[kDigestSize];
};

// Why writing the payload files failed. A payload that cannot be had whole is, without
// digests, a file that cannot be written (CannotWrite); with them, not the released one
// (NotReleased).
struct PayloadFault {
    ReplaceFailure failure;
    int entry;            // the failing entry's row in the payload table; -1 when none
    ULONGLONG roomShort;  // NoRoom: how many more bytes the install folder's volume needs
};

// How far the writing has got, reported as it goes: the bytes copied of all the payloads,
// each counted once, out of the total of their sizes. `done` only grows. `written` returns 0
// to stop the update: then no game file is replaced.
struct PayloadProgress {
    int (*written)(void* context, ULONGLONG done, ULONGLONG total);
    void* context;
};

// Writes every entry of the payload table over its target in installFolder, as one update:
// the three game files end all old or all new (replace.h says how). Each payload comes from a
// loose file of its name in the current directory (unless that file is the target itself) or
// from the update archive; all of them are opened first, so that the progress knows their
// sizes, and each replacement takes its payload's file over.
//
// First every payload is made ready beside its target and, with digests (`released`: one per
// entry, in table order), checked. Only when all of them are ready is any target replaced, in
// table order; when one cannot be replaced, every one already replaced is put back, last
// first. After any failure but NotPutBack no game file has changed. NotPutBack: a file could
// not be put back (the game was started meanwhile); every game file is whole, the old ones
// kept, and the next Apply completes the update.
//
// Returns 1 when every entry was written; 0 with *fault filled otherwise. Shows nothing: the
// front tells the player. `progress` may be null.
int writePayloadFiles(const char* installFolder, const PayloadDigest* released,
                      const PayloadProgress* progress, PayloadFault* fault);

#endif
