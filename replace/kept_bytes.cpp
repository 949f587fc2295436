#include "kept_bytes.h"

#include "keeping_error.h"

static DWORD memoryLimit = kKeptInMemory;

DWORD keptInMemoryLimit(void)
{
    return memoryLimit;
}

void setKeptInMemoryLimit(DWORD bytes)
{
    memoryLimit = bytes;
}

int keepBytes(KeptBytes* kept, const char* tempPath, const PieceEnd* from, DWORD size,
              const BYTE* digest, const ReplaceProgress* progress, CopyFailure* failed)
{
    kept->size = size;
    PieceEnd to = {NULL, NULL, 0};
    int where = KeptInMemory;
    if (size <= memoryLimit)
        kept->memory = GlobalAlloc(GMEM_FIXED, size);
    if (kept->memory) {
        to.data = kept->memory;
    } else {
        HANDLE temp = INVALID_HANDLE_VALUE;
        if (tempPath[0])
            temp = CreateFileA(tempPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        else
            SetLastError(ERROR_PATH_NOT_FOUND);
        if (!isOpen(temp)) {
            failed->failure = CannotWrite;
            failed->memoryStillRead = 0;
            return 0;
        }
        kept->temp = to.file = temp;
        where = KeptInTemp;
    }
    if (copyPieces(from, &to, size, digest, progress, failed)) {
        kept->where = where;
        return 1;
    }
    kept->memoryStillRead = failed->memoryStillRead;
    releaseKept(kept);
    return 0;
}

PieceEnd keptSource(const KeptBytes* kept)
{
    PieceEnd end = {kept->memory, kept->temp, 0};
    return end;
}

int writeKeptBytes(const KeptBytes* kept, const char* path, DWORD creation, DWORD share)
{
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, share, NULL, creation, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!isOpen(file))
        return 0;
    PieceEnd from = keptSource(kept);
    PieceEnd to = {NULL, file, 0};
    CopyFailure failed;
    int written = copyPieces(&from, &to, kept->size, NULL, NULL, &failed) && FlushFileBuffers(file);
    keepingError([file] { CloseHandle(file); });
    return written;
}

void releaseKept(KeptBytes* kept)
{
    keepingError([kept] {
        if (kept->memory && !kept->memoryStillRead)
            GlobalFree(GlobalHandle(kept->memory));
        if (isOpen(kept->temp))
            CloseHandle(kept->temp);
    });
    kept->memory = NULL;
    kept->temp = NULL;
    kept->where = KeptNowhere;
}
