#include "section_reader.h"

#include <cstring>

int readFileAt(HANDLE file, DWORD position, void* into, DWORD count)
{
    LONG high = 0;
    if (SetFilePointer(file, (LONG)position, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return 0;
    DWORD read = 0;
    return ReadFile(file, into, count, &read, NULL) && read == count;
}

void startReader(SectionReader* reader, const DeltaExtent* extent, BYTE* buffer)
{
    memset(reader, 0, sizeof *reader);
    if (extent->data) {
        reader->bytes = (const BYTE*)extent->data;
        reader->bufferCount = extent->size;
    } else {
        reader->file = extent->file;
        reader->fileOffset = extent->offset;
        reader->buffer = buffer;
        reader->bytes = buffer;
    }
}

void aimReader(SectionReader* reader, DWORD start, DWORD end)
{
    reader->next = start;
    reader->end = end;
}

DWORD readerLeft(const SectionReader* reader)
{
    return reader->end - reader->next;
}

// Makes the byte at `next` one of the buffer's, reading as much of the range as fits.
static int fill(SectionReader* reader)
{
    if (reader->next - reader->bufferStart < reader->bufferCount &&
        reader->next >= reader->bufferStart)
        return 1;
    if (!reader->file || reader->failed)
        return 0;
    DWORD count = readerLeft(reader) < kDeltaReadBuffer ? readerLeft(reader) : kDeltaReadBuffer;
    reader->bufferStart = reader->next;
    reader->bufferCount = 0;
    if (!readFileAt(reader->file, reader->fileOffset + reader->next, reader->buffer, count)) {
        reader->failed = 1;
        return 0;
    }
    reader->bufferCount = count;
    return 1;
}

ReadResult readByte(SectionReader* reader, BYTE* value)
{
    if (reader->next >= reader->end)
        return ReadPastEnd;
    if (!fill(reader))
        return ReadFailed;
    *value = reader->bytes[reader->next - reader->bufferStart];
    ++reader->next;
    return ReadOk;
}

ReadResult readInteger(SectionReader* reader, DWORD* value)
{
    DWORD result = 0;
    for (;;) {
        BYTE digit;
        ReadResult read = readByte(reader, &digit);
        if (read != ReadOk)
            return read;
        if (result > (0xFFFFFFFFu >> 7))
            return ReadOverflow;
        result = (result << 7) | (digit & 0x7F);
        if (!(digit & 0x80)) {
            *value = result;
            return ReadOk;
        }
    }
}

ReadResult readBytes(SectionReader* reader, BYTE* into, DWORD count)
{
    if (count > readerLeft(reader))
        return ReadPastEnd;
    while (count > 0) {
        if (!fill(reader))
            return ReadFailed;
        DWORD at = reader->next - reader->bufferStart;
        DWORD piece = reader->bufferCount - at < count ? reader->bufferCount - at : count;
        memcpy(into, reader->bytes + at, piece);
        into += piece;
        count -= piece;
        reader->next += piece;
    }
    return ReadOk;
}
