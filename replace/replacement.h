// What one replacement holds, from newReplacement to endReplacement: the engine's own. Only
// the files of replace/ read or write these fields.
#ifndef REPLACE_REPLACEMENT_H
#define REPLACE_REPLACEMENT_H

#include "kept_bytes.h"
#include "replace.h"

struct PieceHasher;

// Where a replacement is.
enum ReplaceStage {
    StageCreated,    // nothing done yet
    StagePrepared,   // the new contents are ready; the target is unchanged
    StageCommitted,  // the target holds the new contents
    StageReverted,   // the target holds its old contents again
    StageStranded,   // a put-back failed: the old contents are kept where they last
};

// How the new contents reach the target.
enum ReplaceRung {
    RungStaged,   // moved over it from the staging file
    RungInPlace,  // written over it in place, from the checked copy kept in the store
    RungNone,     // a delta's target that already holds the new contents: left as it is
};

// How the target's old contents are kept until the end.
enum OldKeeping {
    OldAbsent,   // there was no target
    OldLinked,   // a second name beside it, the kept name
    OldRenamed,  // renamed aside to the kept name at the commit (no second names here)
    OldStored,   // in the kept-byte store
};

// Contents up to this size keep their old bytes in memory rather than under a second name,
// which a folder may let the user make but not remove (a sticky folder, another account's
// file), as for Install.ini.
const DWORD kKeptSmall = 64u * 1024u;

struct Replacement {
    char path[MAX_PATH];
    char staging[MAX_PATH];
    char kept[MAX_PATH];
    char tempNew[MAX_PATH];  // "" when no temporary folder can be had
    char tempOld[MAX_PATH];
    char tempKept[MAX_PATH];
    const char* lasting;  // which of the names above holds the old contents past a
                          // failed put-back; null when none (or the kept name by rename)
    ReplaceSource source;
    ReplaceDelta delta;  // source.delta points here, when there is one
    ReplaceProgress progress;
    DWORD furthest;      // the most new bytes any copy has copied
    int stage;           // a ReplaceStage
    int rung;            // a ReplaceRung
    int old;             // an OldKeeping
    int writtenInPlace;  // committed by a write in place
    int staleLink;       // the kept name is a second name that could not be removed
    int oldLasts;        // a delta's old bytes are in a lasting copy, tempKept (the store's)
    int targetExists;
    int checked;             // checkReplacement succeeded: the target is found (and checked)
    int checkBeside;         // a delta's target of its old file's size, hashed beside the making
    PieceHasher* checkHash;  // that hash while it runs: its verdict is taken before the
                             // preparation ends
    ULONGLONG targetSize;
    ULONGLONG roomShort;
    char roomFolder[MAX_PATH];  // after NoRoom: the folder on the volume that lacks it
    HANDLE stagingFile;         // held from its check until moved or written
    KeptBytes fresh;            // RungInPlace: the new contents, checked
    KeptBytes oldBytes;         // OldStored: the target's old contents
};

// Deltas (delta_make.cpp).

// What the target is to a delta.
enum DeltaTarget {
    TargetIsOld,       // the delta's old file: it can be made new
    TargetIsNew,       // already the new contents
    TargetIsOther,     // neither (or missing)
    TargetUnreadable,  // it could not be read whole (or, cut, not written back whole)
    TargetStopped,     // the progress asked to stop while it was read
    TargetOldSized,    // of the old file's size, not the new one's, with no lasting copy of
                       // old bytes left: read beside the making (startDeltaCheck)
};

// Tells which the target is: reads it whole, reporting progress (without copying) as it reads
// so that the caller's window keeps answering; or, where it has the old file's size and not the
// new one's and no killed run left a lasting copy of old bytes (which a target found other
// would get back first), reads nothing and says TargetOldSized.
DeltaTarget checkDeltaTarget(Replacement* r);

// For a target found TargetOldSized: starts reading and hashing it whole on the hashing
// thread, beside the making of the new contents, or where there is no second processor hashes
// it in series now. 1 when the check runs or the target is the old file; 0 with *failed
// (NotTheOldFile; CannotWrite where it cannot be read; Stopped).
int startDeltaCheck(Replacement* r, ReplaceFailure* failed);

