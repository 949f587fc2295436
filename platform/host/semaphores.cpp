// Semaphores: unnamed, their count held in their handle. Waiting for one is
// WaitForSingleObject's (threads.cpp).
#include "host_internal.h"

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount,
                               LPCSTR name)
{
    if (hostEnterCall(HostCall::CreateSemaphoreA, name).fails)
        return nullptr;
    // Names and security would be shared state this layer does not model.
    if (sa || name || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HostHandle handle = {HostHandleKind::Semaphore, -1, 0, 0, 0, 0, 0, 0};
    handle.count = initialCount;
    handle.maximum = maximumCount;
    return hostAddHandle(handle);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    HostHandle* found = hostFindHandle(semaphore, HostHandleKind::Semaphore);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (releaseCount <= 0 || releaseCount > found->maximum - found->count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount)
        *previousCount = found->count;
    found->count += releaseCount;
    hostSemaphoreReleased();
    return TRUE;
}
