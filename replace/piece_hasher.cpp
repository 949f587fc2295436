#include "piece_hasher.h"

// How long the caller waits for a piece's hash before it asks whether the thread has ended
// without answering (its own wait failed). A piece of 1 MiB hashes in a few milliseconds.
static const DWORD kAnswerPoll = 500;

// How many times a side looks at the other's count before it sleeps. A piece takes about a
// millisecond to copy or hash, and the two sides take turns about that often; waking a thread
// that sleeps on a kernel object costs a good part of that under Wine (each wait and release
// is a request to its server) and on a virtual machine (a processor that went idle). So a side
// first watches the count for about that long, with the processor told it is waiting.
static const int kWatches = 1 << 14;

// The piece handed over for one turn; data null tells the thread to end.
struct HandedPiece {
    const char* data;
    DWORD count;
};

// One direction of the hand-off: a count that one side raises by 1 per turn and the other
// waits to see reach a turn. The waiter that found it short after watching sleeps on the
// semaphore, saying so in `asleep`; the raiser releases the semaphore only for a sleeper,
// once per sleep, so that two sides that keep pace make no system call at all.
struct Turns {
    volatile LONG count;
    volatile LONG asleep;
    HANDLE semaphore;
};

// One block, shared by the caller and the thread. The caller fills the slot of turn n before
// it raises `handed`, and the thread reads it once it sees that: the two slots are used in
// turn, and the caller fills the next one only once the thread has answered for the one
// before, or to tell it to end, so it never writes the slot the thread may be reading.
struct PieceHasher {
    Sha256 sha;
    HANDLE thread;
    Turns handed;  // pieces handed (and the end)
    Turns hashed;  // the thread's answers: one per piece
    HandedPiece slots[2];
    unsigned turn;  // caller: pieces handed so far
    // Thread: the error of the first piece that could not be hashed (0: none), set before the
    // answer for that piece; the error of its own wait that failed, set before it ends.
    DWORD hashError;
    DWORD endError;
    // The caller and the thread each hold the block; the last to let go releases it. The
    // caller lets go before the thread only where it cannot wait for the thread's end.
    volatile LONG holders;
    char* buffers[2];
};

static void raiseTurns(Turns* turns)
{
    InterlockedIncrement(&turns->count);
    if (InterlockedExchange(&turns->asleep, 0))
        ReleaseSemaphore(turns->semaphore, 1, NULL);
}

static int reached(Turns* turns, LONG turn)
{
    return InterlockedCompareExchange(&turns->count, 0, 0) >= turn;
}

// Says the waiter no longer sleeps. Where the raiser has already seen it asleep, its release
// comes (it releases right after it looks), and is taken here, so that no later sleep ends
// early on it. WAIT_OBJECT_0, or WAIT_FAILED where that release cannot be taken.
static DWORD wakeUp(Turns* turns)
{
    if (InterlockedExchange(&turns->asleep, 0))
        return WAIT_OBJECT_0;
    return WaitForSingleObject(turns->semaphore, INFINITE);
}

// Waits until `turns` has reached `turn`: WAIT_OBJECT_0 then, otherwise WAIT_TIMEOUT after
// `milliseconds` asleep or WAIT_FAILED, as WaitForSingleObject gives them.
static DWORD awaitTurn(Turns* turns, LONG turn, DWORD milliseconds)
{
    for (int watch = 0; watch < kWatches; ++watch) {
        if (reached(turns, turn))
            return WAIT_OBJECT_0;
        YieldProcessor();
    }
    for (;;) {
        InterlockedExchange(&turns->asleep, 1);
        if (reached(turns, turn))
            return wakeUp(turns);
        DWORD waited = WaitForSingleObject(turns->semaphore, milliseconds);
        if (waited == WAIT_TIMEOUT) {
            DWORD error = GetLastError();
            if (wakeUp(turns) != WAIT_OBJECT_0)
                return WAIT_FAILED;
            if (reached(turns, turn))
                return WAIT_OBJECT_0;
            SetLastError(error);
            return WAIT_TIMEOUT;
        }
        if (waited != WAIT_OBJECT_0)
            return waited;
    }
}

static void releaseBlock(PieceHasher* hasher)
{
    if (InterlockedDecrement(&hasher->holders) != 0)
        return;
    sha256Abandon(&hasher->sha);
    CloseHandle(hasher->handed.semaphore);
    CloseHandle(hasher->hashed.semaphore);
    GlobalFree(GlobalHandle(hasher));
}

