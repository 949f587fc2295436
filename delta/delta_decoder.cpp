#include "delta_decoder.h"

#include <cstring>

#include "adler32.h"
#include "code_table.h"
#include "section_reader.h"

// Header indicator bits: VCD_DECOMPRESS, VCD_CODETABLE and xdelta3's application header.
static const BYTE kDecompress = 0x01;
static const BYTE kCodeTable = 0x02;
static const BYTE kAppHeader = 0x04;
// Window indicator bits: VCD_SOURCE, VCD_TARGET and xdelta3's Adler-32.
static const BYTE kWindowSource = 0x01;
static const BYTE kWindowTarget = 0x02;
static const BYTE kWindowAdler32 = 0x04;
// Delta indicator bits: VCD_DATACOMP, VCD_INSTCOMP, VCD_ADDRCOMP.
static const BYTE kSectionsCompressed = 0x07;

struct DeltaDecoder {
    DeltaInput input;
    BYTE* sectionBuffers;  // three read buffers, for a delta in a file
    SectionReader data;    // also reads the delta's header and each window's header
    SectionReader instructions;
    SectionReader addresses;
    DWORD windowAt;  // the delta position of the next window

    BYTE* window;  // the current window's target bytes
    DWORD windowCapacity;
    DWORD made;  // target bytes of the windows before the current one

    // The current window's segment: in memory, or `segmentSize` bytes of segmentFile from
    // segmentFilePosition.
    const BYTE* segmentMemory;
    HANDLE segmentFile;
    DWORD segmentFilePosition;
    DWORD segmentSize;
    // A piece of a segment's file, kept for the COPYs that follow.
    BYTE* cache;
    HANDLE cacheFile;
    DWORD cacheStart;
    DWORD cacheCount;

    DWORD nearCache[kNearSlots];
    DWORD nextNear;
    DWORD sameCache[kSameBlocks * 256];

    DeltaRefusal refusal;
};

static void* allocate(DWORD bytes)
{
    return (void*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
}

static void release(void* block)
{
    if (block)
        GlobalFree(GlobalHandle(block));
}

static int usableHandle(HANDLE file)
{
    return file != NULL && file != INVALID_HANDLE_VALUE;
}

// The refusal for a read result; `pastEnd` is what running out of the range means there.
static DeltaRefusal refusalOf(ReadResult result, DeltaRefusal pastEnd)
{
    switch (result) {
    case ReadOk:
        return DeltaOk;
    case ReadPastEnd:
        return pastEnd;
    case ReadFailed:
        return DeltaReadFailed;
    default:
        return DeltaSizeOverflow;
    }
}

static int refuse(DeltaDecoder* decoder, DeltaRefusal why)
{
    decoder->refusal = why;
    return -1;
}

// --- the header ---------------------------------------------------------------------------

static DeltaRefusal readHeader(DeltaDecoder* decoder)
{
    static const BYTE kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};
    SectionReader* reader = &decoder->data;
    for (int i = 0; i < 4; ++i) {
        BYTE byte;
        ReadResult read = readByte(reader, &byte);
        if (read != ReadOk)
            return refusalOf(read, DeltaTruncated);
        if (byte != kMagic[i])
            return DeltaNotVcdiff;
    }
    BYTE indicator;
    ReadResult read = readByte(reader, &indicator);
    if (read != ReadOk)
        return refusalOf(read, DeltaTruncated);
    if (indicator & kDecompress)
        return DeltaSecondaryCompression;
    if (indicator & kCodeTable)
        return DeltaCustomCodeTable;
    if (indicator & ~(kDecompress | kCodeTable | kAppHeader))
        return DeltaUnknownIndicator;
    if (indicator & kAppHeader) {
        DWORD length;
        read = readInteger(reader, &length);
        if (read != ReadOk)
            return refusalOf(read, DeltaTruncated);
        if (length > readerLeft(reader))
            return DeltaTruncated;
        reader->next += length;
    }
    decoder->windowAt = reader->next;
    return DeltaOk;
}

