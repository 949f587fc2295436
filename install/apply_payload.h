// Writing the payload files over the game's files in the install folder.
#ifndef INSTALL_APPLY_PAYLOAD_H
#define INSTALL_APPLY_PAYLOAD_H

#include "platform.h"
#include "sha256.h"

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
    BYTE bytes[kSha256Size];
};

// How writing the payload files ended.
enum PayloadFailure {
    PayloadWritten = 0,      // every entry was written
    PayloadNotWritten = 1,   // an entry's target could not be written (in use, read-only,
                             // folder missing, failed write), or, without digests, its payload
                             // could not be had whole (missing, short or failed read)
    PayloadNotReleased = 2,  // with digests: an entry's payload is missing, cannot be read
                             // whole, or is not the released one
    PayloadCannotCheck = 3,  // with digests: this system cannot compute SHA-256
};

struct PayloadOutcome {
    int failure;  // a PayloadFailure
    int entry;    // the failing entry's row in the payload table; -1 when none failed
};

// How far the writing has got, reported as it goes: the bytes written of all the payloads,
// each counted once, out of the total of their sizes. `done` only grows.
struct PayloadProgress {
    void (*written)(void* context, ULONGLONG done, ULONGLONG total);
    void* context;
};

// Writes every entry of the payload table over its target in installFolder, in table order.
// Each payload comes from a loose file of its name in the current directory (unless that file
// is the target itself) or from the update archive; all of them are opened first, so that the
// progress knows their sizes, and stay open until the end. Each is put in place of its target
// through the replacement ladder (file_replace.h), copied in pieces, so a target holds either
// its old bytes or the whole payload.
//
// Without digests (`released` null), each entry is checked and written before the next is
// opened; at the first failing entry, earlier ones stay written and later ones are not
// attempted. With digests (one per entry, in table order), every payload is copied beside its
// target and checked against its digest before any target is replaced; only when all of them
// have theirs are the targets replaced, in table order. A payload that fails its check leaves
// every game file as it was. A target that cannot be replaced after that stops the walk as a
// failed write does.
//
// Fills *outcome; returns 1 when every entry was written, 0 otherwise. Shows nothing: the
// front tells the player (payload_report.h). `progress` may be null.
int writePayloadFiles(const char* installFolder, const PayloadDigest* released,
                      const PayloadProgress* progress, PayloadOutcome* outcome);

#endif
