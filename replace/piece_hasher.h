// Hashing the pieces of a copy on a thread of its own, beside the copy: while the caller reads
// and writes the next piece, the thread hashes the one before, so that the check costs about
// the longer of the copy and the hash rather than their sum.
//
// The thread is handed one piece at a time and hashes it where it lies; the caller hands the
// next only once the one before is hashed. The pieces' bytes must stay unchanged until then:
// a buffer of the hasher's own is read into again only two pieces later, after its piece was
// both written and hashed, so the bytes hashed are exactly the bytes written.
#ifndef COMMON_PIECE_HASHER_H
#define COMMON_PIECE_HASHER_H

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

// Ends the hashing: with `outcome` Copied, waits for the last piece to be hashed and compares
// the digest with `expected`, giving Copied, NotReleased or CannotCheck; otherwise gives
// `outcome` back. Stops the thread and releases everything; the last error is kept for a
// failed outcome.
CopyOutcome endPieceHasher(PieceHasher* hasher, CopyOutcome outcome, const BYTE* expected);

// Takes the digest of `sha` and releases it: Copied when it is `expected`, NotReleased when
// not, CannotCheck when it cannot be had. For the copy that hashes in series as well.
CopyOutcome compareDigest(Sha256* sha, const BYTE* expected);

#endif
