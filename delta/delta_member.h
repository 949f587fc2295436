// Deltas in the update archive (UpdateData.dat, payload/archive.h): where a delivery carries
// only what changed since 1.00, a game file's new bytes come as a delta member instead of a
// member of the file's own name.
//
// The member is named after the game file with ".vcdiff" added ("pkadv.exe.vcdiff",
// "Archive.dat.vcdiff", "Instdata.pak.vcdiff"); these names need the archive's 32-byte name
// slots. A delivery holds, for each game file, either the member of its own name (or a loose
// file) or its delta member, never both: the one of the game file's own name is looked up
// first, as today, and the delta member only where there is none. Nothing else of the
// archive changes, and an archive without delta members reads exactly as before.
//
// A delta member's bytes (integers unsigned little-endian):
//   0   8 bytes   "UPDDELTA"
//   8   4 bytes   layout version, 1
//   12  32 bytes  SHA-256 of the old file the delta applies to (the game file of 1.00)
//   44  4 bytes   size of that old file
//   48  32 bytes  SHA-256 of the new file the delta makes
//   80  4 bytes   size of the new file
//   84  ...       the delta: VCDIFF (RFC 3284) without secondary compression, as
//                 delta_decoder.h decodes, to the member's end
// The old file's digest and size say which installed file the delta can be applied to: any
// other (a game file that is not 1.00's, or was changed) cannot be updated by this delivery.
// The new file's digest and size are what the bytes made must come to; where Update.exe has
// the new files' digests built in (a released updater), those are the ones that count, and
// the release makes both the same.
#ifndef DELTA_DELTA_MEMBER_H
#define DELTA_DELTA_MEMBER_H

#include "delta_decoder.h"
#include "platform.h"

const DWORD kDeltaMemberHeaderSize = 84;
const DWORD kDeltaMemberVersion = 1;
// What is added to a game file's name to name its delta member.
#define DELTA_MEMBER_SUFFIX ".vcdiff"

struct DeltaMemberHeader {
    BYTE oldSha256[32];
    DWORD oldSize;
    BYTE newSha256[32];
    DWORD newSize;
};

enum DeltaMemberCheck {
    DeltaMemberOk = 0,
    DeltaMemberTooShort,      // fewer bytes than the header and a VCDIFF header (4 bytes)
    DeltaMemberNotOurs,       // not "UPDDELTA"
    DeltaMemberOtherVersion,  // a layout version this updater does not know
    DeltaMemberAbsent,        // the archive holds no delta member of that name
    DeltaMemberReadFailed,    // the archive could not be read
};

// Reads the header from the first `count` bytes of a delta member of `memberSize` bytes (the
// caller reads kDeltaMemberHeaderSize of them, or all there are). On DeltaMemberOk, *header
// holds the digests and sizes, and the VCDIFF bytes are the member's from
// kDeltaMemberHeaderSize to its end; otherwise *header is untouched.
DeltaMemberCheck readDeltaMemberHeader(const BYTE* bytes, DWORD count, DWORD memberSize,
                                       DeltaMemberHeader* header);

// The delta member's name for the game file `name` (the part after its last backslash, with
// DELTA_MEMBER_SUFFIX added) into `out` of `size` bytes. 0 when it does not fit.
int deltaMemberName(const char* name, char* out, DWORD size);

// Looks up the delta member of the game file `name` in the open archive (from its start, as
// findArchiveMember does) and reads its header. On DeltaMemberOk, *header holds the digests
// and sizes and *vcdiff the extent of the member's VCDIFF bytes in `archive`, ready for
// DeltaInput.delta; otherwise both are untouched. A member whose extent runs past the end of
// the file is not detected here: the decoder's reads fail (DeltaReadFailed).
DeltaMemberCheck findDeltaMember(HANDLE archive, const char* name, DeltaMemberHeader* header,
                                 DeltaExtent* vcdiff);

#endif
