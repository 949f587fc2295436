// The two ways of hashing SHA-256 blocks, behind sha256.cpp: each takes the eight words of the
// state and hashes whole blocks of 64 bytes into them.
#ifndef REPLACE_SHA256_BLOCKS_H
#define REPLACE_SHA256_BLOCKS_H

#include "sha256.h"

// Portable code: runs on every processor.
void sha256BlocksPortable(DWORD state[8], const BYTE* blocks, DWORD count);

// The processor's SHA extensions. Call only where sha256ExtensionsPresent() says so: built for
// those instructions alone, it would fault on a processor without them.
void sha256BlocksExtensions(DWORD state[8], const BYTE* blocks, DWORD count);

// 1 when the processor (by CPUID) has the SHA extensions and the SSE2, SSSE3 and SSE4.1 that
// sha256BlocksExtensions also uses.
int sha256ExtensionsPresent(void);

// The round constants of FIPS 180-4, 4.2.2.
extern const DWORD kSha256RoundConstants[64];

#endif
