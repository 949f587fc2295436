#include "adler32.h"

#include "adler32_sums.h"

typedef DWORD (*AdlerSums)(DWORD adler, const BYTE* bytes, DWORD count);

// Chosen once, before the program's own code runs.
static const AdlerSums kFastestSums = adler32Ssse3Present() ? adler32Ssse3 : adler32Portable;
static int portableForced = 0;

DWORD adler32Portable(DWORD adler, const BYTE* bytes, DWORD count)
{
    DWORD a = adler & 0xFFFF, b = adler >> 16;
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

DWORD adler32(const BYTE* bytes, DWORD count)
{
    return (portableForced ? adler32Portable : kFastestSums)(1, bytes, count);
}

void adler32UsePortable(int portable)
{
    portableForced = portable;
}
