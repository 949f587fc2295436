#include "piece_copy.h"

#include "keeping_error.h"
#include "piece_hasher.h"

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

// Moves a file end to its first byte; offsets of 2 GiB and more are no negative distance,
// since the high part is given.
static int seekTo(const PieceEnd* end)
{
    if (end->data)
        return 1;
    LONG high = 0;
    return !(SetFilePointer(end->file, (LONG)end->offset, &high, FILE_BEGIN) ==
                 INVALID_SET_FILE_POINTER &&
             GetLastError() != ERROR_SUCCESS);
}

// One piece: read into place (a buffer of the hasher's or the copy's own, or straight into a
// memory destination), hashed (beside the copy by `hasher`, or here with `sha`) and written,
// where there is a destination. Returns 0 when the piece was copied, otherwise why not.
static int copyPiece(const PieceEnd* from, const PieceEnd* to, DWORD done, DWORD count,
                     char* buffer, PieceHasher* hasher, int readingBack, Sha256* sha)
{
    if (hasher && !readingBack && !awaitPieceRoom(hasher, &buffer))
        return CannotCheck;
    const char* piece;
    if (from->data)
        piece = (const char*)from->data + done;
    else if (to && to->data)
        piece = (const char*)to->data + done;
    else
        piece = buffer;
    if (!from->data && !readWhole(from->file, (void*)piece, count))
        return SourceUnreadable;
    if (hasher && !readingBack)
        handPiece(hasher, piece, count);
    if (sha && !sha256Add(sha, piece, count))
        return CannotCheck;
    if (!to)
        return 0;
    if (to->data) {
        char* into = (char*)to->data + done;
        if (into != piece)
            for (DWORD i = 0; i < count; ++i)
                into[i] = piece[i];
    } else if (!writeWhole(to->file, piece, count)) {
        return CannotWrite;
    }
    if (readingBack)
        pieceWritten(hasher, done + count);
    return 0;
}

// The hashing thread for a copy that asks for a digest, reading back from the destination
// where it gives a handle for that; null where the pieces are hashed in series. *readingBack
// tells which. The handle to read back is taken over either way.
static PieceHasher* startHashing(Sha256* sha, const PieceEnd* to, DWORD size, DWORD pieceSize,
                                 int between, int* readingBack)
{
    *readingBack = 0;
    if (to && to->readBack && !to->data) {
        PieceHasher* hasher = startReadBackHasher(sha, to->readBack, to->offset, size, pieceSize);
        *readingBack = hasher != NULL;
        return hasher;
    }
    return startPieceHasher(sha, between ? pieceSize : 0);
}

// Copies `from` to `to` as copyPieces does, or, with `to` null, only reads and hashes it. With a
// digest asked for, the digest of the whole is written into `digest` and, with `expected`,
// compared with it.
static int movePieces(const PieceEnd* from, const PieceEnd* to, DWORD size, const BYTE* expected,
                      BYTE* digest, const ReplaceProgress* progress, CopyFailure* failed)
{
    failed->memoryStillRead = 0;
    DWORD pieceSize = size < REPLACE_PIECE_SIZE ? size : REPLACE_PIECE_SIZE;
    int between = !from->data && !(to && to->data);
    Sha256 sha = {};
    if (digest && !sha256Start(&sha)) {
        if (to && to->readBack)
            keepingError([to] { CloseHandle(to->readBack); });
        failed->failure = CannotCheck;
        return 0;
    }
    int readingBack = 0;
    PieceHasher* hasher = NULL;
    // Only read, the bytes are hashed in series: a thread would have them only through a few
    // buffers, and waking it for each costs about what it saves on a busy machine.
    if (digest && to)
        hasher = startHashing(&sha, to, size, pieceSize, between, &readingBack);
    else if (to && to->readBack)
        CloseHandle(to->readBack);
    char* buffer = NULL;
    if ((!hasher || readingBack) && between) {
        buffer = (char*)GlobalAlloc(GMEM_FIXED, pieceSize);
        if (!buffer) {
            if (hasher)
                failed->memoryStillRead = !endPieceHasher(hasher, CannotWrite, NULL).letGo;
            else
                keepingError([&sha] { sha256Abandon(&sha); });
            failed->failure = CannotWrite;
            return 0;
        }
    }
    Sha256* series = digest && !hasher ? &sha : NULL;
    int failure = 0;
    if (!seekTo(from))
        failure = SourceUnreadable;
    else if (to && !seekTo(to))
        failure = CannotWrite;
    for (DWORD done = 0; done < size && !failure;) {
        DWORD count = size - done < pieceSize ? size - done : pieceSize;
        failure = copyPiece(from, to, done, count, buffer, hasher, readingBack, series);
        done += count;
        if (!failure && progress && progress->copied &&
            !progress->copied(progress->context, done)) {
            SetLastError(ERROR_CANCELLED);
            failure = Stopped;
        }
    }
    // The flush goes on while the thread reads back the last pieces.
    if (!failure && readingBack && !FlushFileBuffers(to->file))
        failure = CannotWrite;
    if (hasher) {
        HashEnd end = endPieceHasher(hasher, failure, digest);
        failure = end.failure;
        failed->memoryStillRead = !end.letGo;
    } else if (series && !failure) {
        if (!sha256Finish(series, digest))
            failure = CannotCheck;
    } else if (series) {
        keepingError([series] { sha256Abandon(series); });
    }
    if (!failure && expected && !sha256Equal(digest, expected))
        failure = NotReleased;
    if (buffer)
        keepingError([buffer] { GlobalFree(GlobalHandle(buffer)); });
    if (failure)
        failed->failure = (ReplaceFailure)failure;
    return !failure;
}

int copyPieces(const PieceEnd* from, const PieceEnd* to, DWORD size, const BYTE* digest,
               const ReplaceProgress* progress, CopyFailure* failed)
{
    BYTE made[kSha256Size];
    return movePieces(from, to, size, digest, digest ? made : NULL, progress, failed);
}

int hashPieces(const PieceEnd* from, DWORD size, BYTE digest[kSha256Size],
               const ReplaceProgress* progress, CopyFailure* failed)
{
    return movePieces(from, NULL, size, NULL, digest, progress, failed);
}
