#include "piece_hasher.h"

#include "keeping_error.h"

// How long the caller waits for a piece's hash before it asks whether the thread has ended
// without answering (its own wait failed). A piece of 1 MiB hashes in a few milliseconds.
static const DWORD kAnswerPoll = 500;

// The piece handed over for one turn.
struct HandedPiece {
    const char* data;
    DWORD count;
};

// Slots for the pieces the thread may not have read yet, and the one the caller fills next.
enum { kSlots = kPiecesAhead + 1 };

// One side's way to sleep until the other has moved on: the sleeper says so in `asleep` before
// it waits on `wake`, and the other side releases `wake` only when it finds that said. So a
// side that finds what it needs already there makes no call into the system, which under Wine
// is a round trip through its server for each side.
struct Sleeper {
    volatile LONG asleep;
    HANDLE wake;
};

// One block, shared by the caller and the thread. The caller fills the slot of turn n before
// it counts the piece handed, and the thread reads it after it sees the count. The slots are
// used in turn, and the caller fills one only while fewer than kPiecesAhead pieces are
// unanswered, so it never writes a slot the thread has yet to read.
struct PieceHasher {
    Sha256 sha;
    HANDLE thread;
    HandedPiece slots[kSlots];
    // The caller's count: pieces handed so far or, reading back, bytes written so far; all ones
    // once the thread is to end. The thread's count: pieces, or bytes, hashed so far.
    volatile LONG handed;
    volatile LONG answered;
    Sleeper threadSleeper;  // the thread, waiting for a piece
    Sleeper callerSleeper;  // the caller, waiting for an answer
    // Thread: the error of the first piece that could not be hashed (0: none), set before the
    // answer for that piece; the error of its own wait that failed, set before it ends.
    volatile LONG hashError;
    volatile LONG endError;
    // The caller: the thread is to end at its next turn, whatever it was handed.
    volatile LONG ending;
    // The caller and the thread each hold the block; the last to let go releases it. The
    // caller lets go before the thread only where it cannot wait for the thread's end.
    volatile LONG holders;
    char* buffers[kPiecesAhead];
    // Reading back: the file, the extent to read and the thread's one buffer.
    HANDLE readBack;
    DWORD readOffset;
    DWORD readSize;
    DWORD pieceSize;
    char* readBuffer;
};

static DWORD readShared(volatile LONG* value)
{
    return (DWORD)InterlockedCompareExchange(value, 0, 0);
}

// Wakes the other side if it said it sleeps; its count was moved on before.
static void wakeSleeper(Sleeper* sleeper)
{
    if (InterlockedExchange(&sleeper->asleep, 0))
        ReleaseSemaphore(sleeper->wake, 1, NULL);
}

// Waits until *count is at least `target`, at most `timeout` ms at a time. WAIT_OBJECT_0 once it
// is, otherwise what the wait returned (WAIT_TIMEOUT or WAIT_FAILED). Each release of `wake`
// answers one `asleep` taken by the other side, and each is waited for here once: a sleeper
// that finds the count moved on after saying it sleeps takes back its word, or, where the
// other side took it first, takes the release that side is making.
static DWORD awaitCount(Sleeper* sleeper, volatile LONG* count, DWORD target, DWORD timeout)
{
    while (readShared(count) < target) {
        InterlockedExchange(&sleeper->asleep, 1);
        if (readShared(count) >= target) {
            if (!InterlockedExchange(&sleeper->asleep, 0))
                WaitForSingleObject(sleeper->wake, INFINITE);
            break;
        }
        DWORD waited = WaitForSingleObject(sleeper->wake, timeout);
        if (waited != WAIT_OBJECT_0)
            return waited;
    }
    return WAIT_OBJECT_0;
}

static void releaseBlock(PieceHasher* hasher)
{
    if (InterlockedDecrement(&hasher->holders) != 0)
        return;
    sha256Abandon(&hasher->sha);
    CloseHandle(hasher->threadSleeper.wake);
    CloseHandle(hasher->callerSleeper.wake);
    if (hasher->readBack)
        CloseHandle(hasher->readBack);
    GlobalFree(GlobalHandle(hasher));
}

