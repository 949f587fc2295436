// Copying contents piece by piece: from a file's extent or from memory, into a file or into
// memory, hashing each piece as it goes where a digest is asked for. Every copy the file
// replacement makes (payload to staging file, payload to memory or to a temporary file, old
// bytes kept and put back, checked bytes written in place) is one call of copyPieces, so the
// bytes that reach the destination are the very bytes that were hashed.
#ifndef REPLACE_PIECE_COPY_H
#define REPLACE_PIECE_COPY_H

#include "platform.h"
#include "replace.h"

// Pieces are this large: the memory a copy needs does not grow with the contents, and a piece
// stays in the processor's cache between its hashing and its write.
#define REPLACE_PIECE_SIZE (1024u * 1024u)

// A handle as CreateFileA gives it: neither null nor INVALID_HANDLE_VALUE.
inline int isOpen(HANDLE file)
{
    return file != NULL && file != INVALID_HANDLE_VALUE;
}

// One end of a copy: `size` bytes at `data` when data is not null, otherwise the extent of
// the open file `file` that starts at `offset` (the file is moved there first). A destination
// file may also give `readBack`, a second handle of it open for reading only, which the copy
// takes over and closes: a digest is then taken from the bytes read back from the file, and
// the file is flushed before the copy waits for the digest.
struct PieceEnd {
    const void* data;
    HANDLE file;
    DWORD offset;
    HANDLE readBack = NULL;
};

// Why a copy failed: CannotWrite (the destination could not be written whole, or no buffer for
// a piece could be had, before anything was copied), SourceUnreadable, NotReleased, CannotCheck
// or Stopped. memoryStillRead: the hashing thread could not be seen to let go of the pieces,
// which may lie in the memory of either end; that memory must then never be released.
struct CopyFailure {
    ReplaceFailure failure;
    int memoryStillRead;
};

// Copies `size` bytes from `from` to `to` in pieces of REPLACE_PIECE_SIZE. A file end is
// read or written from `offset`; a memory destination's data is written through (it must
// hold `size` bytes). With `digest` (SHA-256, or null), every piece is hashed from where it
// lies and the digest of the whole is compared at the end, once every piece is hashed; the
// bytes hashed are the bytes written. Where the system has two processors or more, a thread of
// its own hashes the pieces while the next are read and written (piece_hasher.h), with a few
// piece buffers; otherwise, or where that thread cannot be had, the pieces are hashed in
// series with one buffer: the same result either way. A piece buffer is needed only between
// two files; it, and the hashing thread, are had before the first byte moves, so a process
// short of memory changes nothing. Flushes nothing. `progress` may be null. Returns 1 when the
// destination holds the contents (with the digest, when one was asked); 0 with *failed filled
// otherwise. The last error is that of the failing call.
int copyPieces(const PieceEnd* from, const PieceEnd* to, DWORD size, const BYTE* digest,
               const ReplaceProgress* progress, CopyFailure* failed);

// Reads `size` bytes of `from` in pieces, as copyPieces does, and writes their SHA-256 into
// `digest`, hashing each piece as it is read. Returns 1 with the
// digest; 0 with *failed filled otherwise (SourceUnreadable, CannotCheck, Stopped, or
// CannotWrite when no buffer for a piece could be had).
int hashPieces(const PieceEnd* from, DWORD size, BYTE digest[kDigestSize],
               const ReplaceProgress* progress, CopyFailure* failed);

#endif
