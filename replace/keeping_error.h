// Releasing what an operation held on its way out, without losing the last error it is about
// to return.
#ifndef REPLACE_KEEPING_ERROR_H
#define REPLACE_KEEPING_ERROR_H

#include "platform.h"

// Runs `release` without changing the last error that the caller is about to return.
template <typename Release>
inline void keepingError(Release release)
{
    DWORD error = GetLastError();
    release();
    SetLastError(error);
}

#endif