// Reads the `count` bytes after the first `done` back from the file into the thread's buffer.
static int readPieceBack(PieceHasher* hasher, DWORD done, DWORD count)
{
    if (done == 0) {
        // Offsets of 2 GiB and more are no negative distance, since the high part is given.
        LONG high = 0;
        if (SetFilePointer(hasher->readBack, (LONG)hasher->readOffset, &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS)
            return 0;
    }
    DWORD read = 0;
    if (!ReadFile(hasher->readBack, hasher->readBuffer, count, &read, NULL))
        return 0;
    if (read != count) {
        SetLastError(ERROR_HANDLE_EOF);
        return 0;
    }
    return 1;
}

static void noteHashError(PieceHasher* hasher)
{
    if (!readShared(&hasher->hashError))
        InterlockedExchange(&hasher->hashError,
                            GetLastError() ? (LONG)GetLastError() : ERROR_INVALID_FUNCTION);
}

// What the caller's count must reach for the thread's next piece: the next turn, or, reading
// back, the end of the next piece of the file (past the end once all is read, which only the
// thread's end reaches).
static DWORD nextPieceEnd(const PieceHasher* hasher, DWORD turn, DWORD done)
{
    if (!hasher->readBack)
        return turn + 1;
    if (done == hasher->readSize)
        return done + 1;
    return hasher->readSize - done < hasher->pieceSize ? hasher->readSize
                                                       : done + hasher->pieceSize;
}

static DWORD WINAPI hashPieces(LPVOID context)
{
    PieceHasher* hasher = (PieceHasher*)context;
    DWORD done = 0;  // reading back: bytes hashed
    for (DWORD turn = 0;; ++turn) {
        DWORD next = nextPieceEnd(hasher, turn, done);
        if (awaitCount(&hasher->threadSleeper, &hasher->handed, next, INFINITE) != WAIT_OBJECT_0) {
            InterlockedExchange(&hasher->endError, (LONG)GetLastError());
            break;
        }
        if (readShared(&hasher->ending))
            break;
        if (readShared(&hasher->hashError)) {
            // Answered without hashing: the copy stops at the answer.
        } else if (!hasher->readBack) {
            HandedPiece piece = hasher->slots[turn % kSlots];
            if (!sha256Add(&hasher->sha, piece.data, piece.count))
                noteHashError(hasher);
        } else if (!readPieceBack(hasher, done, next - done) ||
                   !sha256Add(&hasher->sha, hasher->readBuffer, next - done)) {
            noteHashError(hasher);
        }
        if (hasher->readBack) {
            done = next;
            InterlockedExchange(&hasher->answered, (LONG)done);
        } else {
            InterlockedIncrement(&hasher->answered);
        }
        wakeSleeper(&hasher->callerSleeper);
    }
    releaseBlock(hasher);
    return 0;
}

// The block with `buffers` buffers of `bufferSize` bytes after it, and the thread started.
// Reading back, `readBack` and the extent are in the block before the thread starts: it
// reads them before its first wait.
static PieceHasher* startHasher(Sha256* sha, int buffers, DWORD bufferSize, HANDLE readBack,
                                DWORD readOffset, DWORD readSize)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors < 2)
        return NULL;
    DWORD header = (sizeof(PieceHasher) + 15) & ~15u;
    PieceHasher* hasher =
        (PieceHasher*)GlobalAlloc(GMEM_FIXED, header + buffers * (SIZE_T)bufferSize);
    if (!hasher)
        return NULL;
    *hasher = PieceHasher{};
    if (bufferSize)
        for (int i = 0; i < buffers; ++i)
            hasher->buffers[i] = (char*)hasher + header + i * (SIZE_T)bufferSize;
    hasher->readBack = readBack;
    hasher->readOffset = readOffset;
    hasher->readSize = readSize;
    hasher->pieceSize = bufferSize;
    hasher->readBuffer = hasher->buffers[0];
    // At most one release waits for each side at any time; the room is to spare.
    hasher->threadSleeper.wake = CreateSemaphoreA(NULL, 0, kSlots, NULL);
    hasher->callerSleeper.wake =
        hasher->threadSleeper.wake ? CreateSemaphoreA(NULL, 0, kSlots, NULL) : NULL;
    hasher->holders = 2;
    hasher->sha = *sha;
    hasher->thread =
        hasher->callerSleeper.wake ? CreateThread(NULL, 0, hashPieces, hasher, 0, NULL) : NULL;
    if (!hasher->thread) {
        if (hasher->threadSleeper.wake)
            CloseHandle(hasher->threadSleeper.wake);
        if (hasher->callerSleeper.wake)
            CloseHandle(hasher->callerSleeper.wake);
        GlobalFree(GlobalHandle(hasher));
        return NULL;
    }
    *sha = Sha256{};
    return hasher;
}

