#include "file_replace.h"

// New contents: `size` bytes at `data`, or, when `data` is null, the extent of `source` that
// starts at `offset`.
struct Contents {
    const void* data;
    HANDLE source;
    DWORD offset;
    DWORD size;
};

// How an attempt to write a file ended.
enum WriteOutcome {
    Written,        // the file holds the contents, flushed
    NotOpened,      // the file could not be opened: nothing changed
    WriteFailed,    // opened (and emptied), but not written whole or not flushed
    SourceFailed,   // the source could not be read whole
};

// Step 3: the pauses before each new try, 1.55 s in all.
static const DWORD kPauses[] = {50, 100, 200, 400, 800};

static int isOpen(HANDLE file)
{
    return file != NULL && file != INVALID_HANDLE_VALUE;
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

static WriteOutcome copyPieces(HANDLE file, const Contents* contents)
{
    LONG high = 0;
    if (SetFilePointer(contents->source, (LONG)contents->offset, &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return SourceFailed;
    DWORD pieceSize = contents->size < REPLACE_PIECE_SIZE ? contents->size : REPLACE_PIECE_SIZE;
    void* piece = GlobalAlloc(GMEM_FIXED, pieceSize);
    if (!piece)
        return SourceFailed;
    WriteOutcome outcome = Written;
    for (DWORD done = 0; done < contents->size && outcome == Written;) {
        DWORD count = contents->size - done < pieceSize ? contents->size - done : pieceSize;
        if (!readWhole(contents->source, piece, count))
            outcome = SourceFailed;
        else if (!writeWhole(file, piece, count))
            outcome = WriteFailed;
        done += count;
    }
    DWORD error = GetLastError();
    GlobalFree(GlobalHandle(piece));
    SetLastError(error);
    return outcome;
}

// Writes the contents into the open, empty file and flushes it.
static WriteOutcome writeContents(HANDLE file, const Contents* contents)
{
    if (contents->data) {
        if (!writeWhole(file, contents->data, contents->size))
            return WriteFailed;
    } else {
        WriteOutcome copied = copyPieces(file, contents);
        if (copied != Written)
            return copied;
    }
    return FlushFileBuffers(file) ? Written : WriteFailed;
}

// Creates or empties the file at `path` and writes the contents into it.
static WriteOutcome writeFile(const char* path, DWORD share, DWORD flags,
                              const Contents* contents)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, share, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | flags, NULL);
    if (!isOpen(file))
        return NotOpened;
    WriteOutcome outcome = writeContents(file, contents);
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return outcome;
}

// Step 1. Sets *exists to whether the target is there.
static int targetAcceptsOverwrite(const char* path, int* exists)
{
    HANDLE probe = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    *exists = isOpen(probe);
    if (!*exists)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    CloseHandle(probe);
    return 1;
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
            pause == sizeof kPauses / sizeof kPauses[0])
            return 0;
        Sleep(kPauses[pause]);
        SetLastError(error);
    }
}

// Steps 2 and 3.
static WriteOutcome replaceStaged(const char* path, const char* staging,
                                  const Contents* contents)
{
    WriteOutcome outcome = writeFile(staging, 0, FILE_FLAG_SEQUENTIAL_SCAN, contents);
    if (outcome == NotOpened)
        return NotOpened;
    if (outcome == Written && retried(moveOverTarget, staging, path))
        return Written;
    DWORD error = GetLastError();
    retried(deleteStaging, staging, path);
    SetLastError(error);
    return outcome == Written ? WriteFailed : outcome;
}

// The old bytes of an existing target, kept for step 5; null when they cannot be had.
static void* keepOldBytes(const char* path, DWORD* size)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!isOpen(file))
        return NULL;
    DWORD high = 0;
    *size = GetFileSize(file, &high);
    void* bytes = NULL;
    if (!(*size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) && high == 0)
        bytes = GlobalAlloc(GMEM_FIXED, *size);
    if (bytes && !readWhole(file, bytes, *size)) {
        GlobalFree(GlobalHandle(bytes));
        bytes = NULL;
    }
    CloseHandle(file);
    return bytes;
}

// Steps 4 and 5.
static int replaceInPlace(const char* path, const Contents* contents, int exists)
{
    DWORD oldSize = 0;
    void* old = exists ? keepOldBytes(path, &oldSize) : NULL;
    WriteOutcome outcome = writeFile(path, FILE_SHARE_WRITE, 0, contents);
    if (outcome != Written && outcome != NotOpened) {
        DWORD error = GetLastError();
        if (old) {
            Contents restore = {old, NULL, 0, oldSize};
            writeFile(path, FILE_SHARE_WRITE, 0, &restore);
        } else if (!exists) {
            DeleteFileA(path);
        }
        SetLastError(error);
    }
    if (old) {
        DWORD error = GetLastError();
        GlobalFree(GlobalHandle(old));
        SetLastError(error);
    }
    return outcome == Written;
}

static int replaceFile(const char* path, const Contents* contents)
{
    char staging[MAX_PATH];
    int length = lstrlenA(path);
    if (length == 0 || length >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (int i = 0; i <= length; ++i)
        staging[i] = path[i];
    staging[length - 1] = staging[length - 1] == '~' ? '#' : '~';

    int exists = 0;
    if (!targetAcceptsOverwrite(path, &exists))
        return 0;
    WriteOutcome staged = replaceStaged(path, staging, contents);
    if (staged == Written)
        return 1;
    if (staged == SourceFailed)
        return 0;
    return replaceInPlace(path, contents, exists);
}

int replaceFileContents(const char* path, const void* data, DWORD size)
{
    // A request for 0 bytes still needs an address that is not null to mean "in memory".
    static const char nothing = 0;
    Contents contents = {size ? data : &nothing, NULL, 0, size};
    return replaceFile(path, &contents);
}

int replaceFileFromExtent(const char* path, HANDLE source, DWORD offset, DWORD size)
{
    Contents contents = {NULL, source, offset, size};
    return replaceFile(path, &contents);
}
