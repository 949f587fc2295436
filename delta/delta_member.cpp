#include "delta_member.h"

#include <cstring>

#include "archive.h"

static DWORD littleEndian32(const BYTE* bytes)
{
    return (DWORD)bytes[0] | (DWORD)bytes[1] << 8 | (DWORD)bytes[2] << 16 | (DWORD)bytes[3] << 24;
}

DeltaMemberCheck readDeltaMemberHeader(const BYTE* bytes, DWORD count, DWORD memberSize,
                                       DeltaMemberHeader* header)
{
    // The smallest VCDIFF delta is its four magic bytes.
    if (count < kDeltaMemberHeaderSize || memberSize < kDeltaMemberHeaderSize + 4)
        return DeltaMemberTooShort;
    if (memcmp(bytes, "UPDDELTA", 8) != 0)
        return DeltaMemberNotOurs;
    if (littleEndian32(bytes + 8) != kDeltaMemberVersion)
        return DeltaMemberOtherVersion;
    memcpy(header->oldSha256, bytes + 12, 32);
    header->oldSize = littleEndian32(bytes + 44);
    memcpy(header->newSha256, bytes + 48, 32);
    header->newSize = littleEndian32(bytes + 80);
    return DeltaMemberOk;
}

int deltaMemberName(const char* name, char* out, DWORD size)
{
    const char* bare = name;
    for (const char* c = name; *c; ++c)
        if (*c == '\\')
            bare = c + 1;
    const DWORD length = (DWORD)strlen(bare);
    const DWORD suffix = (DWORD)strlen(DELTA_MEMBER_SUFFIX);
    if (size == 0 || length > size - 1 || suffix > size - 1 - length)
        return 0;
    memcpy(out, bare, length);
    memcpy(out + length, DELTA_MEMBER_SUFFIX, suffix + 1);
    return 1;
}

DeltaMemberCheck findDeltaMember(HANDLE archive, const char* name, DeltaMemberHeader* header,
                                 DeltaExtent* vcdiff)
{
    char memberName[kArchiveWideSlotWidth];
    if (!deltaMemberName(name, memberName, sizeof memberName))
        return DeltaMemberAbsent;
    LONG high = 0;
    if (SetFilePointer(archive, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return DeltaMemberReadFailed;
    DWORD position = 0;
    const DWORD size = findArchiveMember(archive, memberName, &position);
    if (size == 0)
        return DeltaMemberAbsent;
    // The lookup leaves the archive at the member's first byte.
    BYTE bytes[kDeltaMemberHeaderSize];
    DWORD want = size < kDeltaMemberHeaderSize ? size : kDeltaMemberHeaderSize;
    DWORD read = 0;
    if (!ReadFile(archive, bytes, want, &read, NULL))
        return DeltaMemberReadFailed;
    DeltaMemberHeader found;
    DeltaMemberCheck check = readDeltaMemberHeader(bytes, read, size, &found);
    if (check != DeltaMemberOk)
        return check;
    *header = found;
    vcdiff->data = NULL;
    vcdiff->file = archive;
    vcdiff->offset = position + kDeltaMemberHeaderSize;
    vcdiff->size = size - kDeltaMemberHeaderSize;
    return DeltaMemberOk;
}
