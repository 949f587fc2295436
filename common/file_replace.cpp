#include "file_replace.h"

#include "sha256.h"

// New contents: `size` bytes at `data`, or, when `data` is null, the extent of `source` that
// starts at `offset`; with the digest they must have, or null.
struct Contents {
    const void* data;
    HANDLE source;
    DWORD offset;
    DWORD size;
    const BYTE* digest;
};

// How copying contents into a file ended.
enum CopyOutcome {
    Copied,        // the file holds the contents, flushed (and checked, when asked)
    NotOpened,     // the file could not be opened: nothing changed
    WriteFailed,   // opened (and emptied), but not written whole or not flushed
    SourceFailed,  // the source could not be read whole
    NotReleased,   // the contents do not have the digest
    CannotCheck,   // the digest cannot be computed here
    NoMemory,      // no buffer for a piece: nothing could be copied
};

// Step 3: the pauses before each new try, 1.55 s in all.
static const DWORD kPauses[] = {50, 100, 200, 400, 800};
static const size_t kTries = sizeof kPauses / sizeof kPauses[0];

static int isOpen(HANDLE file)
{
    return file != NULL && file != INVALID_HANDLE_VALUE;
}

// Runs `release` without changing the last error that the caller is about to return.
template <typename Release>
static void keepingError(Release release)
{
    DWORD error = GetLastError();
    release();
    SetLastError(error);
}

static void releaseBlock(void* block)
{
    if (block)
        keepingError([block] { GlobalFree(GlobalHandle(block)); });
}

static ReplaceResult resultOf(CopyOutcome outcome)
{
    switch (outcome) {
    case Copied: return Replaced;
    case SourceFailed: return ReplaceSourceFailed;
    case NotReleased: return ReplaceNotReleased;
    case CannotCheck: return ReplaceCannotCheck;
    default: return ReplaceFailed;
    }
}

static int isSourceFault(CopyOutcome outcome)
{
    return outcome == SourceFailed || outcome == NotReleased || outcome == CannotCheck;
}

static int writeWhole(HANDLE file, const void* data, DWORD size)
{
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, NULL))
        return 0;
    if (written != size) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    return 1;
}

static int readWhole(HANDLE file, void* buffer, DWORD size)
{
    DWORD read = 0;
    if (!ReadFile(file, buffer, size, &read, NULL))
        return 0;
    if (read != size) {
        SetLastError(ERROR_HANDLE_EOF);
        return 0;
    }
    return 1;
}

// Moves the source to the contents' first byte; offsets of 2 GiB and more are no negative
// distance, since the high part is given.
static int seekSource(const Contents* contents)
{
    LONG high = 0;
    return !(SetFilePointer(contents->source, (LONG)contents->offset, &high, FILE_BEGIN) ==
                 INVALID_SET_FILE_POINTER &&
             GetLastError() != ERROR_SUCCESS);
}

static DWORD pieceSizeOf(DWORD size)
{
    return size < REPLACE_PIECE_SIZE ? size : REPLACE_PIECE_SIZE;
}

// The buffer that the source's pieces pass through, one piece large; contents in memory need
// none (*buffer stays null). 0 when it cannot be had.
static int takePieceBuffer(const Contents* contents, char** buffer)
{
    *buffer = NULL;
    if (contents->data)
        return 1;
    *buffer = (char*)GlobalAlloc(GMEM_FIXED, pieceSizeOf(contents->size));
    return *buffer != NULL;
}

// Walks the contents piece by piece: each piece is read (from the source into `buffer`, or
// taken from memory), added to `sha` when given, handed to `write` (which returns 0 when it
// fails), and reported.
template <typename Write>
static CopyOutcome walkPieces(const Contents* contents, char* buffer, Sha256* sha, Write write,
                              const ReplaceProgress* progress)
{
    if (!contents->data && !seekSource(contents))
        return SourceFailed;
    DWORD pieceSize = pieceSizeOf(contents->size);
    CopyOutcome outcome = Copied;
    for (DWORD done = 0; done < contents->size && outcome == Copied;) {
        DWORD count = contents->size - done < pieceSize ? contents->size - done : pieceSize;
        const char* piece = contents->data ? (const char*)contents->data + done : buffer;
        if (!contents->data && !readWhole(contents->source, buffer, count))
            outcome = SourceFailed;
        else if (sha && !sha256Add(sha, piece, count))
            outcome = CannotCheck;
        else if (!write(piece, count))
            outcome = WriteFailed;
        done += count;
        if (outcome == Copied && progress && progress->written)
            progress->written(progress->context, done);
    }
    return outcome;
}

