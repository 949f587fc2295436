#include "file_replace.h"

#include "keeping_error.h"

// The pauses before each new try, 1.55 s in all.
static const DWORD kPauses[] = {50, 100, 200, 400, 800};
static const size_t kTries = sizeof kPauses / sizeof kPauses[0];

static int isOpen(HANDLE file)
{
    return file != NULL && file != INVALID_HANDLE_VALUE;
}

// Runs attempt() until it succeeds, or fails for another reason than a file held for a moment
// (ERROR_SHARING_VIOLATION, and ERROR_ACCESS_DENIED when `deniedToo`), or the pauses are used
// up. Keeps the last error of the last attempt.
template <typename Attempt>
static int retried(int deniedToo, Attempt attempt)
{
    for (size_t pause = 0;; ++pause) {
        if (attempt())
            return 1;
        DWORD error = GetLastError();
        int passing =
            error == ERROR_SHARING_VIOLATION || (deniedToo && error == ERROR_ACCESS_DENIED);
        if (!passing || pause == kTries)
            return 0;
        Sleep(kPauses[pause]);
        SetLastError(error);
    }
}

static int moveOver(const char* from, const char* to)
{
    return retried(1, [from, to] {
        return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    });
}

// Removes a file the replacement made (or an earlier run left); a missing one is no failure.
static void removeFile(const char* path)
{
    if (path[0])
        keepingError([path] { retried(1, [path] { return DeleteFileA(path); }); });
}

static void releaseBlock(void* block)
{
    if (block)
        keepingError([block] { GlobalFree(GlobalHandle(block)); });
}

static void closeFile(HANDLE file)
{
    if (isOpen(file))
        keepingError([file] { CloseHandle(file); });
}

static ReplaceResult resultOf(CopyOutcome outcome)
{
    switch (outcome) {
    case Copied: return Replaced;
    case SourceFailed: return ReplaceSourceFailed;
    case NotReleased: return ReplaceNotReleased;
    case CannotCheck: return ReplaceCannotCheck;
    case CopyStopped: return ReplaceStopped;
    default: return ReplaceFailed;
    }
}

static int notTheTargetsFault(CopyOutcome outcome)
{
    return outcome == SourceFailed || outcome == NotReleased || outcome == CannotCheck ||
           outcome == CopyStopped;
}

// --- Names -------------------------------------------------------------------------------------

// `path` with its last byte replaced by `mark`, or by `other` when it is `mark` already.
static void nameBeside(char* name, const char* path, int length, char mark, char other)
{
    for (int i = 0; i <= length; ++i)
        name[i] = path[i];
    name[length - 1] = name[length - 1] == mark ? other : mark;
}

// "<temp>QXUPDATE-<role>-<file name of path>", or "" when it cannot be had.
static void tempName(char* name, const char* folder, const char* role, const char* path)
{
    name[0] = 0;
    if (!folder[0])
        return;
    const char* file = path;
    for (const char* p = path; *p; ++p) {
        if (IsDBCSLeadByte((BYTE)*p) && p[1])
            ++p;
        else if (*p == '\\')
            file = p + 1;
    }
    const char* parts[] = {folder, "QXUPDATE-", role, "-", file};
    int at = 0;
    for (const char* part : parts)
        for (const char* p = part; *p; ++p) {
            if (at == MAX_PATH - 1) {
                name[0] = 0;
                return;
            }
            name[at++] = *p;
        }
    name[at] = 0;
}