PieceHasher* startPieceHasher(Sha256* sha, DWORD bufferSize)
{
    return startHasher(sha, kPiecesAhead, bufferSize, NULL, 0, 0);
}

PieceHasher* startReadBackHasher(Sha256* sha, HANDLE readBack, DWORD offset, DWORD size,
                                 DWORD pieceSize)
{
    PieceHasher* hasher = startHasher(sha, 1, pieceSize, readBack, offset, size);
    if (!hasher)
        keepingError([readBack] { CloseHandle(readBack); });
    return hasher;
}

// Waits until the thread has answered for `pieces` pieces (reading back: bytes). 0 when that
// cannot be had: the wait failed, the thread ended without answering (its own wait failed), or
// a piece could not be hashed.
static int awaitAnswers(PieceHasher* hasher, DWORD pieces)
{
    for (;;) {
        DWORD waited = awaitCount(&hasher->callerSleeper, &hasher->answered, pieces, kAnswerPoll);
        if (waited == WAIT_OBJECT_0)
            break;
        if (waited != WAIT_TIMEOUT)
            return 0;
        if (WaitForSingleObject(hasher->thread, 0) == WAIT_OBJECT_0) {
            SetLastError((DWORD)readShared(&hasher->endError));
            return 0;
        }
    }
    if (readShared(&hasher->hashError)) {
        SetLastError((DWORD)readShared(&hasher->hashError));
        return 0;
    }
    return 1;
}

int awaitPieceRoom(PieceHasher* hasher, char** buffer)
{
    DWORD handed = (DWORD)hasher->handed;
    if (handed >= kPiecesAhead && !awaitAnswers(hasher, handed - kPiecesAhead + 1))
        return 0;
    *buffer = hasher->buffers[hasher->handed % kPiecesAhead];
    return 1;
}

void handPiece(PieceHasher* hasher, const char* piece, DWORD count)
{
    hasher->slots[hasher->handed % kSlots] = HandedPiece{piece, count};
    InterlockedIncrement(&hasher->handed);
    wakeSleeper(&hasher->threadSleeper);
}

void pieceWritten(PieceHasher* hasher, DWORD written)
{
    InterlockedExchange(&hasher->handed, (LONG)written);
    wakeSleeper(&hasher->threadSleeper);
}

HashEnd endPieceHasher(PieceHasher* hasher, int failure, BYTE digest[kSha256Size])
{
    // Once every piece is answered the thread no longer touches the pieces or the hash.
    if (!failure && !awaitAnswers(hasher, (DWORD)hasher->handed))
        failure = CannotCheck;
    int answered = readShared(&hasher->answered) == (DWORD)hasher->handed;
    if (!failure && !sha256Finish(&hasher->sha, digest))
        failure = CannotCheck;
    DWORD error = GetLastError();
    // The end: the count past any the thread may wait for, whatever it has yet to hash.
    InterlockedExchange(&hasher->ending, 1);
    InterlockedExchange(&hasher->handed, -1);
    wakeSleeper(&hasher->threadSleeper);
    // Where its end cannot be waited for, the thread may still be hashing a piece: the block
    // stays with it, and it releases it when it ends; the pieces' memory, where it is not the
    // block's own, is the caller's to keep.
    HashEnd end = {failure, answered};
    if (WaitForSingleObject(hasher->thread, INFINITE) == WAIT_OBJECT_0)
        end.letGo = 1;
    CloseHandle(hasher->thread);
    releaseBlock(hasher);
    SetLastError(error);
    return end;
}
