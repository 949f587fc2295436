#include "keeping_error.h"
#include "replacement.h"
#include "retry.h"

// `path` with its last byte replaced by `mark`, or by `other` when it is `mark` already.
static void nameBeside(char* name, const char* path, int length, char mark, char other)
{
    for (int i = 0; i <= length; ++i)
        name[i] = path[i];
    name[length - 1] = name[length - 1] == mark ? other : mark;
}

// The file name of `path`: what follows its last backslash, a second byte of a double-byte
// character being no backslash.
static const char* fileNameOf(const char* path)
{
    const char* file = path;
    for (const char* p = path; *p; ++p) {
        if (IsDBCSLeadByte((BYTE)*p) && p[1])
            ++p;
        else if (*p == '\\')
            file = p + 1;
    }
    return file;
}

// "<temp>QXUPDATE-<role>-<file name of path>", or "" when it cannot be had.
static void tempName(char* name, const char* folder, const char* role, const char* path)
{
    name[0] = 0;
    if (!folder[0])
        return;
    const char* parts[] = {folder, "QXUPDATE-", role, "-", fileNameOf(path)};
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

int nameReplacement(Replacement* r, const char* path)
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
    tempName(r->tempNew, folder, "new", path);
    tempName(r->tempOld, folder, "old", path);
    tempName(r->tempKept, folder, "kept", path);
    return 1;
}

int removeName(const char* path)
{
    int gone = 1;
    if (path[0])
        keepingError([path, &gone] {
            gone = retriedWhileHeld([path] { return DeleteFileA(path); }) ||
                   GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
        });
    return gone;
}

int moveOver(const char* from, const char* to)
{
    return retriedWhileHeld([from, to] {
        return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    });
}

int restoreRenamedAside(const Replacement* r)
{
    // Without replacing: where the target is there after all, this changes nothing.
    int restored = 0;
    keepingError([r, &restored] {
        restored =
            retriedWhileHeld([r] { return MoveFileExA(r->kept, r->path, MOVEFILE_WRITE_THROUGH); });
    });
    return restored;
}

void removeLeftovers(const Replacement* r)
{
    removeName(r->staging);
    removeName(r->kept);
    removeName(r->tempNew);
    removeName(r->tempOld);
}

HANDLE openTargetToRead(const Replacement* r, DWORD attributes)
{
    HANDLE file = NULL;
    if (!retriedWhileShared([r, &file, attributes] {
            file = CreateFileA(r->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | attributes, NULL);
            return isOpen(file);
        }))
        return NULL;
    return file;
}

HANDLE openTargetWhole(const Replacement* r, DWORD* size)
{
    HANDLE file = openTargetToRead(r, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file)
        return NULL;
    DWORD high = 0;
    *size = GetFileSize(file, &high);
    if (*size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        // Unknown: kept nowhere.
    } else if (high != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } else {
        return file;
    }
    keepingError([file] { CloseHandle(file); });
    return NULL;
}