static DWORD WINAPI hashPieces(LPVOID context)
{
    PieceHasher* hasher = (PieceHasher*)context;
    for (unsigned turn = 0;; ++turn) {
        if (awaitTurn(&hasher->handed, (LONG)turn + 1, INFINITE) != WAIT_OBJECT_0) {
            hasher->endError = GetLastError();
            break;
        }
        HandedPiece piece = hasher->slots[turn % 2];
        if (!piece.data)
            break;
        if (!hasher->hashError && !sha256Add(&hasher->sha, piece.data, piece.count))
            hasher->hashError = GetLastError() ? GetLastError() : ERROR_INVALID_FUNCTION;
        raiseTurns(&hasher->hashed);
    }
    releaseBlock(hasher);
    return 0;
}

PieceHasher* startPieceHasher(Sha256* sha, DWORD bufferSize)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors < 2)
        return NULL;
    DWORD header = (sizeof(PieceHasher) + 15) & ~15u;
    PieceHasher* hasher = (PieceHasher*)GlobalAlloc(GMEM_FIXED, header + 2 * (SIZE_T)bufferSize);
    if (!hasher)
        return NULL;
    *hasher = PieceHasher{};
    if (bufferSize) {
        hasher->buffers[0] = (char*)hasher + header;
        hasher->buffers[1] = hasher->buffers[0] + bufferSize;
    }
    hasher->handed.semaphore = CreateSemaphoreA(NULL, 0, 1, NULL);
    hasher->hashed.semaphore = hasher->handed.semaphore ? CreateSemaphoreA(NULL, 0, 1, NULL) : NULL;
    hasher->holders = 2;
    hasher->sha = *sha;
    hasher->thread =
        hasher->hashed.semaphore ? CreateThread(NULL, 0, hashPieces, hasher, 0, NULL) : NULL;
    if (!hasher->thread) {
        if (hasher->handed.semaphore)
            CloseHandle(hasher->handed.semaphore);
        if (hasher->hashed.semaphore)
            CloseHandle(hasher->hashed.semaphore);
        GlobalFree(GlobalHandle(hasher));
        return NULL;
    }
    *sha = Sha256{};
    return hasher;
}

char* pieceHasherBuffer(PieceHasher* hasher, unsigned turn)
{
    return hasher->buffers[turn % 2];
}

// Waits for the thread's answer for the piece handed last. 0 when it cannot be had: the wait
// failed, or the thread ended without answering (its own wait failed).
static int awaitAnswer(PieceHasher* hasher)
{
    for (;;) {
        DWORD waited = awaitTurn(&hasher->hashed, (LONG)hasher->turn, kAnswerPoll);
        if (waited == WAIT_OBJECT_0)
            break;
        if (waited != WAIT_TIMEOUT)
            return 0;
        if (WaitForSingleObject(hasher->thread, 0) == WAIT_OBJECT_0) {
            SetLastError(hasher->endError);
            return 0;
        }
    }
    if (hasher->hashError) {
        SetLastError(hasher->hashError);
        return 0;
    }
    return 1;
}

static void hand(PieceHasher* hasher, const char* data, DWORD count)
{
    hasher->slots[hasher->turn % 2] = HandedPiece{data, count};
    ++hasher->turn;
    raiseTurns(&hasher->handed);
}

int handPiece(PieceHasher* hasher, const char* piece, DWORD count)
{
    if (hasher->turn > 0 && !awaitAnswer(hasher))
        return 0;
    hand(hasher, piece, count);
    return 1;
}

int compareDigest(Sha256* sha, const BYTE* expected)
{
    BYTE digest[kSha256Size];
    if (!sha256Finish(sha, digest))
        return CannotCheck;
    return sha256Equal(digest, expected) ? 0 : NotReleased;
}

HashEnd endPieceHasher(PieceHasher* hasher, int failure, const BYTE* expected)
{
    // Once the last piece is answered the thread no longer touches the pieces or the hash.
    int answered = hasher->turn == 0;
    if (!failure && hasher->turn > 0) {
        answered = awaitAnswer(hasher);
        if (!answered)
            failure = CannotCheck;
    }
    if (!failure)
        failure = compareDigest(&hasher->sha, expected);
    DWORD error = GetLastError();
    hand(hasher, NULL, 0);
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