DeltaDecoder* openDeltaDecoder(const DeltaInput* input, DeltaRefusal* refusal)
{
    *refusal = DeltaNoMemory;
    DeltaDecoder* decoder = (DeltaDecoder*)allocate(sizeof(DeltaDecoder));
    if (!decoder)
        return NULL;
    decoder->input = *input;
    const int deltaInFile = !input->delta.data;
    const int segmentInFile = !input->source.data || usableHandle(input->targetFile);
    if (deltaInFile)
        decoder->sectionBuffers = (BYTE*)allocate(3 * kDeltaReadBuffer);
    if (segmentInFile)
        decoder->cache = (BYTE*)allocate(kDeltaReadBuffer);
    if ((deltaInFile && !decoder->sectionBuffers) || (segmentInFile && !decoder->cache)) {
        closeDeltaDecoder(decoder);
        return NULL;
    }
    BYTE* buffers = decoder->sectionBuffers;
    startReader(&decoder->data, &input->delta, buffers);
    startReader(&decoder->instructions, &input->delta, buffers ? buffers + kDeltaReadBuffer : NULL);
    startReader(&decoder->addresses, &input->delta,
                buffers ? buffers + 2 * kDeltaReadBuffer : NULL);
    aimReader(&decoder->data, 0, input->delta.size);

    // Every file position the decoder reads at must fit in 32 bits.
    const ULONGLONG sourceEnd = (ULONGLONG)input->source.offset + input->source.size;
    const ULONGLONG deltaEnd = (ULONGLONG)input->delta.offset + input->delta.size;
    *refusal = (sourceEnd > 0xFFFFFFFFu || deltaEnd > 0xFFFFFFFFu) ? DeltaSizeOverflow
                                                                   : readHeader(decoder);
    if (*refusal != DeltaOk) {
        closeDeltaDecoder(decoder);
        return NULL;
    }
    return decoder;
}

// --- a window's header --------------------------------------------------------------------

struct WindowHeader {
    BYTE indicator;
    DWORD targetLength;
    DWORD dataLength;
    DWORD instructionsLength;
    DWORD addressesLength;
    DWORD checksum;
};

// Takes the segment the window's COPYs may read below address segmentSize.
static DeltaRefusal takeSegment(DeltaDecoder* decoder, BYTE indicator)
{
    decoder->segmentMemory = NULL;
    decoder->segmentFile = NULL;
    decoder->segmentSize = 0;
    if (!(indicator & (kWindowSource | kWindowTarget)))
        return DeltaOk;
    DWORD size, position;
    ReadResult read = readInteger(&decoder->data, &size);
    if (read == ReadOk)
        read = readInteger(&decoder->data, &position);
    if (read != ReadOk)
        return refusalOf(read, DeltaTruncated);
    const ULONGLONG end = (ULONGLONG)position + size;
    if (end > 0xFFFFFFFFu)
        return DeltaSizeOverflow;
    const DeltaInput* input = &decoder->input;
    if (indicator & kWindowSource) {
        if (end > input->source.size)
            return DeltaSegmentOutsideSource;
        if (input->source.data)
            decoder->segmentMemory = (const BYTE*)input->source.data + position;
        decoder->segmentFile = input->source.file;
        decoder->segmentFilePosition = input->source.offset + position;
    } else {
        if (!usableHandle(input->targetFile))
            return DeltaNoTargetFile;
        if (end > decoder->made)
            return DeltaSegmentOutsideTarget;
        if ((ULONGLONG)input->targetOffset + end > 0xFFFFFFFFu)
            return DeltaSizeOverflow;
        decoder->segmentFile = input->targetFile;
        decoder->segmentFilePosition = input->targetOffset + position;
    }
    decoder->segmentSize = size;
    return DeltaOk;
}

