// The kept-byte store: contents that a replacement keeps from its preparation to its end (the
// new bytes, checked, for a target written in place; the target's old bytes, where no second
// name keeps them), in memory or in a temporary file that the system deletes at its last
// close, so that neither a kill nor a scanner that holds it leaves a copy behind.
#ifndef REPLACE_KEPT_BYTES_H
#define REPLACE_KEPT_BYTES_H

#include "piece_copy.h"

enum KeptWhere { KeptNowhere = 0, KeptInMemory, KeptInTemp };

struct KeptBytes {
    int where;  // a KeptWhere
    DWORD size;
    void* memory;
    HANDLE temp;
    int memoryStillRead;  // the hashing thread may still read the memory: it is never released
};

// Contents up to this size are kept in memory where a block can be had; larger ones in a
// temporary file.
const DWORD kKeptInMemory = 16u * 1024u * 1024u;

// The size up to which contents are kept in memory; kKeptInMemory unless set otherwise. For
// the tests, which lower it to see the temporary files of large payloads with small ones.
DWORD keptInMemoryLimit(void);
void setKeptInMemoryLimit(DWORD bytes);

// Keeps the `size` bytes of `from` in *kept (which must be empty): in memory when they are few
// enough and a block can be had, otherwise in a new temporary file at `tempPath` ("" when no
// temporary folder can be had), open without sharing and deleted at its close. Hashed against
// `digest` where it is not null. 1 when kept; 0 with *failed otherwise (CannotWrite where they
// can be kept nowhere), *kept then empty.
int keepBytes(KeptBytes* kept, const char* tempPath, const PieceEnd* from, DWORD size,
              const BYTE* digest, const ReplaceProgress* progress, CopyFailure* failed);

// The kept bytes as the source of a copy.
PieceEnd keptSource(const KeptBytes* kept);

// Writes the kept bytes whole into the file at `path`, created or emptied (`creation`:
// CREATE_NEW or CREATE_ALWAYS) with `share`, and flushed. 1 when it holds them.
int writeKeptBytes(const KeptBytes* kept, const char* path, DWORD creation, DWORD share);

// Releases the memory (unless the hashing thread may still read it) and closes the temporary
// file, which the system then deletes. Keeps the last error.
void releaseKept(KeptBytes* kept);

#endif
