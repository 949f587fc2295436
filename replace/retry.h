// The one rule for a call that may meet a file held for a moment: a virus scanner, an indexer,
// a backup or a sync client opens a file for a short while, and an open, move or removal made
// then is refused. Such a call is tried again after pauses of 50, 100, 200, 400 and 800 ms
// (1.55 s in all) before its refusal is taken as final.
#ifndef REPLACE_RETRY_H
#define REPLACE_RETRY_H

#include "platform.h"

// Whether a refusal with `error` may pass: ERROR_SHARING_VIOLATION always, and
// ERROR_ACCESS_DENIED where `deniedToo` (Windows answers a move over, or a removal of, a file
// held open with it).
int mayPass(DWORD error, int deniedToo);

// The pause before try number `tried` + 1, or 0 when the tries are used up.
DWORD pauseAfter(unsigned tried);

template <typename Attempt>
static int retriedWhile(int deniedToo, Attempt attempt)
{
    for (unsigned tried = 0;; ++tried) {
        if (attempt())
            return 1;
        DWORD error = GetLastError();
        DWORD pause = mayPass(error, deniedToo) ? pauseAfter(tried) : 0;
        if (pause == 0) {
            SetLastError(error);
            return 0;
        }
        Sleep(pause);
        SetLastError(error);
    }
}

// Runs attempt() (which returns non-zero on success) until it succeeds, or fails for another
// reason than a passing hold, or the pauses are used up; the last error is that of the last
// try. For an open, which a hold refuses with a sharing violation only.
template <typename Attempt>
int retriedWhileShared(Attempt attempt)
{
    return retriedWhile(0, attempt);
}

// The same for a move or a removal, which a hold refuses with access denied as well.
template <typename Attempt>
int retriedWhileHeld(Attempt attempt)
{
    return retriedWhile(1, attempt);
}

#endif