// Reads the window's header up to its sections, and aims the three section readers.
static DeltaRefusal readWindowHeader(DeltaDecoder* decoder, WindowHeader* header)
{
    SectionReader* reader = &decoder->data;
    ReadResult read = readByte(reader, &header->indicator);
    if (read != ReadOk)
        return refusalOf(read, DeltaTruncated);
    const BYTE indicator = header->indicator;
    if ((indicator & ~(kWindowSource | kWindowTarget | kWindowAdler32)) ||
        ((indicator & kWindowSource) && (indicator & kWindowTarget)))
        return DeltaUnknownIndicator;
    DeltaRefusal segment = takeSegment(decoder, indicator);
    if (segment != DeltaOk)
        return segment;

    DWORD encodingLength;
    read = readInteger(reader, &encodingLength);
    if (read != ReadOk)
        return refusalOf(read, DeltaTruncated);
    if (encodingLength > readerLeft(reader))
        return DeltaTruncated;
    const DWORD encodingEnd = reader->next + encodingLength;
    // The fields below lie within the window's delta encoding.
    aimReader(reader, reader->next, encodingEnd);

    read = readInteger(reader, &header->targetLength);
    if (read != ReadOk)
        return refusalOf(read, DeltaBadLengths);
    if (header->targetLength > kDeltaLargestWindow)
        return DeltaWindowTooLarge;
    if ((ULONGLONG)decoder->made + header->targetLength > 0xFFFFFFFFu ||
        (ULONGLONG)decoder->segmentSize + header->targetLength > 0xFFFFFFFFu)
        return DeltaSizeOverflow;
    BYTE deltaIndicator;
    read = readByte(reader, &deltaIndicator);
    if (read != ReadOk)
        return refusalOf(read, DeltaBadLengths);
    if (deltaIndicator & kSectionsCompressed)
        return DeltaSecondaryCompression;
    if (deltaIndicator)
        return DeltaUnknownIndicator;
    read = readInteger(reader, &header->dataLength);
    if (read == ReadOk)
        read = readInteger(reader, &header->instructionsLength);
    if (read == ReadOk)
        read = readInteger(reader, &header->addressesLength);
    if (read != ReadOk)
        return refusalOf(read, DeltaBadLengths);
    header->checksum = 0;
    if (indicator & kWindowAdler32) {
        for (int i = 0; i < 4 && read == ReadOk; ++i) {
            BYTE byte = 0;
            read = readByte(reader, &byte);
            header->checksum = (header->checksum << 8) | byte;
        }
        if (read != ReadOk)
            return refusalOf(read, DeltaBadLengths);
    }
    const DWORD dataAt = reader->next;
    if ((ULONGLONG)dataAt + header->dataLength + header->instructionsLength +
            header->addressesLength !=
        encodingEnd)
        return DeltaBadLengths;
    const DWORD instructionsAt = dataAt + header->dataLength;
    const DWORD addressesAt = instructionsAt + header->instructionsLength;
    aimReader(&decoder->data, dataAt, instructionsAt);
    aimReader(&decoder->instructions, instructionsAt, addressesAt);
    aimReader(&decoder->addresses, addressesAt, encodingEnd);
    return DeltaOk;
}

// --- the instructions ---------------------------------------------------------------------