// Finishes `sha` and compares it with the contents' digest.
static CopyOutcome compareDigest(Sha256* sha, const Contents* contents)
{
    BYTE digest[kSha256Size];
    if (!sha256Finish(sha, digest))
        return CannotCheck;
    return sha256Equal(digest, contents->digest) ? Copied : NotReleased;
}

// The contents hashed whole, in a pass of their own, and compared with their digest; Copied
// when they have it (or none is asked).
static CopyOutcome checkContents(const Contents* contents)
{
    if (!contents->digest)
        return Copied;
    char* buffer;
    if (!takePieceBuffer(contents, &buffer))
        return NoMemory;
    Sha256 sha;
    if (!sha256Start(&sha)) {
        releaseBlock(buffer);
        return CannotCheck;
    }
    CopyOutcome outcome =
        walkPieces(contents, buffer, &sha, [](const char*, DWORD) { return 1; }, NULL);
    releaseBlock(buffer);
    if (outcome != Copied) {
        keepingError([&sha] { sha256Abandon(&sha); });
        return outcome;
    }
    return compareDigest(&sha, contents);
}

// Creates or empties the file at `path`, copies the contents into it and flushes it. With
// `check`, the contents are hashed as they are written and compared with their digest before
// the flush. The piece buffer and the hash are had before the file is opened, so that a
// process short of memory or a system without SHA-256 changes nothing. *opened tells whether
// the file was opened (and so emptied or created).
static CopyOutcome copyToFile(const char* path, DWORD share, DWORD flags,
                              const Contents* contents, int check,
                              const ReplaceProgress* progress, int* opened)
{
    *opened = 0;
    char* buffer;
    if (!takePieceBuffer(contents, &buffer))
        return NoMemory;
    Sha256 sha;
    int hashing = check && contents->digest;
    if (hashing && !sha256Start(&sha)) {
        releaseBlock(buffer);
        return CannotCheck;
    }
    HANDLE file = CreateFileA(path, GENERIC_WRITE, share, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | flags, NULL);
    if (!isOpen(file)) {
        if (hashing)
            keepingError([&sha] { sha256Abandon(&sha); });
        releaseBlock(buffer);
        return NotOpened;
    }
    *opened = 1;
    CopyOutcome outcome = walkPieces(
        contents, buffer, hashing ? &sha : NULL,
        [file](const char* piece, DWORD count) { return writeWhole(file, piece, count); },
        progress);
    releaseBlock(buffer);
    if (hashing) {
        if (outcome == Copied)
            outcome = compareDigest(&sha, contents);
        else
            keepingError([&sha] { sha256Abandon(&sha); });
    }
    if (outcome == Copied && !FlushFileBuffers(file))
        outcome = WriteFailed;
    keepingError([file] { CloseHandle(file); });
    return outcome;
}

