// New contents made by a delta: the target checked against the delta's old file, then the
// delta decoded window by window into a file, every window hashed as it is written.
#include "delta_decoder.h"
#include "keeping_error.h"
#include "replacement.h"
#include "sha256.h"

static int keepAnswering(Replacement* r)
{
    return r->progress.copied ? r->progress.copied(r->progress.context, r->furthest) : 1;
}

// Hashes the `size` bytes of `file` from its start into `digest`. 0 when they cannot be read
// whole (or no buffer can be had), with *stopped set when the caller asked to stop.
static int hashFile(Replacement* r, HANDLE file, DWORD size, BYTE digest[kDigestSize], int* stopped)
{
    const DWORD pieceSize = REPLACE_PIECE_SIZE;
    BYTE* buffer = (BYTE*)GlobalAlloc(GMEM_FIXED, pieceSize);
    if (!buffer)
        return 0;
    Sha256 sha = {};
    sha256Start(&sha);
    int whole = 1;
    for (DWORD done = 0; done < size && whole;) {
        DWORD count = size - done < pieceSize ? size - done : pieceSize;
        DWORD read = 0;
        whole = ReadFile(file, buffer, count, &read, NULL) && read == count;
        if (whole) {
            sha256Add(&sha, buffer, count);
            done += count;
            *stopped = !keepAnswering(r);
            whole = !*stopped;
        }
    }
    if (whole)
        sha256Finish(&sha, digest);
    else
        sha256Abandon(&sha);
    GlobalFree(GlobalHandle(buffer));
    return whole;
}

DeltaTarget checkDeltaTarget(Replacement* r)
{
    if (!r->targetExists)
        return TargetIsOther;
    const DWORD newSize = r->source.size;
    const DWORD oldSize = r->delta.oldSize;
    HANDLE file = openTargetToRead(r, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file)
        return TargetUnreadable;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    DeltaTarget found = TargetIsOther;
    BYTE digest[kDigestSize];
    int stopped = 0;
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        found = TargetUnreadable;
    else if (high != 0 || (size != oldSize && size != newSize))
        found = TargetIsOther;
    else if (!hashFile(r, file, size, digest, &stopped))
        found = stopped ? TargetStopped : TargetUnreadable;
    else if (size == oldSize && sha256Equal(digest, r->delta.oldDigest))
        found = TargetIsOld;
    else if (size == newSize && sha256Equal(digest, r->source.digest))
        found = TargetIsNew;
    keepingError([file] { CloseHandle(file); });
    return found;
}

DeltaTarget checkDeltaOldCopy(Replacement* r, HANDLE file)
{
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return TargetUnreadable;
    if (high != 0 || size != r->delta.oldSize)
        return TargetIsOther;
    BYTE digest[kDigestSize];
    int stopped = 0;
    if (!hashFile(r, file, size, digest, &stopped))
        return stopped ? TargetStopped : TargetUnreadable;
    return sha256Equal(digest, r->delta.oldDigest) ? TargetIsOld : TargetIsOther;
}

static DeltaExtent extentOf(const PieceEnd* end, DWORD size)
{
    DeltaExtent extent = {end->data, end->file, end->offset, size};
    return extent;
}

// A delta the decoder refuses: one that cannot be read is a source that cannot be read, no
// memory is a copy that cannot be made, anything else is not the delta released.
static ReplaceFailure refusalFailure(DeltaRefusal refusal)
{
    if (refusal == DeltaNoMemory)
        return CannotWrite;
    if (refusal == DeltaReadFailed)
        return SourceUnreadable;
    return NotReleased;
}

static int writeAt(HANDLE file, DWORD position, const BYTE* bytes, DWORD count)
{
    LONG high = 0;
    if (SetFilePointer(file, (LONG)position, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return 0;
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, NULL))
        return 0;
    if (written != count) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    return 1;
}

int makeFromDelta(Replacement* r, const PieceEnd* old, HANDLE out, CopyFailure* failed)
{
    failed->memoryStillRead = 0;
    PieceEnd deltaEnd = {NULL, r->source.file, r->source.offset};
    DeltaInput input;
    input.delta = extentOf(&deltaEnd, r->delta.size);
    input.source = extentOf(old, r->delta.oldSize);
    input.targetFile = out;
    input.targetOffset = 0;
    DeltaRefusal refusal = DeltaOk;
    DeltaDecoder* decoder = openDeltaDecoder(&input, &refusal);
    if (!decoder) {
        failed->failure = refusalFailure(refusal);
        return 0;
    }
    Sha256 sha = {};
    sha256Start(&sha);
    DWORD made = 0;
    int failure = 0;
    for (;;) {
        const BYTE* bytes = NULL;
        DWORD count = 0;
        int next = nextDeltaWindow(decoder, &bytes, &count);
        if (next == 0)
            break;
        if (next < 0) {
            failure = refusalFailure(deltaRefusal(decoder));
            break;
        }
        // More than the new contents hold: not the delta released.
        if (count > r->source.size - made) {
            failure = NotReleased;
            break;
        }
        if (!writeAt(out, made, bytes, count)) {
            failure = CannotWrite;
            break;
        }
        sha256Add(&sha, bytes, count);
        made += count;
        if (!recordProgress(r, made)) {
            SetLastError(ERROR_CANCELLED);
            failure = Stopped;
            break;
        }
    }
    keepingError([decoder] { closeDeltaDecoder(decoder); });
    if (!failure && made != r->source.size)
        failure = NotReleased;
    if (failure) {
        sha256Abandon(&sha);
        failed->failure = (ReplaceFailure)failure;
        return 0;
    }
    BYTE digest[kDigestSize];
    sha256Finish(&sha, digest);
    if (!sha256Equal(digest, r->source.digest)) {
        failed->failure = NotReleased;
        return 0;
    }
    return 1;
}