// Copies `count` bytes of the segment from `address` into `into`; the caller has held them
// within the segment, which every piece read below relies on to make progress.
static DeltaRefusal copyFromSegment(DeltaDecoder* decoder, DWORD address, DWORD count, BYTE* into)
{
    if (decoder->segmentMemory) {
        memcpy(into, decoder->segmentMemory + address, count);
        return DeltaOk;
    }
    DWORD position = decoder->segmentFilePosition + address;
    if (decoder->cacheFile != decoder->segmentFile)
        decoder->cacheCount = 0;
    while (count > 0) {
        DWORD at = position - decoder->cacheStart;
        if (position >= decoder->cacheStart && at < decoder->cacheCount) {
            DWORD piece = decoder->cacheCount - at < count ? decoder->cacheCount - at : count;
            memcpy(into, decoder->cache + at, piece);
            into += piece;
            position += piece;
            count -= piece;
        } else if (count >= kDeltaReadBuffer) {
            // A long COPY goes straight into the window.
            return readFileAt(decoder->segmentFile, position, into, count) ? DeltaOk
                                                                           : DeltaReadFailed;
        } else {
            // The rest of the segment from here, as much as the cache holds.
            DWORD segmentEnd = decoder->segmentFilePosition + decoder->segmentSize;
            DWORD fill =
                segmentEnd - position < kDeltaReadBuffer ? segmentEnd - position : kDeltaReadBuffer;
            decoder->cacheFile = decoder->segmentFile;
            decoder->cacheStart = position;
            decoder->cacheCount = 0;
            if (!readFileAt(decoder->segmentFile, position, decoder->cache, fill))
                return DeltaReadFailed;
            decoder->cacheCount = fill;
        }
    }
    return DeltaOk;
}

static void rememberAddress(DeltaDecoder* decoder, DWORD address)
{
    decoder->nearCache[decoder->nextNear] = address;
    decoder->nextNear = (decoder->nextNear + 1) % kNearSlots;
    decoder->sameCache[address % (kSameBlocks * 256)] = address;
}

// The address of a COPY in `mode`, with `here` the address of the byte it makes first.
static DeltaRefusal readAddress(DeltaDecoder* decoder, BYTE mode, DWORD here, DWORD* address)
{
    SectionReader* reader = &decoder->addresses;
    ReadResult read;
    if (mode >= 2 + kNearSlots) {
        BYTE slot;
        read = readByte(reader, &slot);
        if (read != ReadOk)
            return refusalOf(read, DeltaAddressOverrun);
        *address = decoder->sameCache[(mode - 2 - kNearSlots) * 256 + slot];
    } else {
        DWORD value;
        read = readInteger(reader, &value);
        if (read != ReadOk)
            return refusalOf(read, DeltaAddressOverrun);
        if (mode == 0) {
            *address = value;
        } else if (mode == 1) {
            if (value > here)
                return DeltaBadAddress;
            *address = here - value;
        } else {
            DWORD base = decoder->nearCache[mode - 2];
            if (value > 0xFFFFFFFFu - base)
                return DeltaBadAddress;
            *address = base + value;
        }
    }
    rememberAddress(decoder, *address);
    return DeltaOk;
}

// Carries out one instruction of `size` bytes at window position *made.
static DeltaRefusal perform(DeltaDecoder* decoder, const Instruction* instruction, DWORD size,
                            DWORD windowLength, DWORD* made)
{
    if (size > windowLength - *made)
        return DeltaWindowOverrun;
    BYTE* into = decoder->window + *made;
    if (instruction->type == InstructionAdd) {
        ReadResult read = readBytes(&decoder->data, into, size);
        if (read != ReadOk)
            return refusalOf(read, DeltaDataOverrun);
    } else if (instruction->type == InstructionRun) {
        BYTE value;
        ReadResult read = readByte(&decoder->data, &value);
        if (read != ReadOk)
            return refusalOf(read, DeltaDataOverrun);
        memset(into, value, size);
    } else {
        const DWORD here = decoder->segmentSize + *made;
        DWORD address = 0;
        DeltaRefusal addressed = readAddress(decoder, instruction->mode, here, &address);
        if (addressed != DeltaOk)
            return addressed;
        if (address >= here)
            return DeltaBadAddress;
        if (address < decoder->segmentSize) {
            // RFC 3284: the bytes copied lie wholly in the segment or wholly in the window.
            if (size > decoder->segmentSize - address)
                return DeltaBadAddress;
            DeltaRefusal copied = copyFromSegment(decoder, address, size, into);
            if (copied != DeltaOk)
                return copied;
        } else {
            // From the window's own earlier bytes; a copy overlapping what it makes repeats
            // them, byte after byte.
            const BYTE* from = decoder->window + (address - decoder->segmentSize);
            if ((DWORD)(into - from) >= size)
                memcpy(into, from, size);
            else
                for (DWORD i = 0; i < size; ++i)
                    into[i] = from[i];
        }
    }
    *made += size;
    return DeltaOk;
}

