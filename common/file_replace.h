// Replacing a game file's (or Install.ini's) contents: never left empty or cut where that can
// be avoided, and never refused where a plain overwrite would succeed.
#ifndef COMMON_FILE_REPLACE_H
#define COMMON_FILE_REPLACE_H

#include "platform.h"

// Puts new contents in place of the file at `path`, climbing this ladder:
//
// 1. Probe. The target is opened as a plain overwrite would open it (write access, write
//    sharing), but OPEN_EXISTING, which changes nothing. A target that this refuses (held by
//    the game without write sharing, read-only, a folder, in a missing folder) fails here at
//    once, before anything is written. A target that does not exist yet passes.
// 2. Staged. The contents go to a staging file beside the target, `path` with its last byte
//    replaced by '~' (by '#' when it is '~'), so it fits wherever `path` fits. It is written
//    whole (a short write is a failed write), flushed to the device, closed, and moved over
//    the target in one step (MoveFileExA, MOVEFILE_REPLACE_EXISTING | WRITE_THROUGH): the
//    target holds its old bytes or the new ones whole at every moment, also if the process
//    is killed.
// 3. Retries. A move refused with ERROR_SHARING_VIOLATION or ERROR_ACCESS_DENIED, as when a
//    virus scanner or an indexer holds the fresh file or the target for a moment, is tried
//    again after pauses of 50, 100, 200, 400 and 800 ms (1.55 s in all). The staging file
//    stays complete between the tries. Its removal, when the staged way fails, is retried the
//    same way.
// 4. In place. When any step of 2 and 3 fails (the staging file cannot be created, written
//    whole or flushed; the move stays refused or is not implemented), the staging file is
//    deleted and the target is written as a plain overwrite writes it: CREATE_ALWAYS, write
//    sharing only, the contents, a flush. That needs neither room for a second copy nor the
//    right to create or delete files in the target's folder.
// 5. Restore. Before writing in place, the target's old bytes are read into memory. When the
//    in-place write fails or comes up short, they are written back the same way (a target
//    that did not exist is deleted again) before failure is returned. When they cannot be
//    kept (unreadable, no memory for them), the in-place write goes ahead all the same.
//
// A source that cannot be read whole (replaceFileFromExtent) ends the ladder at once: the
// target keeps its old bytes (when the failed read was during the in-place write, step 5
// puts them back) and the staging file is deleted.
//
// Returns 1 when the target holds the new bytes; 0 on failure, with no staging file left,
// and the last error that of the failing call. `path` must end in an ASCII byte.
int replaceFileContents(const char* path, const void* data, DWORD size);

// The same ladder, for contents that are the `size` bytes of the open file `source` from
// position `offset` on (an extent of up to 4 GiB - 1 bytes). They are copied in pieces of
// REPLACE_PIECE_SIZE bytes through one buffer, so the memory needed does not grow with the
// size; each attempt moves `source` to `offset` first. A read that fails or delivers less
// than asked is a failed source.
int replaceFileFromExtent(const char* path, HANDLE source, DWORD offset, DWORD size);

#define REPLACE_PIECE_SIZE (4u * 1024u * 1024u)

#endif
