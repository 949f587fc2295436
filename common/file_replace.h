// Replacing a game file's (or Install.ini's) contents: never left empty or cut where that can
// be avoided, never refused where a plain overwrite would succeed, and, where a digest is
// given, never given other bytes than those that have it.
#ifndef COMMON_FILE_REPLACE_H
#define COMMON_FILE_REPLACE_H

#include "platform.h"

// Puts new contents in place of the file at `path`, climbing this ladder:
//
// 1. Probe. The target is opened as a plain overwrite would open it (write access, write
//    sharing), but OPEN_EXISTING, which changes nothing. A target that this refuses (held by
//    the game without write sharing, read-only, a folder, in a missing folder) fails here,
//    before anything is written. A target that does not exist yet passes. A probe refused
//    with ERROR_SHARING_VIOLATION is tried again after the pauses of 3: a virus scanner, a
//    backup or a sync client that merely reads the target holds it for a moment.
// 2. Staged. The contents go to a staging file beside the target, `path` with its last byte
//    replaced by '~' (by '#' when it is '~'), so it fits wherever `path` fits. They are copied
//    in pieces of REPLACE_PIECE_SIZE bytes, so the memory needed does not grow with their
//    size; a piece small enough to stay in the processor's cache between its hashing and its
//    write. The staging file is written whole (a short write is a failed write), flushed to
//    the device, closed, and moved over the target in one step (MoveFileExA,
//    MOVEFILE_REPLACE_EXISTING | WRITE_THROUGH): the target holds its old bytes or the new
//    ones whole at every moment, also if the process is killed. With a digest, every piece is
//    hashed as it is written, and the staging file is moved only when the digest of what went
//    into it is the one given.
// 3. Retries. A move refused with ERROR_SHARING_VIOLATION or ERROR_ACCESS_DENIED, as when a
//    scanner or an indexer holds the fresh file or the target for a moment, is tried again
//    after pauses of 50, 100, 200, 400 and 800 ms (1.55 s in all). The staging file stays
//    complete between the tries. Its removal, when the staged way fails, is retried the same
//    way.
// 4. In place. When any step of 2 and 3 fails for the target's sake (the staging file cannot
//    be created, written whole or flushed; the move stays refused or is not implemented), the
//    staging file is deleted and the target is written as a plain overwrite writes it:
//    CREATE_ALWAYS, write sharing only, the contents, a flush. That needs neither room for a
//    second copy nor the right to create or delete files in the target's folder. The new
//    contents are read whole into memory (and checked against the digest) before the target
//    is opened, so that a source that fails never cuts the target. Where they cannot be had
//    whole (no block of their size in this process), they are copied in pieces from the
//    source; with a digest, the source is hashed whole first, and the pieces again as they
//    are written, from the same open source, which no other program may write meanwhile.
// 5. Restore. Before writing in place, the target's old bytes are read into memory. When the
//    in-place write fails, comes up short or is not what was checked, they are written back
//    the same way (a target that did not exist is deleted again) before failure is returned.
//    When they cannot be kept (unreadable, no memory for them), the target is written in
//    place only when its volume has room for the new bytes (GetDiskFreeSpaceExA: the space
//    free to this user plus the target's old size at least the new size); otherwise it fails
//    before the target is opened. What stays open then: an in-place write that fails for
//    another reason than room (a device error), with the old bytes not kept, leaves the
//    target cut.
//
// A source that cannot be read whole, or whose bytes do not have the digest, ends the ladder
// at once: the target keeps its old bytes (when that shows during the in-place write, step 5
// puts them back) and the staging file is deleted.

// How far a replacement has got: called after every piece written to the staging file or to
// the target, with the count of new bytes written so far by that attempt. A rung that starts
// the copy again (in place after a failed staging copy) counts from 0 again.
struct ReplaceProgress {
    void (*written)(void* context, DWORD bytes);
    void* context;
};

// New contents: the `size` bytes (up to 4 GiB - 1) of the open file `file` from position
// `offset` on. Each attempt moves `file` to `offset` first. A read that fails or delivers
// less than asked is a failed source. `digest`: the SHA-256 the contents must have, or null.
struct ReplaceSource {
    HANDLE file;
    DWORD offset;
    DWORD size;
    const BYTE* digest;
};

enum ReplaceResult {
    ReplaceFailed = 0,        // the target cannot be written: it keeps its old bytes
    Replaced = 1,             // done (after prepareReplacement: ready to be finished)
    ReplaceSourceFailed = 2,  // the source could not be read whole
    ReplaceNotReleased = 3,   // the source's bytes do not have the digest
    ReplaceCannotCheck = 4,   // SHA-256 cannot be computed on this system
};

// One replacement under way, between prepareReplacement and finishReplacement.
struct Replacement {
    char path[MAX_PATH];
    char staging[MAX_PATH];
    int targetExists;
    int staged;  // the staging file holds the new contents whole (and checked)
};

// Steps 1 and 2: probes the target and copies the contents into the staging file. Replaced:
// either the staging file is ready (r->staged) or the target is to be written in place, and,
// with a digest, the contents have it. Any other result leaves no staging file and the target
// unchanged; the last error is that of the failing call. `path` must end in an ASCII byte;
// `progress` may be null.
ReplaceResult prepareReplacement(Replacement* r, const char* path, const ReplaceSource* source,
                                 const ReplaceProgress* progress);

// Steps 3 to 5, after prepareReplacement returned Replaced: moves the staging file over the
// target, or writes the target in place from `source`, which must be the same contents (read
// and checked anew). Replaced when the target holds the new bytes; otherwise no staging file
// is left and the target holds its old bytes (see step 5).
ReplaceResult finishReplacement(Replacement* r, const ReplaceSource* source,
                                const ReplaceProgress* progress);

// Deletes the staging file of a prepared replacement that is not to be finished.
void abandonReplacement(Replacement* r);

// The whole ladder for contents in memory. Returns 1 when the target holds the new bytes; 0 on
// failure, with no staging file left, and the last error that of the failing call.
int replaceFileContents(const char* path, const void* data, DWORD size);

#define REPLACE_PIECE_SIZE (1024u * 1024u)

#endif
