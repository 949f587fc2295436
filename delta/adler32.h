// Adler-32 (RFC 1950), the checksum xdelta3 adds to a window of the new file.
#ifndef DELTA_ADLER32_H
#define DELTA_ADLER32_H

#include "platform.h"

// The Adler-32 of `count` bytes; 1 for none. Where the processor has SSSE3 (by CPUID, asked
// once at start), 32 bytes at a time in SSE registers; otherwise a byte at a time.
DWORD adler32(const BYTE* bytes, DWORD count);

// For tests and measurements: with `portable` non-zero, the byte-at-a-time code even where the
// processor has SSSE3; with 0, the choice made at start again. The updater never calls it.
void adler32UsePortable(int portable);

#endif