static int prepareNames(Replacement* r, const char* path)
{
    int length = lstrlenA(path);
    if (length == 0 || length >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (int i = 0; i <= length; ++i)
        r->path[i] = path[i];
    nameBeside(r->staging, path, length, '~', '#');
    nameBeside(r->kept, path, length, '!', '$');
    char folder[MAX_PATH];
    DWORD folderLength = GetTempPathA(MAX_PATH, folder);
    if (folderLength == 0 || folderLength >= MAX_PATH)
        folder[0] = 0;
    tempName(r->fresh.tempPath, folder, "new", path);
    tempName(r->old.tempPath, folder, "old", path);
    return 1;
}

// --- Copies --------------------------------------------------------------------------------------

static int recordProgress(void* context, DWORD bytes)
{
    Replacement* r = (Replacement*)context;
    if (bytes <= r->furthest)
        return 1;
    r->furthest = bytes;
    return r->progress.advanced ? r->progress.advanced(r->progress.context, r) : 1;
}

static PieceEnd sourceEnd(const Replacement* r)
{
    PieceEnd end = {r->source.data, r->source.file, r->source.offset};
    return end;
}

static PieceEnd keptEnd(const KeptBytes* kept)
{
    PieceEnd end = {kept->memory, kept->temp, 0};
    return end;
}

// Creates or empties the file at `path` and copies `size` bytes from `from` into it, flushed.
// *opened tells whether the file was opened (and so emptied or created).
static CopyOutcome copyIntoFile(const char* path, DWORD share, DWORD flags, const PieceEnd* from,
                                DWORD size, const BYTE* digest, const PieceProgress* progress,
                                int* opened)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, share, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | flags, NULL);
    *opened = isOpen(file);
    if (!*opened)
        return WriteFailed;
    PieceEnd to = {NULL, file, 0};
    CopyOutcome outcome = copyPieces(from, &to, size, digest, progress);
    if (outcome == Copied && !FlushFileBuffers(file))
        outcome = WriteFailed;
    closeFile(file);
    return outcome;
}

static void releaseKept(KeptBytes* kept)
{
    releaseBlock(kept->memory);
    kept->memory = NULL;
    if (kept->temp) {
        closeFile(kept->temp);
        kept->temp = NULL;
        removeFile(kept->tempPath);
    }
    kept->where = KeptNowhere;
}

// Keeps `size` bytes of `from` in *kept: in memory when they are few enough and a block can be
// had, otherwise in its temporary file. Copied, or the copy's failure (a source fault, or
// WriteFailed where they can be kept nowhere).
static CopyOutcome keepBytes(KeptBytes* kept, const PieceEnd* from, DWORD size,
                             const BYTE* digest, const PieceProgress* progress)
{
    kept->size = size;
    PieceEnd to = {NULL, NULL, 0};
    int where = KeptInMemory;
    if (size <= kKeptInMemory)
        kept->memory = GlobalAlloc(GMEM_FIXED, size);
    if (kept->memory) {
        to.data = kept->memory;
    } else if (!kept->tempPath[0]) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return WriteFailed;
    } else {
        HANDLE temp = CreateFileA(kept->tempPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (!isOpen(temp))
            return WriteFailed;
        kept->temp = to.file = temp;
        where = KeptInTemp;
    }
    CopyOutcome outcome = copyPieces(from, &to, size, digest, progress);
    if (outcome == Copied)
        kept->where = where;
    else
        keepingError([kept] { releaseKept(kept); });
    return outcome;
}

// The target's old bytes, kept as in step 4; KeptNowhere when they cannot be.
static void keepOldBytes(Replacement* r)
{
    HANDLE file = CreateFileA(r->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!isOpen(file))
        return;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    if (!(low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)) {
        r->targetSize = ((ULONGLONG)high << 32) | low;
        PieceEnd from = {NULL, file, 0};
        if (high == 0)
            keepBytes(&r->old, &from, low, NULL, NULL);
    }
    closeFile(file);
}

