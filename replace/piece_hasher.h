// Hashing the pieces of a copy on a thread of its own, beside the copy: while the caller reads
// and writes the next pieces, the thread hashes those before, so that the check costs about
// the longer of the copy and the hash rather than their sum.
//
// The caller may be up to kPiecesAhead pieces ahead of the thread: the thread, the slower side
// where the copy comes from the page cache, then always finds the next piece handed and never
// waits for the caller to wake, which under Wine is a round trip through its server for each
// side. The thread hashes each piece where it lies; the pieces' bytes must stay unchanged until
// it has answered for them: a buffer of the hasher's own is read into again only once the piece
// read into it before was answered, so the bytes hashed are exactly the bytes written.
//
// Where the pieces go into a file that can be read back, the thread can instead read each
// piece back from the file once it is written: the copy then never waits for the hash, the
// system's file cache holding what the thread has yet to read, and the bytes hashed are the
// file's own.
#ifndef REPLACE_PIECE_HASHER_H
#define REPLACE_PIECE_HASHER_H

#include "piece_copy.h"
#include "sha256.h"

// How many pieces the caller may have handed that the thread has not answered for yet: also
// the number of buffers of a hasher that has them.
enum { kPiecesAhead = 3 };

struct PieceHasher;

// Takes over the started hash `sha` and starts the thread, with kPiecesAhead buffers of
// `bufferSize` bytes for the pieces (0: the caller has its pieces in memory already). Null
// where the system has one processor, or the memory, a semaphore or the thread cannot be had:
// `sha` is then still the caller's, who hashes in series. On success `sha` is emptied.
PieceHasher* startPieceHasher(Sha256* sha, DWORD bufferSize);

// Takes over the started hash `sha` and `readBack`, a handle of the destination file open for
// reading and no other use, and starts the thread, which reads the `size` bytes from `offset`
// on back from that file, in pieces of at most `pieceSize` bytes, each once it is written
// (pieceWritten). Null as for startPieceHasher; `readBack` is closed then too.
PieceHasher* startReadBackHasher(Sha256* sha, HANDLE readBack, DWORD offset, DWORD size,
                                 DWORD pieceSize);

// A hasher that reads back: the first `written` bytes of the extent are in the file (the count
// never falls). Never waits.
void pieceWritten(PieceHasher* hasher, DWORD written);

// A hasher that does not read back: waits until the thread holds fewer than kPiecesAhead pieces, so
// that the next piece may be read, and gives in *buffer the hasher's buffer to read it into (null
// for a hasher without buffers). 0 when an answer could not be had (a piece that could not be
// hashed, or the thread could not be waited for), with its error as the last error: the copy must
// stop.
int awaitPieceRoom(PieceHasher* hasher, char** buffer);

// Hands the next piece, `count` bytes at `piece`, to the thread; called once after each
// awaitPieceRoom that succeeded, it never waits.
void handPiece(PieceHasher* hasher, const char* piece, DWORD count);

// How the hashing ended: failure 0 when the digest was had, otherwise a ReplaceFailure; letGo 1
// once the thread is known to read no piece any more (every piece handed was answered, or the
// thread has ended). With letGo 0 the memory the pieces lie in must never be released: the
// thread may still read it.
struct HashEnd {
    int failure;
    int letGo;
};

// Ends the hashing: with `failure` 0, waits for every piece to be hashed and writes the digest
// of them all into `digest`, or fails with CannotCheck; otherwise gives `failure` back. Stops
// the thread and releases everything the thread no longer reads; the last error is kept for a
// failure.
HashEnd endPieceHasher(PieceHasher* hasher, int failure, BYTE digest[kSha256Size]);

#endif
