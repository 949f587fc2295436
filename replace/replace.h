// The replacement engine: every game file and Install.ini is replaced through it. Its callers
// include this header alone; what a replacement holds is the engine's own.
//
// What it guarantees, for an update of several files each replaced by one Replacement, whose
// caller prepares every file, then commits each, puts back those committed when one fails, and
// ends every one (install/apply_payload.cpp):
// - Nothing changes before every file is ready (but a delta's target cut by a killed run, which
//   first gets its old bytes back): the new contents are copied beside the target (or, where
//   nothing can be added beside it, kept in memory or a temporary file) and, where a digest is
//   given, checked. Only those checked bytes ever reach the target: the copy beside
//   it is held open against writers from its check until it is moved or written.
// - No target is replaced unless its old contents are kept: under a second name beside it, by
//   renaming it aside (where the file system has no second names), in memory or in a temporary
//   file. Where they can be kept nowhere, the preparation fails and nothing changes. A target
//   made by a delta is written in place only once its old bytes are in a lasting copy in the
//   temporary folder, flushed: where none can be made, its preparation fails (NoRoom where that
//   folder's volume lacks room), or its commit (CannotWrite), with nothing changed.
// - A target replaced by a move is whole, old or new, at every moment, also when the process is
//   killed; it is put back in one step too (the kept name moved over it, or the kept bytes
//   written into a new file beside it and moved). Only a target that was itself written in
//   place (no move on the system, or a move refused past its tries) is written back in place.
// - An old file is released only once it is no longer needed: when its target holds it again,
//   or when the whole update has completed. A put-back that is refused (the game was started
//   meanwhile) keeps it, beside the target under the kept name (or, where nothing can be
//   written there, and for a delta's lasting copy, in the temporary folder), and the failure
//   is NotPutBack.
// - Temporary copies are deleted by the system at their last close: a kill leaves none but a
//   delta's lasting copy. What a killed run leaves is beside the targets (the names below),
//   each target whole or, for one written in place, about to be rewritten (made by a delta,
//   from its lasting copy); the next run's check writes a delta's lasting copy back over a
//   target that is neither its old nor its new file, where the copy is exactly the delta's
//   old file, its preparation puts a target that was renamed aside back under its name and
//   removes the rest, and old bytes that last in the temporary folder go once a target holds
//   them again or the update has completed.
// - The memory the hashing thread reads is never released while it may still read it.
//
// Names beside a target `path` (its last byte replaced): the staging file "~" ("#" where the
// name ends in "~") and the kept name "!" ("$" where it ends in "!"). In the temporary folder
// (GetTempPathA): "QXUPDATE-new-<name>" and "QXUPDATE-old-<name>", deleted at their close, and
// "QXUPDATE-kept-<name>", old bytes that last: a delta's lasting copy, and those that lasted a
// refused put-back where nothing could be written beside the target.
//
// Retries: every open, move and removal goes through one rule (retry.h): refused for a moment
// by a file held open, it is tried again for up to 1.55 s.
#ifndef REPLACE_REPLACE_H
#define REPLACE_REPLACE_H

#include "platform.h"
#include "replace_failure.h"

// The size of a SHA-256 digest.
enum { kDigestSize = 32 };

// New contents made from the target's old ones by a VCDIFF delta (delta/delta_decoder.h): the
// delta's `size` bytes lie in the source's file from its offset on. The delta applies to one
// old file only, the one of `oldSize` bytes with the SHA-256 `oldDigest`.
struct ReplaceDelta {
    DWORD size;
    BYTE oldDigest[kDigestSize];
    DWORD oldSize;
};

