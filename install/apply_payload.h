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
    PayloadStopped = 4,      // the progress asked to stop before any game file was replaced
};

struct PayloadOutcome {
    int failure;  // a PayloadFailure
    int entry;    // the failing entry's row in the payload table; -1 when none failed
};

// How far the writing has got, reported as it goes: the bytes copied of all the payloads,
// each counted once, out of the total of their sizes. `done` only grows. `written` returns 0
// to stop the update: then no game file is replaced.
struct PayloadProgress {
    int (*written)(void* context, ULONGLONG done, ULONGLONG total);
    void* context;
};

// Writes every entry of the payload table over its target in installFolder, as one update:
// the three game files end all old or all new. Each payload comes from a loose file of its
// name in the current directory (unless that file is the target itself) or from the update
// archive; all of them are opened first, so that the progress knows their sizes, and stay
// open until the end.
//
// First every payload is made ready beside its target (file_replace.h: prepareReplacement),
// copied and, with digests (`released`: one per entry, in table order), checked against its
// digest. Only when all of them are ready is any target replaced (commitReplacement), in
// table order, each keeping its old file until the end; when one cannot be replaced, every
// one already replaced is put back (revertReplacement). So after any failure no game file has
// changed, except where a target's old bytes could be kept nowhere and it was written in place
// (file_replace.h, step 4) and that write or its undoing failed.
//
// Fills *outcome; returns 1 when every entry was written, 0 otherwise. Shows nothing: the
// front tells the player (payload_report.h). `progress` may be null.
int writePayloadFiles(const char* installFolder, const PayloadDigest* released,
                      const PayloadProgress* progress, PayloadOutcome* outcome);

#endif
