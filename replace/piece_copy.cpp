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

// One piece: read into place (the buffer, or straight into a memory destination), hashed
// (beside the copy by `hasher`, or here with `sha`) and written. `piece` is where its bytes
// lie once read.
// Returns 0 when the piece was copied, otherwise why not.
static int copyPiece(const PieceEnd* from, const PieceEnd* to, DWORD done, DWORD count,
                     char* buffer, PieceHasher* hasher, Sha256* sha)
{
    const char* piece;
    if (from->data)
        piece = (const char*)from->data + done;
    else if (to->data)
        piece = (const char*)to->data + done;
    else
        piece = buffer;
    if (!from->data && !readWhole(from->file, (void*)piece, count))
        return SourceUnreadable;
    if (hasher && !handPiece(hasher, piece, count))
        return CannotCheck;
    if (sha && !sha256Add(sha, piece, count))
        return CannotCheck;
    if (to->data) {
        char* into = (char*)to->data + done;
        if (into != piece)
            for (DWORD i = 0; i < count; ++i)
                into[i] = piece[i];
    } else if (!writeWhole(to->file, piece, count)) {
        return CannotWrite;
    }
    return 0;
}

int copyPieces(const PieceEnd* from, const PieceEnd* to, DWORD size, const BYTE* digest,
               const ReplaceProgress* progress, CopyFailure* failed)
{
    failed->memoryStillRead = 0;
    DWORD pieceSize = size < REPLACE_PIECE_SIZE ? size : REPLACE_PIECE_SIZE;
    int between = !from->data && !to->data;
    Sha256 sha = {};
    if (digest && !sha256Start(&sha)) {
        failed->failure = CannotCheck;
        return 0;
    }
    PieceHasher* hasher = digest ? startPieceHasher(&sha, between ? pieceSize : 0) : NULL;
    char* buffer = NULL;
    if (!hasher && between) {
        buffer = (char*)GlobalAlloc(GMEM_FIXED, pieceSize);
        if (!buffer) {
            keepingError([&sha] { sha256Abandon(&sha); });
            failed->failure = CannotWrite;
            return 0;
        }
    }
    Sha256* series = digest && !hasher ? &sha : NULL;
    int failure = 0;
    if (!seekTo(from))
        failure = SourceUnreadable;
    else if (!seekTo(to))
        failure = CannotWrite;
    for (DWORD done = 0, turn = 0; done < size && !failure; ++turn) {
        DWORD count = size - done < pieceSize ? size - done : pieceSize;
        char* into = hasher ? pieceHasherBuffer(hasher, turn) : buffer;
        failure = copyPiece(from, to, done, count, into, hasher, series);
        done += count;
        if (!failure && progress && progress->copied &&
            !progress->copied(progress->context, done)) {
            SetLastError(ERROR_CANCELLED);
            failure = Stopped;
        }
    }
    if (hasher) {
        HashEnd end = endPieceHasher(hasher, failure, digest);
        failure = end.failure;
        failed->memoryStillRead = !end.letGo;
    } else if (series && !failure) {
        failure = compareDigest(series, digest);
    } else if (series) {
        keepingError([series] { sha256Abandon(series); });
    }
    if (buffer)
        keepingError([buffer] { GlobalFree(GlobalHandle(buffer)); });
    if (failure)
        failed->failure = (ReplaceFailure)failure;
    return !failure;
}
