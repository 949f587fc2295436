#include "adler32.h"

// 5552 bytes is the longest run whose sums cannot overflow 32 bits before the modulo.
static const DWORD kAdlerBase = 65521;
static const DWORD kAdlerRun = 5552;

DWORD adler32(const BYTE* bytes, DWORD count)
{
    DWORD a = 1, b = 0;
    while (count > 0) {
        DWORD run = count < kAdlerRun ? count : kAdlerRun;
        count -= run;
        while (run-- > 0) {
            a += *bytes++;
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return (b << 16) | a;
}
