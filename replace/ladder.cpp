// The ladder: preparing, committing, putting back and ending one replacement (replace.h).
#include "keeping_error.h"
#include "replacement.h"
#include "retry.h"

static void closeFile(HANDLE* file)
{
    if (isOpen(*file)) {
        HANDLE held = *file;
        keepingError([held] { CloseHandle(held); });
    }
    *file = NULL;
}

static int fail(ReplaceFailure* failed, ReplaceFailure failure)
{
    *failed = failure;
    return 0;
}

int recordProgress(void* context, DWORD bytes)
{
    Replacement* r = (Replacement*)context;
    if (bytes <= r->furthest)
        return 1;
    r->furthest = bytes;
    return r->progress.copied ? r->progress.copied(r->progress.context, bytes) : 1;
}

static PieceEnd sourceEnd(const Replacement* r)
{
    PieceEnd end = {r->source.data, r->source.file, r->source.offset};
    return end;
}

// A failure of the source itself (or a stop), as opposed to one of the target's side: the
// other rung would meet it again.
static int sourcesFault(ReplaceFailure failure)
{
    return failure != CannotWrite;
}

// --- Preparing ---------------------------------------------------------------------------------

// Opens the target as a plain overwrite would (write access, write sharing), but
// OPEN_EXISTING, which changes nothing, retried while something reads it for a moment. Sets
// targetExists and targetSize.
static int probeTarget(Replacement* r)
{
    return retriedWhileShared([r] {
        HANDLE probe = CreateFileA(r->path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        if (!isOpen(probe))
            return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
        r->targetExists = 1;
        DWORD high = 0;
        DWORD low = GetFileSize(probe, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
            high = 1;  // unknown: too large to keep in memory
        r->targetSize = ((ULONGLONG)high << 32) | low;
        closeFile(&probe);
        return 1;
    });
}

// A second handle of the staging file, for reading only, so that its digest is taken from
// the bytes read back while the copy goes on without waiting for the hash; null where there is
// no digest or it cannot be opened (the pieces are then hashed from memory).
static HANDLE openStagingToReadBack(const Replacement* r)
{
    if (!r->source.digest)
        return NULL;
    HANDLE file = CreateFileA(r->staging, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    return isOpen(file) ? file : NULL;
}

// Copies the new contents into the staging file, or makes them there from the delta and the
// target.
static int stageMade(Replacement* r, CopyFailure* failed)
{
    if (!r->source.delta) {
        PieceEnd from = sourceEnd(r);
        PieceEnd to = {NULL, r->stagingFile, 0, openStagingToReadBack(r)};
        ReplaceProgress progress = {recordProgress, r};
        return copyPieces(&from, &to, r->source.size, r->source.digest, &progress, failed);
    }
    HANDLE old = openTargetToRead(r, 0);
    if (!old) {
        failed->failure = SourceUnreadable;
        failed->memoryStillRead = 0;
        return 0;
    }
    PieceEnd from = {NULL, old, 0};
    int made = makeFromDelta(r, &from, r->stagingFile, openStagingToReadBack(r), failed);
    closeFile(&old);
    return made;
}

static void discardStaging(Replacement* r)
{
    closeFile(&r->stagingFile);
    removeName(r->staging);
}

// Copies the new contents into the staging file, checked and flushed, and holds it open
// against writers (with delete sharing, so that it can still be moved).
static int stageNewBytes(Replacement* r, CopyFailure* failed)
{
    r->stagingFile =
        CreateFileA(r->staging, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (!isOpen(r->stagingFile)) {
        r->stagingFile = NULL;
        failed->failure = CannotWrite;
        return 0;
    }
    if (stageMade(r, failed)) {
        if (FlushFileBuffers(r->stagingFile))
            return 1;
        failed->failure = CannotWrite;
    }
    discardStaging(r);
    return 0;
}

// Keeps the target's old bytes in the store: in memory, or in a temporary file.
static int storeOldBytes(Replacement* r)
{
    DWORD size = 0;
    HANDLE file = openTargetWhole(r, &size);
    if (!file)
        return 0;
    PieceEnd from = {NULL, file, 0};
    CopyFailure failed;
    int kept = keepBytes(&r->oldBytes, r->tempOld, &from, size, NULL, NULL, &failed);
    closeFile(&file);
    if (kept)
        r->old = OldStored;
    return kept;
}

// After the staging copy: the old file is kept by the cheapest means there is. Small files
// keep their bytes in memory; others a second name, which costs neither time nor room; where
// the file system has none, the old file will be renamed aside at the commit.
static void keepOldBeside(Replacement* r)
{
    if (!r->targetExists) {
        r->old = OldAbsent;
        return;
    }
    if (r->targetSize <= kKeptSmall && storeOldBytes(r))
        return;
    if (CreateHardLinkA(r->kept, r->path, NULL))
        r->old = OldLinked;
    else
        r->old = OldRenamed;
}

// Whether the volume of the folder `path` lies in lacks room for `needed` bytes; notes how much
// more it needs, and the folder (without its last backslash).
static int roomShortIn(Replacement* r, const char* path, ULONGLONG needed)
{
    char folder[MAX_PATH];
    int end = -1;
    for (int i = 0; path[i]; ++i) {
        if (IsDBCSLeadByte((BYTE)path[i]) && path[i + 1])
            ++i;
        else if (path[i] == '\\')
            end = i;
    }
    if (end < 0)
        return 0;
    for (int i = 0; i <= end; ++i)
        folder[i] = path[i];
    folder[end + 1] = 0;
    ULARGE_INTEGER room;
    BOOL asked = FALSE;
    keepingError([&] { asked = GetDiskFreeSpaceExA(folder, &room, NULL, NULL); });
    if (!asked)
        return 0;
    if (room.QuadPart >= needed)
        return 0;
    r->roomShort = needed - room.QuadPart;
    for (int i = 0; i < end; ++i)
        r->roomFolder[i] = folder[i];
    r->roomFolder[end] = 0;
    return 1;
}

// Whether the target's volume lacks room for the staging copy.
static int roomShortBeside(Replacement* r)
{
    return roomShortIn(r, r->path, r->source.size);
}

// Whether the temporary folder's volume lacks room for what a delta keeps there on the
// in-place rung: its old bytes, which last, and the new ones.
static int roomShortInTemp(Replacement* r)
{
    return r->source.delta &&
           roomShortIn(r, r->tempKept, (ULONGLONG)r->delta.oldSize + r->source.size);
}

// On the in-place rung, a delta reads the very file it replaces: the old bytes are kept first,
// in their lasting copy, and the new ones made from them into a temporary file (never in
// memory: with the decoder's window and the old bytes there, that would pass the update's
// memory).
static int prepareDeltaInPlace(Replacement* r, CopyFailure* failed)
{
    failed->memoryStillRead = 0;
    if (!keepOldLasting(r)) {
        failed->failure = CannotWrite;
        return 0;
    }
    HANDLE temp = INVALID_HANDLE_VALUE;
    if (r->tempNew[0])
        temp = CreateFileA(r->tempNew, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    else
        SetLastError(ERROR_PATH_NOT_FOUND);
    if (!isOpen(temp)) {
        failed->failure = CannotWrite;
        return 0;
    }
    r->fresh.temp = temp;
    r->fresh.size = r->source.size;
    PieceEnd old = keptSource(&r->oldBytes);
    if (!makeFromDelta(r, &old, temp, NULL, failed))
        return 0;
    r->fresh.where = KeptInTemp;
    return 1;
}

// Nothing can be added beside the target: it will be written in place from a checked copy of
// the new contents, kept now, and only with its old contents kept too.
static int prepareInPlace(Replacement* r, CopyFailure* failed)
{
    if (r->source.delta)
        return prepareDeltaInPlace(r, failed);
    if (!r->source.data) {
        PieceEnd from = sourceEnd(r);
        ReplaceProgress progress = {recordProgress, r};
        if (!keepBytes(&r->fresh, r->tempNew, &from, r->source.size, r->source.digest, &progress,
                       failed))
            return 0;
    }
    if (r->targetExists && !storeOldBytes(r)) {
        failed->failure = CannotWrite;
        return 0;
    }
    if (!r->targetExists)
        r->old = OldAbsent;
    return 1;
}

Replacement* newReplacement(const char* path, const ReplaceSource* source,
                            const ReplaceProgress* progress, ReplaceFailure* failed)
{
    Replacement* r = (Replacement*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(Replacement));
    if (!r) {
        if (isOpen(source->file))
            keepingError([source] { CloseHandle(source->file); });
        fail(failed, CannotWrite);
        return NULL;
    }
    r->source = *source;
    if (source->delta) {
        r->delta = *source->delta;
        r->source.delta = &r->delta;
    }
    if (progress)
        r->progress = *progress;
    r->stage = StageCreated;
    if (!nameReplacement(r, path))
        r->path[0] = 0;
    return r;
}

int checkReplacement(Replacement* r, ReplaceFailure* failed)
{
    if (r->stage != StageCreated || !r->path[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return fail(failed, CannotWrite);
    }
    if (r->checked)
        return 1;
    if (!probeTarget(r))
        return fail(failed, CannotWrite);
    if (!r->targetExists && restoreRenamedAside(r) && !probeTarget(r))
        return fail(failed, CannotWrite);
    if (r->source.delta) {
        DeltaTarget found = checkDeltaTarget(r);
        // Cut by a run killed while writing it in place, it may have its old bytes back.
        if (found == TargetIsOther && r->targetExists)
            found = restoreLastingOld(r);
        switch (found) {
        case TargetIsOld:
            break;
        case TargetOldSized:
            r->checkBeside = 1;
            break;
        case TargetIsNew:
            r->rung = RungNone;
            r->furthest = r->source.size;
            if (r->progress.copied)
                r->progress.copied(r->progress.context, r->furthest);
            break;
        case TargetIsOther:
            SetLastError(ERROR_FILE_INVALID);
            return fail(failed, NotTheOldFile);
        case TargetUnreadable:
            return fail(failed, CannotWrite);
        case TargetStopped:
            SetLastError(ERROR_CANCELLED);
            return fail(failed, Stopped);
        }
    }
    r->checked = 1;
    return 1;
}

int prepareReplacement(Replacement* r, ReplaceFailure* failed)
{
    if (!checkReplacement(r, failed))
        return 0;
    removeLeftovers(r);
    if (r->rung == RungNone) {
        r->stage = StagePrepared;
        return 1;
    }
    if (!startDeltaCheck(r, failed))
        return 0;
    CopyFailure staged;
    int stagedDone = stageNewBytes(r, &staged);
    if (!endDeltaCheck(r, stagedDone ? 0 : staged.failure, failed)) {
        discardStaging(r);
        return 0;
    }
    if (stagedDone) {
        keepOldBeside(r);
        r->rung = RungStaged;
        r->stage = StagePrepared;
        return 1;
    }
    if (sourcesFault(staged.failure))
        return fail(failed, staged.failure);
    int noRoom = roomShortBeside(r);
    CopyFailure inPlace;
    if (prepareInPlace(r, &inPlace)) {
        r->rung = RungInPlace;
        r->stage = StagePrepared;
        return 1;
    }
    releaseKept(&r->fresh);
    releaseKept(&r->oldBytes);
    removeLastingOld(r);
    if (sourcesFault(inPlace.failure))
        return fail(failed, inPlace.failure);
    if (noRoom || roomShortInTemp(r)) {
        SetLastError(ERROR_DISK_FULL);
        return fail(failed, NoRoom);
    }
    return fail(failed, CannotWrite);
}

// --- Committing -----------------------------------------------------------------------------

// Keeps the old contents past a put-back that failed: they last under the kept name beside the
// target or, where nothing can be written there, in the temporary folder.
static void strand(Replacement* r)
{
    r->stage = StageStranded;
    if (r->old != OldStored)
        return;
    // A delta's old bytes that last already, where the next run looks for them.
    if (r->oldLasts) {
        r->lasting = r->tempKept;
        return;
    }
    keepingError([r] {
        // A new file: never one that may still be a second name of the target.
        if (!r->staleLink && writeKeptBytes(&r->oldBytes, r->kept, CREATE_NEW, 0))
            r->lasting = r->kept;
        else if (r->tempKept[0] && writeKeptBytes(&r->oldBytes, r->tempKept, CREATE_ALWAYS, 0))
            r->lasting = r->tempKept;
    });
}

// Writes `size` bytes of `from` over the target in place, as a plain overwrite does. *opened
// tells whether the target was opened, and so emptied.
static int writeInPlace(const Replacement* r, const PieceEnd* from, DWORD size, int* opened)
{
    HANDLE file = CreateFileA(r->path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    *opened = isOpen(file);
    if (!*opened)
        return 0;
    PieceEnd to = {NULL, file, 0};
    CopyFailure failed;
    int written = copyPieces(from, &to, size, NULL, NULL, &failed) && FlushFileBuffers(file);
    closeFile(&file);
    return written;
}

// Puts the old contents back over a target that was written in place (or deletes a target that
// did not exist).
static int putBackInPlace(Replacement* r)
{
    if (!r->targetExists)
        return retriedWhileHeld([r] { return DeleteFileA(r->path); });
    return writeKeptBytes(&r->oldBytes, r->path, CREATE_ALWAYS, FILE_SHARE_WRITE);
}

// The new contents written in place from `from`; where that fails once the target was opened,
// the old ones are written back.
static int commitInPlace(Replacement* r, const PieceEnd* from, ReplaceFailure* failed)
{
    int opened;
    if (writeInPlace(r, from, r->source.size, &opened)) {
        r->writtenInPlace = 1;
        r->stage = StageCommitted;
        return 1;
    }
    if (!opened)
        return fail(failed, CannotWrite);
    int back = 0;
    keepingError([r, &back] { back = putBackInPlace(r); });
    if (back)
        return fail(failed, CannotWrite);
    keepingError([r] { strand(r); });
    return fail(failed, NotPutBack);
}

// The move stays refused (or there is none): the staging file is written in place through the
// handle held since its check. The old file's second name would share those bytes, so its
// bytes are kept apart first, and a delta's in their lasting copy, whatever kept them; where
// they cannot be, nothing changes.
static int commitStagedInPlace(Replacement* r, ReplaceFailure* failed)
{
    int linked = r->old == OldLinked;
    if (r->source.delta) {
        if (!keepOldLasting(r))
            return fail(failed, CannotWrite);
    } else if (linked || r->old == OldRenamed) {
        if (!storeOldBytes(r))
            return fail(failed, CannotWrite);
    }
    // Refused while the file is held open without delete sharing (the game): tried again at
    // the end.
    if (linked)
        r->staleLink = !removeName(r->kept);
    PieceEnd from = {NULL, r->stagingFile, 0};
    return commitInPlace(r, &from, failed);
}

// No second names: the old file is renamed aside to the kept name, and the staging file moved
// in under the target's. 1 when done; 0 with the target as it was (the old file back under its
// name), or stranded (the target's name empty, the old file under the kept name).
static int commitRenamingAside(Replacement* r, ReplaceFailure* failed)
{
    if (!retriedWhileHeld([r] { return MoveFileExA(r->path, r->kept, MOVEFILE_WRITE_THROUGH); }))
        return 0;
    if (moveOver(r->staging, r->path))
        return 1;
    int back = 0;
    keepingError([r, &back] { back = moveOver(r->kept, r->path); });
    if (back)
        return 0;
    strand(r);
    return fail(failed, NotPutBack);
}

int commitReplacement(Replacement* r, ReplaceFailure* failed)
{
    if (r->stage != StagePrepared) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return fail(failed, CannotWrite);
    }
    if (r->rung == RungNone) {
        r->stage = StageCommitted;
        return 1;
    }
    if (r->rung == RungInPlace) {
        PieceEnd from = r->source.data ? sourceEnd(r) : keptSource(&r->fresh);
        return commitInPlace(r, &from, failed);
    }
    int moved;
    if (r->old == OldRenamed) {
        *failed = CannotWrite;
        moved = commitRenamingAside(r, failed);
        if (!moved && *failed == NotPutBack)
            return 0;
    } else {
        moved = moveOver(r->staging, r->path);
    }
    if (moved) {
        closeFile(&r->stagingFile);
        r->stage = StageCommitted;
        return 1;
    }
    return commitStagedInPlace(r, failed);
}

// --- Putting back and ending ------------------------------------------------------------------

// Puts stored old bytes back over a target that was replaced by a move, in one step too: they
// are written into a new file beside it (the staging name, free again) and moved over it.
static int putBackBeside(Replacement* r)
{
    if (!writeKeptBytes(&r->oldBytes, r->staging, CREATE_ALWAYS, 0))
        return 0;
    if (moveOver(r->staging, r->path))
        return 1;
    // The copy beside the target is whole: it is the one that lasts.
    keepingError([r] {
        if (MoveFileExA(r->staging, r->kept, MOVEFILE_WRITE_THROUGH))
            r->lasting = r->kept;
        else
            r->lasting = r->staging;
    });
    r->stage = StageStranded;
    return 0;
}

int revertReplacement(Replacement* r)
{
    if (r->stage != StageCommitted)
        return r->stage != StageStranded;
    int back;
    if (r->rung == RungNone)
        back = 1;  // it held the new contents before the update
    else if (!r->targetExists)
        back = retriedWhileHeld([r] { return DeleteFileA(r->path); });
    else if (r->writtenInPlace)
        back = putBackInPlace(r);
    else if (r->old == OldLinked || r->old == OldRenamed)
        back = moveOver(r->kept, r->path);
    else
        back = putBackBeside(r);
    if (back) {
        r->stage = StageReverted;
        return 1;
    }
    if (r->stage != StageStranded)
        keepingError([r] { strand(r); });
    return 0;
}

DWORD replacementCopied(const Replacement* r)
{
    return r->furthest;
}

ULONGLONG replacementRoomShort(const Replacement* r)
{
    return r->roomShort;
}

const char* replacementRoomFolder(const Replacement* r)
{
    return r->roomFolder;
}

void endReplacement(Replacement* r, int updateCompleted)
{
    if (!r)
        return;
    keepingError([r, updateCompleted] {
        ReplaceFailure unheard;
        endDeltaCheck(r, Stopped, &unheard);
        closeFile(&r->stagingFile);
        if (r->path[0] && r->lasting != r->staging)
            removeName(r->staging);
        // The old file is released once its target holds it again, or the update is complete.
        int oldNeeded =
            r->stage == StageStranded || (r->stage == StageCommitted && !updateCompleted);
        if ((!oldNeeded && (r->old == OldLinked || r->old == OldRenamed)) || r->staleLink)
            removeName(r->kept);
        if (oldNeeded && r->stage == StageCommitted)
            strand(r);
        releaseKept(&r->fresh);
        releaseKept(&r->oldBytes);
        // Old bytes that last go once no target needs them: this run's where its target was
        // not replaced, and any a killed or unfinished run left once the update is complete.
        if (r->lasting != r->tempKept) {
            if (updateCompleted)
                removeName(r->tempKept);
            else
                removeLastingOld(r);
        }
        closeFile(&r->source.file);
        GlobalFree(GlobalHandle(r));
    });
}

int replaceFileContents(const char* path, const void* data, DWORD size)
{
    // A request for 0 bytes still needs an address that is not null to mean "in memory".
    static const char nothing = 0;
    ReplaceSource source = {NULL, 0, size, NULL, size ? data : &nothing, NULL};
    ReplaceFailure failed;
    Replacement* r = newReplacement(path, &source, NULL, &failed);
    if (!r)
        return 0;
    int replaced = prepareReplacement(r, &failed) && commitReplacement(r, &failed);
    endReplacement(r, replaced);
    return replaced;
}