// Whether the volume of `path` has room to write `newSize` bytes over the `oldSize` bytes the
// file holds. Asked of the folder that holds it: the path up to its last backslash, a second
// byte of a double-byte character being no backslash.
static int roomInPlace(const char* path, ULONGLONG oldSize, DWORD newSize)
{
    char folder[MAX_PATH];
    int end = -1;
    for (int i = 0; path[i] && i < MAX_PATH - 1; ++i) {
        if (IsDBCSLeadByte((BYTE)path[i]) && path[i + 1])
            ++i;
        else if (path[i] == '\\')
            end = i;
    }
    if (end < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (int i = 0; i <= end; ++i)
        folder[i] = path[i];
    folder[end + 1] = 0;
    ULARGE_INTEGER room;
    if (!GetDiskFreeSpaceExA(folder, &room, NULL, NULL))
        return 0;
    if (room.QuadPart + oldSize < newSize) {
        SetLastError(ERROR_DISK_FULL);
        return 0;
    }
    return 1;
}

// Where the old bytes can be kept nowhere, the target may still be written in place, but
// only with room for the new bytes.
static int mayWriteInPlace(Replacement* r)
{
    if (!r->targetExists || r->old.where != KeptNowhere)
        return 1;
    return roomInPlace(r->path, r->targetSize, r->source.size);
}

// --- Preparing -----------------------------------------------------------------------------------

static void removeLeftovers(Replacement* r)
{
    removeFile(r->staging);
    removeFile(r->kept);
    removeFile(r->fresh.tempPath);
    removeFile(r->old.tempPath);
}

// Step 1, retried while something reads the target for a moment. Sets targetExists.
static int probeTarget(Replacement* r)
{
    return retried(0, [r] {
        HANDLE probe = CreateFileA(r->path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        r->targetExists = isOpen(probe);
        if (r->targetExists) {
            closeFile(probe);
            return 1;
        }
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
    });
}

static ReplaceResult prepareStaged(Replacement* r, CopyOutcome* outcome)
{
    PieceEnd from = sourceEnd(r);
    PieceProgress progress = {recordProgress, r};
    int opened;
    *outcome = copyIntoFile(r->staging, 0, FILE_FLAG_SEQUENTIAL_SCAN, &from, r->source.size,
                            r->source.digest, &progress, &opened);
    if (*outcome != Copied) {
        if (opened)
            removeFile(r->staging);
        return resultOf(*outcome);
    }
    r->staged = 1;
    if (r->targetExists) {
        if (CreateHardLinkA(r->kept, r->path, NULL))
            r->old.where = KeptBeside;
        else
            keepOldBytes(r);
    }
    return Replaced;
}

static ReplaceResult prepareInPlace(Replacement* r)
{
    if (!r->source.data) {
        PieceEnd from = sourceEnd(r);
        PieceProgress progress = {recordProgress, r};
        CopyOutcome outcome =
            keepBytes(&r->fresh, &from, r->source.size, r->source.digest, &progress);
        if (outcome != Copied)
            return resultOf(outcome);
    }
    if (r->targetExists)
        keepOldBytes(r);
    return mayWriteInPlace(r) ? Replaced : ReplaceFailed;
}

ReplaceResult prepareReplacement(Replacement* r, const char* path, const ReplaceSource* source,
                                 const ReplaceProgress* progress)
{
    Replacement empty = {};
    *r = empty;
    r->source = *source;
    if (progress)
        r->progress = *progress;
    if (!prepareNames(r, path))
        return ReplaceFailed;
    removeLeftovers(r);
    if (!probeTarget(r))
        return ReplaceFailed;
    CopyOutcome staged;
    ReplaceResult result = prepareStaged(r, &staged);
    if (result == Replaced || notTheTargetsFault(staged))
        return result;
    // The staging file is out of the question (no room, no right to add files): the target
    // will be written in place, from a copy made and checked now.
    return prepareInPlace(r);
}

// --- Committing and reverting ----------------------------------------------------------------

// Writes `size` bytes of `from` over the target in place, as a plain overwrite does.
static CopyOutcome writeInPlace(const Replacement* r, const PieceEnd* from, DWORD size,
                                int* opened)
{
    return copyIntoFile(r->path, FILE_SHARE_WRITE, 0, from, size, NULL, NULL, opened);
}

// Puts the old bytes back after a write in place that opened the target.
static int restoreInPlace(Replacement* r)
{
    if (!r->targetExists)
        return retried(1, [r] { return DeleteFileA(r->path); });
    if (r->old.where != KeptInMemory && r->old.where != KeptInTemp)
        return 0;
    PieceEnd from = keptEnd(&r->old);
    int opened;
    return writeInPlace(r, &from, r->old.size, &opened) == Copied;
}

// The new bytes written in place from `from`; on failure the old ones are put back.
static ReplaceResult commitInPlace(Replacement* r, const PieceEnd* from)
{
    int opened;
    CopyOutcome outcome = writeInPlace(r, from, r->source.size, &opened);
    if (outcome == Copied) {
        r->committed = 1;
        return Replaced;
    }
    if (opened)
        keepingError([r] { restoreInPlace(r); });
    return ReplaceFailed;
}

// The move stayed refused: the staging file is written in place. The old file's second name
// would share those bytes, so its bytes are kept apart first. Where the staging file cannot be
// read (a scanner holds it), the new bytes are copied from the source again and checked, as
// for step 4, and written from that copy.
static ReplaceResult commitStagedInPlace(Replacement* r)
{
    if (r->old.where == KeptBeside) {
        r->old.where = KeptNowhere;
        keepOldBytes(r);
        removeFile(r->kept);
    }
    if (!mayWriteInPlace(r))
        return ReplaceFailed;
    HANDLE staging = CreateFileA(r->staging, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (isOpen(staging)) {
        PieceEnd from = {NULL, staging, 0};
        ReplaceResult result = commitInPlace(r, &from);
        closeFile(staging);
        return result;
    }
    if (!r->source.data) {
        PieceEnd from = sourceEnd(r);
        CopyOutcome outcome = keepBytes(&r->fresh, &from, r->source.size, r->source.digest, NULL);
        if (outcome != Copied)
            return notTheTargetsFault(outcome) ? resultOf(outcome) : ReplaceFailed;
    }
    PieceEnd from = r->source.data ? sourceEnd(r) : keptEnd(&r->fresh);
    return commitInPlace(r, &from);
}

ReplaceResult commitReplacement(Replacement* r)
{
    if (r->staged) {
        if (moveOver(r->staging, r->path)) {
            r->staged = 0;
            r->committed = 1;
            return Replaced;
        }
        return commitStagedInPlace(r);
    }
    PieceEnd from = r->source.data ? sourceEnd(r) : keptEnd(&r->fresh);
    return commitInPlace(r, &from);
}

int revertReplacement(Replacement* r)
{
    if (!r->committed)
        return 1;
    int reverted;
    if (!r->targetExists) {
        reverted = retried(1, [r] { return DeleteFileA(r->path); });
    } else if (r->old.where == KeptBeside) {
        reverted = moveOver(r->kept, r->path);
        if (!reverted) {
            HANDLE kept = CreateFileA(r->kept, GENERIC_READ, FILE_SHARE_READ, NULL,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            if (isOpen(kept)) {
                DWORD size = GetFileSize(kept, NULL);
                PieceEnd from = {NULL, kept, 0};
                int opened;
                reverted = size != INVALID_FILE_SIZE &&
                           writeInPlace(r, &from, size, &opened) == Copied;
                closeFile(kept);
            }
        }
    } else {
        reverted = restoreInPlace(r);
    }
    if (reverted)
        r->committed = 0;
    return reverted;
}

void endReplacement(Replacement* r)
{
    if (r->staged) {
        removeFile(r->staging);
        r->staged = 0;
    }
    if (r->old.where == KeptBeside)
        removeFile(r->kept);
    releaseKept(&r->fresh);
    releaseKept(&r->old);
}

int replaceFileContents(const char* path, const void* data, DWORD size)
{
    // A request for 0 bytes still needs an address that is not null to mean "in memory".
    static const char nothing = 0;
    ReplaceSource source = {NULL, 0, size, NULL, size ? data : &nothing};
    Replacement r;
    int replaced = prepareReplacement(&r, path, &source, NULL) == Replaced &&
                   commitReplacement(&r) == Replaced;
    endReplacement(&r);
    return replaced;
}
