// Adler-32 (RFC 1950), the checksum xdelta3 adds to a window of the new file.
#ifndef DELTA_ADLER32_H
#define DELTA_ADLER32_H

#include "platform.h"

// The Adler-32 of `count` bytes; 1 for none.
DWORD adler32(const BYTE* bytes, DWORD count);

#endif