// Step 1, retried while something reads the target for a moment. Sets *exists to whether the
// target is there.
static int probeTarget(const char* path, int* exists)
{
    for (size_t pause = 0;; ++pause) {
        HANDLE probe = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        *exists = isOpen(probe);
        if (*exists) {
            CloseHandle(probe);
            return 1;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return 1;
        if (error != ERROR_SHARING_VIOLATION || pause == kTries)
            return 0;
        Sleep(kPauses[pause]);
        SetLastError(error);
    }
}

// Step 3: the move, tried again while something holds one of the two files for a moment.
static BOOL moveOverTarget(const char* staging, const char* path)
{
    return MoveFileExA(staging, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The staging file's removal, tried again in the same way: a scanner that holds the fresh
// file outlasts the move's tries as easily.
static BOOL deleteStaging(const char* staging, const char*)
{
    return DeleteFileA(staging);
}

// Calls attempt(staging, path) until it succeeds, or fails for another reason than a file
// held for a moment, or the pauses are used up. Keeps the last error of the last attempt.
static int retried(BOOL (*attempt)(const char*, const char*), const char* staging,
                   const char* path)
{
    for (size_t pause = 0;; ++pause) {
        if (attempt(staging, path))
            return 1;
        DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            pause == kTries)
            return 0;
        Sleep(kPauses[pause]);
        SetLastError(error);
    }
}

static void removeStaging(Replacement* r)
{
    keepingError([r] { retried(deleteStaging, r->staging, r->path); });
    r->staged = 0;
}

// The old bytes of an existing target, kept for step 5; null when they cannot be had. *size
// is the target's length when it could be learnt (0 otherwise).
static void* keepOldBytes(const char* path, ULONGLONG* size)
{
    *size = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!isOpen(file))
        return NULL;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    void* bytes = NULL;
    if (!(low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)) {
        *size = ((ULONGLONG)high << 32) | low;
        if (high == 0)
            bytes = GlobalAlloc(GMEM_FIXED, low);
    }
    if (bytes && !readWhole(file, bytes, low)) {
        GlobalFree(GlobalHandle(bytes));
        bytes = NULL;
    }
    CloseHandle(file);
    return bytes;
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

// Steps 4 and 5.
static ReplaceResult replaceInPlace(const char* path, const Contents* contents, int exists,
                                    const ReplaceProgress* progress)
{
    // The new bytes first, whole where they can be: a source that fails or is not the
    // released one is found before the target is opened.
    Contents inPlace = *contents;
    void* whole = NULL;
    int checkAsWritten = 0;
    if (!contents->data) {
        whole = GlobalAlloc(GMEM_FIXED, contents->size);
        if (whole &&
            !(seekSource(contents) && readWhole(contents->source, whole, contents->size))) {
            releaseBlock(whole);
            return ReplaceSourceFailed;
        }
        if (whole)
            inPlace.data = whole;
        else
            checkAsWritten = 1;
    }
    CopyOutcome checked = checkContents(&inPlace);
    if (checked != Copied) {
        releaseBlock(whole);
        return resultOf(checked);
    }

    ULONGLONG oldSize = 0;
    void* old = exists ? keepOldBytes(path, &oldSize) : NULL;
    if (exists && !old && !roomInPlace(path, oldSize, contents->size)) {
        releaseBlock(whole);
        return ReplaceFailed;
    }
    int opened;
    CopyOutcome outcome =
        copyToFile(path, FILE_SHARE_WRITE, 0, &inPlace, checkAsWritten, progress, &opened);
    if (outcome != Copied && opened) {
        keepingError([&] {
            if (old) {
                Contents restore = {old, NULL, 0, (DWORD)oldSize, NULL};
                int reopened;
                copyToFile(path, FILE_SHARE_WRITE, 0, &restore, 0, NULL, &reopened);
            } else if (!exists) {
                DeleteFileA(path);
            }
        });
    }
    releaseBlock(old);
    releaseBlock(whole);
    return resultOf(outcome);
}

static int prepareNames(Replacement* r, const char* path)
{
    int length = lstrlenA(path);
    if (length == 0 || length >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (int i = 0; i <= length; ++i) {
        r->path[i] = path[i];
        r->staging[i] = path[i];
    }
    r->staging[length - 1] = r->staging[length - 1] == '~' ? '#' : '~';
    return 1;
}

static ReplaceResult prepare(Replacement* r, const char* path, const Contents* contents,
                             const ReplaceProgress* progress)
{
    r->staged = 0;
    r->targetExists = 0;
    if (!prepareNames(r, path) || !probeTarget(path, &r->targetExists))
        return ReplaceFailed;
    int opened;
    CopyOutcome staged =
        copyToFile(r->staging, 0, FILE_FLAG_SEQUENTIAL_SCAN, contents, 1, progress, &opened);
    if (staged == Copied) {
        r->staged = 1;
        return Replaced;
    }
    if (opened)
        removeStaging(r);
    if (isSourceFault(staged))
        return resultOf(staged);
    // The staging file is out of the question (no room, no right to create it): the target
    // will be written in place, and the contents must still prove themselves before anything
    // is replaced.
    return resultOf(checkContents(contents));
}

static ReplaceResult finish(Replacement* r, const Contents* contents,
                            const ReplaceProgress* progress)
{
    if (r->staged) {
        if (retried(moveOverTarget, r->staging, r->path)) {
            r->staged = 0;
            return Replaced;
        }
        removeStaging(r);
    }
    return replaceInPlace(r->path, contents, r->targetExists, progress);
}

static Contents contentsOf(const ReplaceSource* source)
{
    Contents contents = {NULL, source->file, source->offset, source->size, source->digest};
    return contents;
}

ReplaceResult prepareReplacement(Replacement* r, const char* path, const ReplaceSource* source,
                                 const ReplaceProgress* progress)
{
    Contents contents = contentsOf(source);
    return prepare(r, path, &contents, progress);
}

ReplaceResult finishReplacement(Replacement* r, const ReplaceSource* source,
                                const ReplaceProgress* progress)
{
    Contents contents = contentsOf(source);
    return finish(r, &contents, progress);
}

void abandonReplacement(Replacement* r)
{
    if (r->staged)
        removeStaging(r);
}

int replaceFileContents(const char* path, const void* data, DWORD size)
{
    // A request for 0 bytes still needs an address that is not null to mean "in memory".
    static const char nothing = 0;
    Contents contents = {size ? data : &nothing, NULL, 0, size, NULL};
    Replacement r;
    if (prepare(&r, path, &contents, NULL) != Replaced)
        return 0;
    return finish(&r, &contents, NULL) == Replaced;
}