static DeltaRefusal decodeInstructions(DeltaDecoder* decoder, DWORD windowLength)
{
    memset(decoder->nearCache, 0, sizeof decoder->nearCache);
    memset(decoder->sameCache, 0, sizeof decoder->sameCache);
    decoder->nextNear = 0;
    DWORD made = 0;
    while (readerLeft(&decoder->instructions) > 0) {
        BYTE code;
        ReadResult read = readByte(&decoder->instructions, &code);
        if (read != ReadOk)
            return refusalOf(read, DeltaBadInstruction);
        Instruction pair[2];
        defaultCodeTableEntry(code, pair);
        for (int i = 0; i < 2; ++i) {
            if (pair[i].type == InstructionNoop)
                continue;
            DWORD size = pair[i].size;
            if (size == 0) {
                read = readInteger(&decoder->instructions, &size);
                if (read != ReadOk)
                    return refusalOf(read, DeltaBadInstruction);
            }
            DeltaRefusal done = perform(decoder, &pair[i], size, windowLength, &made);
            if (done != DeltaOk)
                return done;
        }
    }
    if (made != windowLength || readerLeft(&decoder->data) > 0 ||
        readerLeft(&decoder->addresses) > 0)
        return DeltaWindowShort;
    return DeltaOk;
}

// --- windows ------------------------------------------------------------------------------

static int holdWindow(DeltaDecoder* decoder, DWORD length)
{
    if (decoder->window && decoder->windowCapacity >= length)
        return 1;
    release(decoder->window);
    decoder->windowCapacity = 0;
    decoder->window = (BYTE*)allocate(length > 0 ? length : 1);
    if (!decoder->window)
        return 0;
    decoder->windowCapacity = length;
    return 1;
}

int nextDeltaWindow(DeltaDecoder* decoder, const BYTE** bytes, DWORD* count)
{
    if (decoder->refusal != DeltaOk)
        return -1;
    aimReader(&decoder->data, decoder->windowAt, decoder->input.delta.size);
    if (readerLeft(&decoder->data) == 0)
        return 0;
    WindowHeader header;
    DeltaRefusal refusal = readWindowHeader(decoder, &header);
    if (refusal != DeltaOk)
        return refuse(decoder, refusal);
    const DWORD windowEnd = decoder->addresses.end;
    if (!holdWindow(decoder, header.targetLength))
        return refuse(decoder, DeltaNoMemory);
    refusal = decodeInstructions(decoder, header.targetLength);
    if (refusal != DeltaOk)
        return refuse(decoder, refusal);
    if ((header.indicator & kWindowAdler32) &&
        adler32(decoder->window, header.targetLength) != header.checksum)
        return refuse(decoder, DeltaChecksumMismatch);
    decoder->windowAt = windowEnd;
    decoder->made += header.targetLength;
    *bytes = decoder->window;
    *count = header.targetLength;
    return 1;
}

DeltaRefusal deltaRefusal(const DeltaDecoder* decoder)
{
    return decoder->refusal;
}

DWORD deltaBytesMade(const DeltaDecoder* decoder)
{
    return decoder->made;
}

void closeDeltaDecoder(DeltaDecoder* decoder)
{
    if (!decoder)
        return;
    release(decoder->window);
    release(decoder->cache);
    release(decoder->sectionBuffers);
    release(decoder);
}
