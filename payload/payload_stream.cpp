#include "payload_stream.h"

#include "archive.h"

static HANDLE openForReading(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, NULL);
}

static int isOpen(HANDLE file)
{
    return file != NULL && file != INVALID_HANDLE_VALUE;
}

static void releaseStream(PayloadStream* stream)
{
    GlobalFree(GlobalHandle(stream));
}

// Whether the open `file` is the file at `path`. A path that does not open names no file that
// could be it; when the two cannot be compared, they are taken to be one.
static int isFileAt(HANDLE file, const char* path)
{
    // No access asked for: the target opens so even while the game holds it without sharing.
    HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!isOpen(other))
        return 0;
    BY_HANDLE_FILE_INFORMATION a, b;
    int same = !GetFileInformationByHandle(file, &a) || !GetFileInformationByHandle(other, &b) ||
               (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow);
    CloseHandle(other);
    return same;
}

PayloadStream* openPayload(const char* name, const char* archiveName, const char* targetPath)
{
    PayloadStream* stream = (PayloadStream*)GlobalAlloc(GMEM_ZEROINIT, sizeof(PayloadStream));
    if (!stream)
        return NULL;

    // A loose file of the payload's name takes the place of the archive member.
    stream->file = openForReading(name);
    if (isOpen(stream->file) && isFileAt(stream->file, targetPath)) {
        CloseHandle(stream->file);
        stream->file = NULL;
    }
    if (isOpen(stream->file)) {
        DWORD high = 0;
        stream->size = GetFileSize(stream->file, &high);
        stream->dataOffset = 0;
        if (high != 0 || (stream->size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)) {
            closePayload(stream);
            return NULL;
        }
        return stream;
    }

    stream->file = openForReading(archiveName);
    if (!isOpen(stream->file)) {
        releaseStream(stream);
        return NULL;
    }
    stream->size = findArchiveMember(stream->file, name, &stream->dataOffset);
    if (stream->size == 0) {
        closePayload(stream);
        return NULL;
    }
    return stream;
}

DWORD payloadSize(const PayloadStream* stream)
{
    return stream ? stream->size : 0;
}

void closePayload(PayloadStream* stream)
{
    if (!stream)
        return;
    if (stream->file)
        CloseHandle(stream->file);
    releaseStream(stream);
}
