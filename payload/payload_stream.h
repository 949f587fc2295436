// One payload file, opened loose from the current directory or as a member of the update
// archive: an extent of an open file, which the file replacement copies in pieces.
#ifndef PAYLOAD_PAYLOAD_STREAM_H
#define PAYLOAD_PAYLOAD_STREAM_H

#include "platform.h"

struct PayloadStream {
    HANDLE file;       // the loose file or the archive; owned by the stream
    DWORD dataOffset;  // absolute position of the payload's first byte in file (0: loose)
    DWORD size;        // the payload's length in bytes
};

// Opens the payload `name` that is to replace the file at `targetPath`: a loose file of that
// name, or failing that the member of that name in the archive `archiveName`. Returns a
// zero-filled stream positioned at the payload's first byte, or null when there is no
// memory, neither file opens, or the member is absent or empty. A loose file of 4 GiB or more
// is refused (null), as a payload that cannot be read whole: the payload's size is 32 bits,
// and its low 32 bits alone would be a cut payload. A loose file that is the target itself
// (the same volume and file index, whatever the spelling of the two paths), as when the
// updater was started from the install folder itself, is no payload for itself: the archive
// member is taken instead. When whether the two are one file cannot be told, the loose file
// is passed over all the same.
PayloadStream* openPayload(const char* name, const char* archiveName, const char* targetPath);

// The payload's size; 0 for a null stream.
DWORD payloadSize(const PayloadStream* stream);

// Closes the file (unless it was taken over: null) and releases the stream; does nothing for a
// null stream.
void closePayload(PayloadStream* stream);

#endif
