#include "piece_hasher.h"

// How long the caller waits for a piece's hash before it asks whether the thread has ended
// without answering (its own wait failed). A piece of 1 MiB hashes in a few milliseconds.
static const DWORD kAnswerPoll = 500;

// The piece handed over for one turn; data null tells the thread to end.
struct HandedPiece {
    const char* data;
    DWORD count;
};

// Slots for the pieces the thread may not have read yet, and one for the end.
enum { kSlots = kPiecesAhead + 1 };

// One block, shared by the caller and the thread. The caller fills the slot of turn n before
// it releases `handed`, and the thread reads it after its wait. The slots are used in turn, and
// the caller fills one only while fewer than kPiecesAhead pieces are unanswered (or to tell the
// thread to end), so it never writes a slot the thread has yet to read.
struct PieceHasher {
    Sha256 sha;
    HANDLE thread;
    // Semaphores, so that no release is lost where several come before a wait.
    HANDLE handed;  // a slot is filled: one count per turn
    HANDLE hashed;  // the thread's answer: one count per piece
    HandedPiece slots[kSlots];
    unsigned turn;      // caller: pieces handed so far
    unsigned answered;  // caller: answers taken so far
    // Thread: the error of the first piece that could not be hashed (0: none), set before the
    // answer for that piece; the error of its own wait that failed, set before it ends.
    DWORD hashError;
    DWORD endError;
    // The caller and the thread each hold the block; the last to let go releases it. The
    // caller lets go before the thread only where it cannot wait for the thread's end.
    volatile LONG holders;
    char* buffers[kPiecesAhead];
};

static void releaseBlock(PieceHasher* hasher)
{
    if (InterlockedDecrement(&hasher->holders) != 0)
        return;
    sha256Abandon(&hasher->sha);
    CloseHandle(hasher->handed);
    CloseHandle(hasher->hashed);
    GlobalFree(GlobalHandle(hasher));
}

static DWORD WINAPI hashPieces(LPVOID context)
{
    PieceHasher* hasher = (PieceHasher*)context;
    for (unsigned turn = 0;; ++turn) {
        if (WaitForSingleObject(hasher->handed, INFINITE) != WAIT_OBJECT_0) {
            hasher->endError = GetLastError();
            break;
        }
        HandedPiece piece = hasher->slots[turn % kSlots];
        if (!piece.data)
            break;
        if (!hasher->hashError && !sha256Add(&hasher->sha, piece.data, piece.count))
            hasher->hashError = GetLastError() ? GetLastError() : ERROR_INVALID_FUNCTION;
        ReleaseSemaphore(hasher->hashed, 1, NULL);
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
    PieceHasher* hasher =
        (PieceHasher*)GlobalAlloc(GMEM_FIXED, header + kPiecesAhead * (SIZE_T)bufferSize);
    if (!hasher)
        return NULL;
    *hasher = PieceHasher{};
    if (bufferSize)
        for (int i = 0; i < kPiecesAhead; ++i)
            hasher->buffers[i] = (char*)hasher + header + i * (SIZE_T)bufferSize;
    hasher->handed = CreateSemaphoreA(NULL, 0, kSlots, NULL);
    hasher->hashed = hasher->handed ? CreateSemaphoreA(NULL, 0, kSlots, NULL) : NULL;
    hasher->holders = 2;
    hasher->sha = *sha;
    hasher->thread = hasher->hashed ? CreateThread(NULL, 0, hashPieces, hasher, 0, NULL) : NULL;
    if (!hasher->thread) {
        if (hasher->handed)
            CloseHandle(hasher->handed);
        if (hasher->hashed)
            CloseHandle(hasher->hashed);
        GlobalFree(GlobalHandle(hasher));
        return NULL;
    }
    *sha = Sha256{};
    return hasher;
}

// Takes the thread's answer for the oldest piece not yet answered. 0 when it cannot be had:
// the wait failed, the thread ended without answering (its own wait failed), or a piece could
// not be hashed.
static int awaitAnswer(PieceHasher* hasher)
{
    for (;;) {
        DWORD waited = WaitForSingleObject(hasher->hashed, kAnswerPoll);
        if (waited == WAIT_OBJECT_0)
            break;
        if (waited != WAIT_TIMEOUT)
            return 0;
        if (WaitForSingleObject(hasher->thread, 0) == WAIT_OBJECT_0) {
            SetLastError(hasher->endError);
            return 0;
        }
    }
    ++hasher->answered;
    if (hasher->hashError) {
        SetLastError(hasher->hashError);
        return 0;
    }
    return 1;
}

int awaitPieceRoom(PieceHasher* hasher, char** buffer)
{
    while (hasher->turn - hasher->answered >= kPiecesAhead)
        if (!awaitAnswer(hasher))
            return 0;
    *buffer = hasher->buffers[hasher->turn % kPiecesAhead];
    return 1;
}

static void hand(PieceHasher* hasher, const char* data, DWORD count)
{
    hasher->slots[hasher->turn % kSlots] = HandedPiece{data, count};
    ++hasher->turn;
    ReleaseSemaphore(hasher->handed, 1, NULL);
}

void handPiece(PieceHasher* hasher, const char* piece, DWORD count)
{
    hand(hasher, piece, count);
}

HashEnd endPieceHasher(PieceHasher* hasher, int failure, BYTE digest[kSha256Size])
{
    // Once every piece is answered the thread no longer touches the pieces or the hash.
    while (!failure && hasher->answered != hasher->turn)
        if (!awaitAnswer(hasher))
            failure = CannotCheck;
    int answered = hasher->answered == hasher->turn;
    if (!failure && !sha256Finish(&hasher->sha, digest))
        failure = CannotCheck;
    DWORD error = GetLastError();
    // The end takes the slot after the last piece: with kPiecesAhead pieces unanswered, that is
    // still one the thread has read already.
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
