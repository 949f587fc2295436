// Replacing a game file's (or Install.ini's) contents as one step of an update of several
// files: the new contents are made ready and checked beside the target first, then put in
// place while the old contents are kept, so that a failure of any file can put every file
// back; never refused where a plain overwrite would succeed, and, where a digest is given,
// never given other bytes than those that have it.
#ifndef COMMON_FILE_REPLACE_H
#define COMMON_FILE_REPLACE_H

#include "piece_copy.h"
#include "platform.h"

// A replacement climbs this ladder, in three calls:
//
// prepareReplacement
// 1. Leftovers. What a run that was killed may have left for this target (its staging file,
//    its kept name and its temporary files, named below) is removed: the target itself is
//    whole, old or new, at every moment, so nothing of that is needed.
// 2. Probe. The target is opened as a plain overwrite would open it (write access, write
//    sharing), but OPEN_EXISTING, which changes nothing. A target that this refuses (held by
//    the game without write sharing, read-only, a folder, in a missing folder) fails here. A
//    target that does not exist yet passes.
// 3. Staged. The contents are copied (piece_copy.h) into a staging file beside the target,
//    `path` with its last byte replaced by '~' (by '#' when it is '~'), hashed as they are
//    written where a digest is given, written whole (a short write is a failed write) and
//    flushed to the device. The old file is given a second name beside it, the kept name
//    (`path` with its last byte replaced by '!', by '$' when it is '!'), which costs neither
//    time nor room; where the file system has no second names, its bytes are kept as in 4.
// 4. In place. When the staging file cannot be made whole (no right to add files to the
//    folder, no room for a second copy), the target will be written in place, as a plain
//    overwrite writes it. Both its new and its old bytes are kept until the end: in memory
//    up to kKeptInMemory bytes, otherwise in a temporary file of the user's own
//    ("QXUPDATE-new-<name>" and "QXUPDATE-old-<name>" in GetTempPathA's folder, open without
//    write sharing from their making to the end). The new bytes are the checked copy, so the
//    payload is read once. Where the new bytes can be kept nowhere, the replacement fails
//    here. Where the old bytes can be kept nowhere, the target is still written in place, but
//    only when its volume has room for the new bytes (the space free to this user plus the
//    old size at least the new size); for that one file a failing device can leave it cut.
// A source that cannot be read whole, or whose bytes do not have the digest, fails the
// preparation at once. Whatever prepareReplacement returns, the target is unchanged.
//
// commitReplacement
// 5. The staging file is moved over the target in one step (MoveFileExA,
//    MOVEFILE_REPLACE_EXISTING | WRITE_THROUGH): the target holds its old bytes or the new
//    ones whole at every moment, also if the process is killed. Where the move stays refused
//    or is not implemented, the target is written in place from the staging file (or, where
//    a scanner holds that, from a checked copy of the source made as in 4), its old bytes kept
//    as in 4 first (a second name shares the bytes written in place). In place
//    (4), the kept new bytes are written over the target and flushed; when that fails, the
//    old bytes are written back (a target that did not exist is deleted) before failure is
//    returned.
//
// revertReplacement, after a commit: the old file comes back under its name, by a move of
// the kept name over it, or by writing the kept bytes in place; a target that did not exist
// is deleted.
//
// endReplacement: the staging file, the kept name and the temporary files are removed, and
// the memory released. To be called after every prepareReplacement, whatever it returned.
//
// Retries. A probe, move or removal refused with ERROR_SHARING_VIOLATION (the probe) or also
// ERROR_ACCESS_DENIED (the move and the removal), as when a virus scanner, an indexer, a
// backup or a sync client holds a file for a moment, is tried again after pauses of 50, 100,
// 200, 400 and 800 ms (1.55 s in all).

// New contents: `size` bytes (up to 4 GiB - 1) at `data` when it is not null, otherwise the
// `size` bytes of the open file `file` from position `offset` on. A read that fails or
// delivers less than asked is a failed source. `digest`: the SHA-256 the contents must have,
// or null. The source is read once, during prepareReplacement.
struct ReplaceSource {
    HANDLE file;
    DWORD offset;
    DWORD size;
    const BYTE* digest;
    const void* data;
};

// How far a replacement has got: called after every piece copied, with the replacement, whose
// `furthest` says how many of the new bytes have been copied at most. Returns 0 to stop the
// preparation there (ReplaceStopped).
struct Replacement;
struct ReplaceProgress {
    int (*advanced)(void* context, const Replacement* replacement);
    void* context;
};

enum ReplaceResult {
    ReplaceFailed = 0,        // the target cannot be written: it keeps its old bytes
    Replaced = 1,             // done (after prepareReplacement: ready to be committed)
    ReplaceSourceFailed = 2,  // the source could not be read whole
    ReplaceNotReleased = 3,   // the source's bytes do not have the digest
    ReplaceCannotCheck = 4,   // SHA-256 cannot be computed on this system
    ReplaceStopped = 5,       // the progress asked to stop
};

// Bytes kept from the preparation to the end: nowhere, under a second name beside the
// target, in memory, or in a temporary file.
enum KeptWhere { KeptNowhere = 0, KeptBeside, KeptInMemory, KeptInTemp };

struct KeptBytes {
    int where;  // a KeptWhere
    DWORD size;
    void* memory;
    HANDLE temp;
    char tempPath[MAX_PATH];  // "" when no temporary folder can be had
};

// Contents up to this size are kept in memory; larger ones in a temporary file.
const DWORD kKeptInMemory = 16u * 1024u * 1024u;

// One replacement, from prepareReplacement to endReplacement.
struct Replacement {
    char path[MAX_PATH];
    char staging[MAX_PATH];
    char kept[MAX_PATH];
    ReplaceSource source;
    ReplaceProgress progress;
    DWORD furthest;    // the most new bytes any copy of this replacement has copied
    int targetExists;  // the target was there at the probe
    ULONGLONG targetSize;  // its size, when its old bytes were read (0 when unknown)
    int staged;        // the staging file holds the new contents whole (and checked)
    int committed;     // the target holds the new contents
    KeptBytes fresh;   // written in place: the new contents, checked
    KeptBytes old;     // the target's old contents
};

// Steps 1 to 4. Replaced: the new contents are ready (and, with a digest, have it). Any
// other result leaves the target unchanged; the last error is that of the failing call.
// `path` must end in an ASCII byte; `progress` may be null. Keeps *source and *progress.
ReplaceResult prepareReplacement(Replacement* r, const char* path, const ReplaceSource* source,
                                 const ReplaceProgress* progress);

// Step 5, after prepareReplacement returned Replaced: Replaced when the target holds the new
// bytes; otherwise the target holds its old bytes, and the result is ReplaceFailed, or, where
// the staging file could not be read and the source read again failed, that source's fault.
ReplaceResult commitReplacement(Replacement* r);

// After a commit: puts the old file back. 1 when the target holds its old bytes again (or,
// having been new, no longer exists); 0 when they could not be put back.
int revertReplacement(Replacement* r);

// Removes every file the replacement made but the target, and releases its memory.
void endReplacement(Replacement* r);

// The whole ladder for contents in memory. Returns 1 when the target holds the new bytes; 0 on
// failure, with the target as it was and nothing left beside it, and the last error that of
// the failing call.
int replaceFileContents(const char* path, const void* data, DWORD size);

#endif
