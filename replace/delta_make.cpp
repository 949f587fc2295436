// New contents made by a delta: the target checked against the delta's old file, then the
// delta decoded window by window into a file, every window hashed as it is written (on the
// hashing thread, beside the decoding).
#include <cstring>

#include "delta_decoder.h"
#include "keeping_error.h"
#include "piece_hasher.h"
#include "replacement.h"
#include "sha256.h"

// The progress of the check: the target is only read, so the copy's count stays where it is;
// the window keeps answering.
static int answerWhileChecking(void* context, DWORD)
{
    Replacement* r = (Replacement*)context;
    return r->progress.copied ? r->progress.copied(r->progress.context, r->furthest) : 1;
}

// Reads the `size` bytes of `file` from its start and hashes them, the window answering
// meanwhile. 1 with the digest; 0 with *unread TargetUnreadable or TargetStopped.
static int hashForCheck(Replacement* r, HANDLE file, DWORD size, BYTE digest[kDigestSize],
                        DeltaTarget* unread)
{
    PieceEnd whole = {NULL, file, 0};
    ReplaceProgress progress = {answerWhileChecking, r};
    CopyFailure failed;
    if (hashPieces(&whole, size, digest, &progress, &failed))
        return 1;
    *unread = failed.failure == Stopped ? TargetStopped : TargetUnreadable;
    return 0;
}