// Takes the verdict of the check that startDeltaCheck left running, where there is one, once
// the making ended with `made` (0, or its failure): 1 when the target is the old file, 0 with
// *failed as above. The verdict comes before any failure of the making, as when the check ran
// first; after a stop (`made` Stopped) it is not waited for, and the check is ended.
int endDeltaCheck(Replacement* r, int made, ReplaceFailure* failed);

// Whether the open file `file`, read from its start, is the delta's old file, by its size and
// SHA-256: TargetIsOld or TargetIsOther; TargetUnreadable or TargetStopped as above.
DeltaTarget checkDeltaOldCopy(Replacement* r, HANDLE file);

// Makes the new contents from the delta and `old` (the delta's old file: the target, or the
// old bytes kept in the store) into the open file `out`, from its start, hashed against
// source.digest and counted as copied. `readBack`, where not null, is a second handle of `out`
// open for reading only, which it takes over: the digest is then taken from the bytes read back
// from the file, flushed first. 1 when `out` holds them; 0 with *failed otherwise.
int makeFromDelta(Replacement* r, const PieceEnd* old, HANDLE out, HANDLE readBack,
                  CopyFailure* failed);

// The progress of the copy (ladder.cpp): `bytes` new bytes made so far.
int recordProgress(void* context, DWORD bytes);

// A delta's old bytes that outlast a kill (lasting_old.cpp).

// Before a delta's target is first written in place: its old bytes (the delta's old file) are
// copied from it into a lasting file, tempKept, flushed, which becomes the store's copy (held
// open without sharing until the end) in place of any kept before. A kill while the target is
// written leaves them there for the next run. 1 when kept; 0 with the last error of the
// failing call, nothing left in the temporary folder.
int keepOldLasting(Replacement* r);

// Removes the lasting copy once its target no longer needs it (the store's handle closed
// first). Keeps the last error.
void removeLastingOld(Replacement* r);

// For a delta's target that is neither its old file nor its new one, as a run killed while
// writing it in place leaves it: where tempKept holds exactly the delta's old file (its size
// and SHA-256; a file found there is never trusted otherwise), it is written back over the
// target and then removed: TargetIsOld. TargetIsOther where there is no such copy (nothing
// changed); TargetUnreadable where it could not be written back whole (the copy stays);
// TargetStopped.
DeltaTarget restoreLastingOld(Replacement* r);

// Names (replace_names.cpp).

// Fills the names of `r` for `path`. 0 with ERROR_INVALID_PARAMETER when the path is empty or
// too long for the names beside it.
int nameReplacement(Replacement* r, const char* path);

// A target that is missing may have been renamed aside by a run killed at its commit: its kept
// name goes back under the target's. 1 when it did.
int restoreRenamedAside(const Replacement* r);

// What a killed run may have left for this target, once the target is whole: the staging
// file, the kept name and the temporary copies are removed. Old bytes that last in the
// temporary folder stay until the update completes (endReplacement), or their target holds
// them again.
void removeLeftovers(const Replacement* r);

// Removes a file, retried while it is held. 1 when it is gone (a missing one included); 0 when
// it stays. Keeps the last error.
int removeName(const char* path);

// Moves `from` over `to` in one step, retried while either is held.
int moveOver(const char* from, const char* to);

// Opens the target to read its bytes, sharing reading and writing (as the game may hold it),
// retried while it is held; `attributes` adds hints such as FILE_FLAG_SEQUENTIAL_SCAN. Null
// when it cannot be opened, with the last error.
HANDLE openTargetToRead(const Replacement* r, DWORD attributes);

// Opens the target to read it whole, from its first byte on, and gives its size: null, with the
// last error, where it cannot be opened or its size is unknown or 4 GiB or more
// (ERROR_NOT_ENOUGH_MEMORY: such bytes are kept nowhere).
HANDLE openTargetWhole(const Replacement* r, DWORD* size);

#endif
