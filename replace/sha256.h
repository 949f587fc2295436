// SHA-256 (FIPS 180-4) of the updater's own, with no call into the system: a released updater
// checks its payload on every Windows it starts on, also where the system has no SHA-256 of
// its own.
//
// The blocks are hashed by the processor's SHA extensions where it has them (with the SSSE3
// and SSE4.1 they need), chosen once when the program starts, and by portable code everywhere
// else. Both give the same digests; each hash keeps the way it was started with.
#ifndef REPLACE_SHA256_H
#define REPLACE_SHA256_H

#include "platform.h"

enum { kSha256Size = 32 };

// Hashes `count` blocks of 64 bytes at `blocks` into `state`.
typedef void (*Sha256Blocks)(DWORD state[8], const BYTE* blocks, DWORD count);

// One hash under way: its state, the bytes not yet making a whole block, and the way its
// blocks are hashed. All zero when no hash is held; a plain record, copied freely.
struct Sha256 {
    DWORD state[8];
    unsigned long long length;  // bytes added so far
    BYTE partial[64];
    DWORD partialSize;
    Sha256Blocks blocks;
};

// Starts a hash. Always 1: the hash needs nothing from the system. (Callers still test the
// result; it was 0 where a system could not compute SHA-256.)
int sha256Start(Sha256* sha);
// Adds `size` bytes, which may be any piece of the message. Always 1.
int sha256Add(Sha256* sha, const void* data, DWORD size);
// Writes the digest of every byte added and empties the hash. Always 1.
int sha256Finish(Sha256* sha, BYTE digest[kSha256Size]);
// Empties a hash that is not finished; does nothing for one not held.
void sha256Abandon(Sha256* sha);

// 1 when the two digests are equal.
int sha256Equal(const BYTE* a, const BYTE* b);

// 1 when hashes started now use the processor's SHA extensions, 0 when the portable code.
int sha256UsesExtensions(void);

// For tests and measurements: with `portable` non-zero, hashes started from then on use the
// portable code even where the processor has the SHA extensions; with 0, the choice made at
// start again. The updater never calls it.
void sha256UsePortable(int portable);

#endif