// Whether a killed run may have left a lasting copy of the target's old bytes: anything but
// "none there" counts as one, and the target is then checked first, as it always was.
static int lastingCopyMayBeLeft(const Replacement* r)
{
    if (!r->tempKept[0])
        return 0;
    HANDLE file =
        CreateFileA(r->tempKept, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (isOpen(file)) {
        keepingError([file] { CloseHandle(file); });
        return 1;
    }
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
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
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        found = TargetUnreadable;
    else if (high != 0 || (size != oldSize && size != newSize))
        found = TargetIsOther;
    else if (size == oldSize && size != newSize && !lastingCopyMayBeLeft(r))
        found = TargetOldSized;
    else if (hashForCheck(r, file, size, digest, &found)) {
        if (size == oldSize && sha256Equal(digest, r->delta.oldDigest))
            found = TargetIsOld;
        else if (size == newSize && sha256Equal(digest, r->source.digest))
            found = TargetIsNew;
    }
    keepingError([file] { CloseHandle(file); });
    return found;
}

// A verdict other than the old file, as the preparation's failure.
static int refuseTarget(DeltaTarget found, ReplaceFailure* failed)
{
    switch (found) {
    case TargetStopped:
        SetLastError(ERROR_CANCELLED);
        *failed = Stopped;
        break;
    case TargetUnreadable:
        *failed = CannotWrite;
        break;
    default:
        SetLastError(ERROR_FILE_INVALID);
        *failed = NotTheOldFile;
        break;
    }
    return 0;
}

int startDeltaCheck(Replacement* r, ReplaceFailure* failed)
{
    if (!r->checkBeside)
        return 1;
    r->checkBeside = 0;
    const DWORD size = r->delta.oldSize;
    HANDLE file = openTargetToRead(r, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file)
        return refuseTarget(TargetUnreadable, failed);
    Sha256 sha;
    if (sha256Start(&sha)) {
        r->checkHash = startReadBackHasher(&sha, file, 0, size, REPLACE_PIECE_SIZE);
        if (r->checkHash) {
            // Nothing writes it: every byte can be read at once.
            pieceWritten(r->checkHash, size);
            return 1;
        }
        keepingError([&sha] { sha256Abandon(&sha); });
        // The thread took the handle and closed it: read it again, in series.
        file = openTargetToRead(r, FILE_FLAG_SEQUENTIAL_SCAN);
        if (!file)
            return refuseTarget(TargetUnreadable, failed);
    }
    DeltaTarget found = checkDeltaOldCopy(r, file);
    keepingError([file] { CloseHandle(file); });
    return found == TargetIsOld ? 1 : refuseTarget(found, failed);
}

int endDeltaCheck(Replacement* r, int made, ReplaceFailure* failed)
{
    if (!r->checkHash)
        return 1;
    PieceHasher* hasher = r->checkHash;
    r->checkHash = NULL;
    BYTE digest[kDigestSize];
    if (made == Stopped) {
        endPieceHasher(hasher, Stopped, digest);
        return 1;
    }
    if (endPieceHasher(hasher, 0, digest).failure)
        return refuseTarget(TargetUnreadable, failed);
    return sha256Equal(digest, r->delta.oldDigest) ? 1 : refuseTarget(TargetIsOther, failed);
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
    DeltaTarget unread;
    if (!hashForCheck(r, file, size, digest, &unread))
        return unread;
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

// The new contents' hash, taken beside the decoding where the system has two processors: read
// back from the file made where it can be, otherwise each window handed over in pieces copied
// into the hasher's own buffers, so that the thread never reads the decoder's window, which
// the next window overwrites.
struct MadeHash {
    Sha256 sha;
    PieceHasher* hasher;
    int readingBack;
};

// Takes over `readBack` (null: none).
static int startMadeHash(MadeHash* hash, HANDLE readBack, DWORD size)
{
    hash->sha = Sha256{};
    hash->hasher = NULL;
    hash->readingBack = 0;
    if (!sha256Start(&hash->sha)) {
        if (readBack)
            keepingError([readBack] { CloseHandle(readBack); });
        return 0;
    }
    if (readBack) {
        hash->hasher = startReadBackHasher(&hash->sha, readBack, 0, size, REPLACE_PIECE_SIZE);
        hash->readingBack = hash->hasher != NULL;
    }
    if (!hash->hasher)
        hash->hasher = startPieceHasher(&hash->sha, REPLACE_PIECE_SIZE);
    return 1;
}

// Hashes and writes `count` bytes of a window at `position` of `out`: 0 when done, otherwise
// why not.
static int hashAndWrite(MadeHash* hash, HANDLE out, DWORD position, const BYTE* bytes, DWORD count)
{
    if (hash->readingBack) {
        if (!writeAt(out, position, bytes, count))
            return CannotWrite;
        pieceWritten(hash->hasher, position + count);
        return 0;
    }
    for (DWORD done = 0; done < count;) {
        DWORD piece = count - done < REPLACE_PIECE_SIZE ? count - done : REPLACE_PIECE_SIZE;
        char* buffer = NULL;
        if (!hash->hasher) {
            sha256Add(&hash->sha, bytes + done, piece);
        } else if (awaitPieceRoom(hash->hasher, &buffer)) {
            memcpy(buffer, bytes + done, piece);
            handPiece(hash->hasher, buffer, piece);
        } else {
            return CannotCheck;
        }
        if (!writeAt(out, position + done, bytes + done, piece))
            return CannotWrite;
        done += piece;
    }
    return 0;
}

// Ends the hash: with `failure` 0, compares the digest of the new contents with `expected`.
// A file read back is flushed first, while the thread reads its last pieces.
static int endMadeHash(MadeHash* hash, HANDLE out, int failure, const BYTE* expected)
{
    BYTE digest[kDigestSize];
    if (!failure && hash->readingBack && !FlushFileBuffers(out))
        failure = CannotWrite;
    if (hash->hasher)
        failure = endPieceHasher(hash->hasher, failure, digest).failure;
    else if (!failure)
        sha256Finish(&hash->sha, digest);
    else
        keepingError([hash] { sha256Abandon(&hash->sha); });
    if (!failure && !sha256Equal(digest, expected))
        failure = NotReleased;
    return failure;
}

int makeFromDelta(Replacement* r, const PieceEnd* old, HANDLE out, HANDLE readBack,
                  CopyFailure* failed)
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
        if (readBack)
            keepingError([readBack] { CloseHandle(readBack); });
        failed->failure = refusalFailure(refusal);
        return 0;
    }
    MadeHash hash;
    if (!startMadeHash(&hash, readBack, r->source.size)) {
        keepingError([decoder] { closeDeltaDecoder(decoder); });
        failed->failure = CannotCheck;
        return 0;
    }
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
        failure = hashAndWrite(&hash, out, made, bytes, count);
        if (failure)
            break;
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
    failure = endMadeHash(&hash, out, failure, r->source.digest);
    if (failure) {
        failed->failure = (ReplaceFailure)failure;
        return 0;
    }
    return 1;
}
