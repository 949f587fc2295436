// Reading the delta byte by byte and integer by integer, one part at a time: its header, a
// window's header, or one of a window's three sections (data, instructions, addresses). A
// reader is aimed at a range of positions within the delta's extent and never reads outside
// it. For a delta in memory it reads the bytes in place; for a file it reads them through a
// buffer of its own, a piece at a time, by position.
#ifndef DELTA_SECTION_READER_H
#define DELTA_SECTION_READER_H

#include "delta_decoder.h"

struct SectionReader {
    const BYTE* bytes;  // bytes[i] is the byte at position bufferStart + i
    DWORD bufferStart;
    DWORD bufferCount;
    HANDLE file;  // for a file extent: the file, and the extent's first byte in it
    DWORD fileOffset;
    BYTE* buffer;  // for a file extent: kDeltaReadBuffer bytes the reader fills
    DWORD next;    // position of the next byte to read
    DWORD end;     // position past the range's last byte
    int failed;    // a read of the file failed or came short
};

enum ReadResult {
    ReadOk = 0,
    ReadPastEnd,   // the range ends first
    ReadFailed,    // the file could not be read
    ReadOverflow,  // an integer beyond 32 bits
};

// A reader over the extent; `buffer` (kDeltaReadBuffer bytes, the caller's) is used only for a
// file extent. It is aimed at nothing until aimReader.
void startReader(SectionReader* reader, const DeltaExtent* extent, BYTE* buffer);

// Aims the reader at positions [start, end) of the extent (start <= end <= the extent's size).
void aimReader(SectionReader* reader, DWORD start, DWORD end);

// Bytes left in the range.
DWORD readerLeft(const SectionReader* reader);

ReadResult readByte(SectionReader* reader, BYTE* value);
// A VCDIFF integer: base 128, most significant digit first, the top bit set on every byte but
// the last.
ReadResult readInteger(SectionReader* reader, DWORD* value);
// `count` bytes into `into`; nothing is consumed when fewer are left.
ReadResult readBytes(SectionReader* reader, BYTE* into, DWORD count);

// Reads exactly `count` bytes at `position` of the file; 0 when the read fails or comes short.
int readFileAt(HANDLE file, DWORD position, void* into, DWORD count);

#endif
