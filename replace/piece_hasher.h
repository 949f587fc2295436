// Hashing the pieces of a copy on a thread of its own, beside the copy: while the caller reads
// and writes the next piece, the thread hashes the one before, so that the check costs about
// the longer of the copy and the hash rather than their sum.
//
// The thread is handed one piece at a time and hashes it where it lies; the caller hands the
// next only once the one before is hashed. The pieces' bytes must stay unchanged until then:
// a buffer of the hasher's own is read into again only two pieces later, after its piece was
// both written and hashed, so the bytes hashed are exactly the bytes written.
#ifndef REPLACE_PIECE_HASHER_H
#define REPLACE_PIECE_HASHER_H

#include "piece_copy.h"
#include "sha256.h"

struct PieceHasher;

// Takes over the started hash `sha` and starts the thread, with two buffers of `bufferSize`
// bytes for the pieces (0: the copy has its pieces in memory already). Null where the system
// has one processor, or the memory, a semaphore or the thread cannot be had: `sha` is then still
// the caller's, who hashes in series. On success `sha` is emptied.
PieceHasher* startPieceHasher(Sha256* sha, DWORD bufferSize);

// The buffer for piece number `turn` (0, 1, 2...): the two buffers in turn.
char* pieceHasherBuffer(PieceHasher* hasher, unsigned turn);

// Hands the next piece, `count` bytes at `piece`, to the thread, once the piece handed before
// is hashed. 0 when that one could not be hashed, or the thread could not be waited for, with
// its error as the last error: the copy must stop.
int handPiece(PieceHasher* hasher, const char* piece, DWORD count);

// How the hashing ended: failure 0 when the digest is the expected one, otherwise a
// ReplaceFailure; letGo 1 once the thread is known to read no piece any more (every piece
// handed was answered, or the thread has ended). With letGo 0 the memory the pieces lie in
// must never be released: the thread may still read it.
struct HashEnd {
    int failure;
    int letGo;
};

// Ends the hashing: with `failure` 0, waits for the last piece to be hashed and compares the
// digest with `expected`, giving 0, NotReleased or CannotCheck; otherwise gives `failure` back.
// Stops the thread and releases everything the thread no longer reads; the last error is kept
// for a failure.
HashEnd endPieceHasher(PieceHasher* hasher, int failure, const BYTE* expected);

// Takes the digest of `sha` and releases it: 0 when it is `expected`, NotReleased when not,
// CannotCheck when it cannot be had. For the copy that hashes in series as well.
int compareDigest(Sha256* sha, const BYTE* expected);

#endif
