// A delta's old bytes that outlast a kill. Written in place, a target is cut while it is
// written; a file delivered whole is written again from its payload by the next run, but a
// delta makes its file only from the old one. So before a delta's target is first written in
// place, its old bytes are kept in the temporary folder under the kept name, in a file that
// lasts, and the next run that finds its target cut writes them back before anything else.
#include "keeping_error.h"
#include "replacement.h"
#include "retry.h"

// Copies the `size` bytes of `target` into a new lasting file at tempKept, flushed, and makes
// it the store's copy. 0 with nothing left at tempKept when it cannot be.
static int keepLastingCopy(Replacement* r, HANDLE target, DWORD size)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    if (r->tempKept[0])
        file = CreateFileA(r->tempKept, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    else
        SetLastError(ERROR_PATH_NOT_FOUND);
    if (!isOpen(file))
        return 0;
    PieceEnd from = {NULL, target, 0};
    PieceEnd to = {NULL, file, 0};
    CopyFailure failed;
    if (!copyPieces(&from, &to, size, NULL, NULL, &failed) || !FlushFileBuffers(file)) {
        keepingError([r, file] {
            CloseHandle(file);
            removeName(r->tempKept);
        });
        return 0;
    }
    releaseKept(&r->oldBytes);
    KeptBytes lasting = {KeptInTemp, size, NULL, file, 0};
    r->oldBytes = lasting;
    r->old = OldStored;
    r->oldLasts = 1;
    return 1;
}

int keepOldLasting(Replacement* r)
{
    if (r->oldLasts)
        return 1;
    DWORD size = 0;
    HANDLE target = openTargetWhole(r, &size);
    if (!target)
        return 0;
    int kept = keepLastingCopy(r, target, size);
    keepingError([target] { CloseHandle(target); });
    return kept;
}

void removeLastingOld(Replacement* r)
{
    if (!r->oldLasts)
        return;
    removeName(r->tempKept);
    r->oldLasts = 0;
}

DeltaTarget restoreLastingOld(Replacement* r)
{
    if (!r->tempKept[0])
        return TargetIsOther;
    // Shared for reading only, so that what is checked is what is written back.
    HANDLE file = NULL;
    if (!retriedWhileShared([r, &file] {
            file = CreateFileA(r->tempKept, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
            return isOpen(file);
        }))
        return TargetIsOther;
    DeltaTarget found = checkDeltaOldCopy(r, file);
    if (found == TargetIsOld) {
        // Written over the target as a put-back in place is: the target is cut already.
        KeptBytes lasting = {KeptInTemp, r->delta.oldSize, NULL, file, 0};
        if (writeKeptBytes(&lasting, r->path, CREATE_ALWAYS, FILE_SHARE_WRITE))
            r->targetSize = r->delta.oldSize;
        else
            found = TargetUnreadable;
    } else if (found == TargetUnreadable) {
        found = TargetIsOther;  // a copy that cannot be read is no copy
    }
    keepingError([file] { CloseHandle(file); });
    if (found == TargetIsOld)
        removeName(r->tempKept);
    return found;
}
