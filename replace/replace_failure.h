// Why a replacement, or the update made of several, did not succeed. One vocabulary for the
// whole engine and its callers: a call returns 1 when it succeeded and 0 when it did not, with
// one of these saying why. There is no success value among them.
#ifndef REPLACE_REPLACE_FAILURE_H
#define REPLACE_REPLACE_FAILURE_H

enum ReplaceFailure {
    CannotWrite = 1,   // the target (or a copy beside it) cannot be written: it is in use,
                       // read-only, a folder, in a missing folder, or a write failed
    SourceUnreadable,  // the new contents cannot be read whole (a failed or short read)
    NotReleased,       // the new contents do not have the digest they must have
    CannotCheck,       // the digest cannot be computed on this system
    NoRoom,            // the volume has no room for the copies the replacement needs
    Stopped,           // the caller asked to stop (ERROR_CANCELLED)
    NotPutBack,        // a replaced file could not be put back: the update is unfinished,
                       // and the old contents are kept (replace.h says where)
    NotTheOldFile,     // the new contents come as a delta, and the installed file is neither
                       // the one the delta applies to nor the new one (a modified or damaged
                       // game, another version)
};

#endif
