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
    ULONGLONG roomShort;  // NoRoom: how many more bytes the volume of roomFolder needs
    // NoRoom: a folder on the volume that lacks room (the install folder's, or the temporary
    // folder where the engine kept copies there); empty otherwise.
    char roomFolder[MAX_PATH];
};

// How far an apply has got and how it ended: the one record that the thread doing the work
// writes and the dialog reads, on its own thread, as often as it likes. Every field is read
// and written under `lock`, through the calls below only.
struct ApplyProgress {
    ULONGLONG done;      // bytes of the payloads copied, each counted once; never falls
    ULONGLONG total;     // the payloads' sizes added up, once all are opened; 0 before
    int finished;        // the work has ended: written and fault are final
    int written;         // every payload file was written
    PayloadFault fault;  // why not, when finished without written
};
struct ApplyRecord {
    CRITICAL_SECTION lock;
    ApplyProgress progress;
    int stopAsked;  // the reader wants the work stopped while every game file is old
};

// Makes the record ready for one apply: nothing done, not finished. closeApplyRecord once
// no thread uses it any more.
void openApplyRecord(ApplyRecord* record);
void closeApplyRecord(ApplyRecord* record);
// A copy of the record as it is now, taken in one step.
ApplyProgress readApplyRecord(ApplyRecord* record);
// Asks the work to stop; it stops where every game file is still old, or, once the files
// are being replaced, goes on to its end.
void askApplyStop(ApplyRecord* record);
// The work has ended: its outcome, in the same step as `finished`.
void finishApplyRecord(ApplyRecord* record, int written, const PayloadFault* fault);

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
// How far it has got goes into `record` (which may be null) as it goes: the total once every
// payload is open, then the bytes copied, each payload counted once, whichever way its bytes
// went. A stop asked in the record ends the walk before any target is replaced (Stopped).
//
// Returns 1 when every entry was written; 0 with *fault filled otherwise. Shows nothing and
// leaves `finished` alone: the front tells the player, and the apply goes on after this.
int writePayloadFiles(const char* installFolder, const PayloadDigest* released, ApplyRecord* record,
                      PayloadFault* fault);

#endif
