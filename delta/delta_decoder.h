// Rebuilding a new game file from the installed old one and a VCDIFF delta (RFC 3284), as
// xdelta3 writes it with "-S none" (no secondary compression): the default code table, the
// near and same address caches, windows on the old file (VCD_SOURCE) and on the new file's
// earlier bytes (VCD_TARGET), and xdelta3's Adler-32 of a window's bytes (window indicator
// bit 0x04: four big-endian bytes after the length of the COPY addresses, counted in the
// window's delta encoding length), which is checked.
//
// The new file comes out window by window, each window's bytes in a buffer the decoder owns,
// so that an engine copying in pieces writes one window while the next is not yet made. The
// delta and the old file are read by position in pieces (SetFilePointer, ReadFile); neither
// is ever held whole in memory. What the decoder holds at most: one target window
// (kDeltaLargestWindow), a read buffer of kDeltaReadBuffer bytes for each of the delta's three
// sections and one for the old file, and the address caches: about 16.3 MiB.
//
// Every delta is taken as hostile: a malformed one is refused with its reason, and no byte is
// read or written outside the decoder's buffers, the delta's extent or the old file's.
#ifndef DELTA_DELTA_DECODER_H
#define DELTA_DELTA_DECODER_H

#include "platform.h"

// The largest target window decoded: xdelta3's own largest (-W 16777216). Larger ones are
// refused, so that the window buffer stays within the update's memory.
const DWORD kDeltaLargestWindow = 16u * 1024u * 1024u;
// Each section of the delta, and the old file, is read through a buffer of this size.
const DWORD kDeltaReadBuffer = 64u * 1024u;

// Bytes in memory (data not null), or the extent of an open file that starts at `offset`.
// The decoder moves the file's position as it reads; it never writes and never closes it.
struct DeltaExtent {
    const void* data;
    HANDLE file;
    DWORD offset;
    DWORD size;
};

// Why a delta was refused.
enum DeltaRefusal {
    DeltaOk = 0,
    DeltaNoMemory,              // no memory for the decoder or for a window's bytes
    DeltaReadFailed,            // the delta, the old file or the new file's earlier bytes
                                // could not be read (a failed read, or a file shorter than
                                // its extent says)
    DeltaNotVcdiff,             // no VCDIFF header (D6 C3 C4 00)
    DeltaSecondaryCompression,  // VCD_DECOMPRESS, or a window's sections compressed
    DeltaCustomCodeTable,       // VCD_CODETABLE: an application-defined code table
    DeltaUnknownIndicator,      // a header or window indicator bit of no known meaning, or
                                // VCD_SOURCE and VCD_TARGET together
    DeltaTruncated,             // the delta ends inside its header or inside a window
    DeltaSizeOverflow,          // an integer beyond 32 bits, or a sum of them (a segment's
                                // end, the new file's length) beyond 32 bits
    DeltaWindowTooLarge,        // a target window beyond kDeltaLargestWindow
    DeltaSegmentOutsideSource,  // a VCD_SOURCE segment reaching past the end of the old file
    DeltaSegmentOutsideTarget,  // a VCD_TARGET segment reaching past the new bytes made so far
    DeltaNoTargetFile,          // a VCD_TARGET window, and no file to read earlier bytes from
    DeltaBadLengths,            // a window's section lengths do not add up to its length
    DeltaBadInstruction,        // an instruction of size 0 in the code table's second slot, or
                                // an instruction section ending inside an instruction's sizes
    DeltaDataOverrun,           // an ADD or RUN needing more bytes than the data section holds
    DeltaAddressOverrun,        // a COPY needing more bytes than the address section holds
    DeltaBadAddress,            // a COPY from at or beyond the current position, or spanning
                                // the end of the source segment
    DeltaWindowOverrun,         // instructions making more bytes than the window's length
    DeltaWindowShort,           // instructions making fewer bytes than the window's length,
                                // or leaving data or addresses unused
    DeltaChecksumMismatch,      // the window's bytes do not have the Adler-32 it carries
};

// Where the delta and the files it is applied with are.
struct DeltaInput {
    DeltaExtent delta;   // the VCDIFF bytes: a member of the update archive, or memory
    DeltaExtent source;  // the old file (the installed 1.00 file), usually offset 0
    // The file the caller writes the new bytes to, window after window from `targetOffset`,
    // open for reading too: VCD_TARGET windows read the new file's earlier bytes back from it.
    // Null (or INVALID_HANDLE_VALUE) where there is none; such windows are then refused
    // (DeltaNoTargetFile). The decoder moves its position: the caller positions it before
    // each write (or opens a handle of its own for reading).
    HANDLE targetFile;
    DWORD targetOffset;
};

struct DeltaDecoder;

// Opens a decoder and reads the delta's header: the magic bytes, the header indicator, and
// xdelta3's application header (indicator bit 0x04), which is skipped. Returns null with
// *refusal set when there is no memory or the header is refused (secondary compression,
// a custom code table, an unknown indicator bit, a truncated or unreadable header).
DeltaDecoder* openDeltaDecoder(const DeltaInput* input, DeltaRefusal* refusal);

// Decodes the next window. Returns 1 with *bytes and *count giving its target bytes (valid
// until the next call or closeDeltaDecoder), 0 when the delta has no more windows (its extent
// ends right after the last one), -1 when the delta is refused (deltaRefusal gives why; every
// later call returns -1 too). A window of no bytes is given as one of count 0.
int nextDeltaWindow(DeltaDecoder* decoder, const BYTE** bytes, DWORD* count);

// Why the decoder refused; DeltaOk while it has not.
DeltaRefusal deltaRefusal(const DeltaDecoder* decoder);

// The new file's bytes given out so far, the last window's included.
DWORD deltaBytesMade(const DeltaDecoder* decoder);

// Releases the decoder and its buffers; does nothing for null. Closes no file.
void closeDeltaDecoder(DeltaDecoder* decoder);

#endif