// New contents: `size` bytes (up to 4 GiB - 1) at `data` when it is not null (the caller's,
// unchanged until endReplacement), otherwise the `size` bytes of the open file `file` from
// position `offset` on, which the replacement takes over and closes at its end. A read that
// fails or delivers less than asked is a failed source. `digest`: the SHA-256 the contents must
// have, or null. The source is read once, during prepareReplacement.
//
// With `delta` (copied; `data` null, `digest` required): `size` and `digest` are those of the
// new contents, which the delta makes from the target. Before anything changes the target is
// checked: the delta's old file is made into the new one; a target that already has the new
// contents needs nothing (it counts as copied, and the commit and the put-back leave it); any
// other target (or none) is refused with NotTheOldFile, unless a killed run left the delta's
// old file in its lasting copy (above), which is then written back over it first and used
// like a target found old. A target of the old file's size (and not the new one's) is read
// and hashed on the hashing thread while the new contents are made, its verdict taken before
// the preparation ends; any other is read whole first. The new contents are decoded into the
// staging file, or on the in-place rung from the old bytes kept in the lasting copy into a
// temporary file, hashed as they are made. A delta that cannot be decoded is NotReleased (a failed
// read of it SourceUnreadable).
struct ReplaceSource {
    HANDLE file;
    DWORD offset;
    DWORD size;
    const BYTE* digest;
    const void* data;
    const ReplaceDelta* delta;
};

// How far a copy has got: called after every piece with the bytes copied so far; returns 0
// to stop the copy there. The one way the engine tells of its progress: a replacement's
// caller is told the most new bytes any of its copies has reached, whenever that grows (a
// copy that starts over, as when the new contents go in place after a failed copy beside the
// target, tells nothing until it passes that), and returning 0 stops the preparation
// (Stopped). While the installed file a delta applies to is read for its check, nothing new
// is made: the call then repeats the bytes reached so far, so that a stop is still heard.
struct ReplaceProgress {
    int (*copied)(void* context, DWORD bytes);
    void* context;
};

struct Replacement;

// A replacement of the file at `path` (which must end in an ASCII byte) with *source, taken
// over whatever happens. Null with CannotWrite when no memory can be had for it (the source's
// file is then closed). `progress` may be null.
Replacement* newReplacement(const char* path, const ReplaceSource* source,
                            const ReplaceProgress* progress, ReplaceFailure* failed);

// For a delta: checks the target against the delta's old file (above), changing nothing but a
// target cut by a killed run, which gets its old bytes back; for other contents does nothing
// more than find the target. prepareReplacement does it where it was not done, so an update
// calls it first for every file made by a delta, to refuse a game of other files before any
// file is prepared; a target of the old file's size is only found here, and its bytes checked
// while it is prepared. 1 when the target can be updated; 0 with *failed (NotTheOldFile, or
// CannotWrite where the target cannot be read, or its old bytes not written back whole).
int checkReplacement(Replacement* r, ReplaceFailure* failed);

// Makes the new contents ready and keeps the old ones. 1 when ready; 0 with *failed
// otherwise, the target unchanged and the last error that of the failing call. NoRoom: the
// target's volume has no room for a copy beside it, or, for a delta written in place, the
// temporary folder's volume none for its copies there (replacementRoomShort says how much
// more is needed).
int prepareReplacement(Replacement* r, ReplaceFailure* failed);

// After a preparation that succeeded: puts the new contents in place. 1 when the target holds
// them; 0 with *failed otherwise: CannotWrite or a source's fault with the target as it was,
// or NotPutBack where it had to be written in place, that write failed and its old contents
// could not be written back (they are kept, as above).
int commitReplacement(Replacement* r, ReplaceFailure* failed);

// After a commit that succeeded: puts the old contents back. 1 when the target holds them again
// (or, having not existed, is gone); 0 when the put-back was refused, the target holding the new
// contents whole and the old ones kept (NotPutBack).
int revertReplacement(Replacement* r);

// Ends the replacement, whatever happened: closes its source and the copy beside the target,
// removes what it made that is no longer needed, releases its memory and the record.
// `updateCompleted`: every file of the update holds its new contents, so old contents are no
// longer needed; otherwise those of a target that was not put back stay kept.
void endReplacement(Replacement* r, int updateCompleted);

// How many of the new bytes the preparation has copied so far, at most.
DWORD replacementCopied(const Replacement* r);

// After NoRoom: how many more bytes the volume that lacks them needs free, and a folder on it
// (the target's, or, for a delta written in place, the temporary folder).
ULONGLONG replacementRoomShort(const Replacement* r);
const char* replacementRoomFolder(const Replacement* r);

// The whole ladder for one file whose contents are in memory. 1 when the target holds them;
// 0 with the target as it was and nothing left beside it, and the last error that of the
// failing call.
int replaceFileContents(const char* path, const void* data, DWORD size);

#endif
