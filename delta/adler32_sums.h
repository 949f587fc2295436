// The two ways of taking an Adler-32, behind adler32.cpp: each carries on the checksum
// `adler` (1 at the start) over `count` more bytes.
#ifndef DELTA_ADLER32_SUMS_H
#define DELTA_ADLER32_SUMS_H

#include "platform.h"

// 5552 bytes is the longest run whose sums cannot overflow 32 bits before the modulo.
const DWORD kAdlerBase = 65521;
const DWORD kAdlerRun = 5552;

// A byte at a time: runs on every processor.
DWORD adler32Portable(DWORD adler, const BYTE* bytes, DWORD count);

// 32 bytes at a time with SSSE3. Call only where adler32Ssse3Present() says so: built for
// those instructions alone, it would fault on a processor without them.
DWORD adler32Ssse3(DWORD adler, const BYTE* bytes, DWORD count);

// 1 when the processor (by CPUID) has SSE2 and SSSE3.
int adler32Ssse3Present(void);

#endif
