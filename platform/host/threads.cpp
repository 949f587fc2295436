// Threads on a host layer with one thread: a routine is kept when its thread is created and
// runs later, to its end, on the thread that lets it (hostRunThreads, WaitForSingleObject, the
// dialog loop).
#include <cstdio>
#include <cstdlib>

#include "host_internal.h"

enum class ThreadState { Pending, Running, Ended };

struct Thread {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    ThreadState state;
};

// By id; ids grow, so the table's order is the order of creation.
static std::map<DWORD, Thread> threads;
// Like Windows thread ids, multiples of 4 and never 0; never reused.
static DWORD nextThreadId = 0x104;

// Runs the routine of a pending thread. The table may change while it runs (threads created,
// a reset): the thread is found again by its id afterwards.
static void runThread(DWORD id)
{
    Thread& thread = threads.at(id);
    thread.state = ThreadState::Running;
    LPTHREAD_START_ROUTINE routine = thread.routine;
    LPVOID parameter = thread.parameter;
    routine(parameter);
    auto ran = threads.find(id);
    if (ran != threads.end())
        ran->second.state = ThreadState::Ended;
}

static bool runFirstPending()
{
    for (const auto& entry : threads) {
        if (entry.second.state == ThreadState::Pending) {
            runThread(entry.first);
            return true;
        }
    }
    return false;
}

void hostRunThreads()
{
    while (runFirstPending()) {
    }
}

unsigned hostPendingThreads()
{
    unsigned pending = 0;
    for (const auto& entry : threads)
        pending += entry.second.state == ThreadState::Pending;
    return pending;
}

void hostResetThreads()
{
    threads.clear();
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                           LPDWORD threadId)
{
    if (hostEnterCall(HostCall::CreateThread, nullptr).fails)
        return nullptr;
    // The updater asks for nothing else; a stack size or a suspended start would be a change
    // this layer does not model.
    if (!routine || stackSize != 0 || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD id = nextThreadId;
    nextThreadId += 4;
    threads[id] = Thread{routine, parameter, ThreadState::Pending};
    HostHandle handle = {HostHandleKind::Thread, -1, 0, 0, 0, 0, 0, id};
    if (threadId)
        *threadId = id;
    return hostAddHandle(handle);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (hostEnterCall(HostCall::WaitForSingleObject, nullptr).fails)
        return WAIT_FAILED;
    HostHandle* handle = hostFindHandle(object, HostHandleKind::Thread);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto found = threads.find(handle->threadId);
    // A thread forgotten by hostReset never runs: there is nothing left to wait for.
    if (found == threads.end() || found->second.state == ThreadState::Ended)
        return WAIT_OBJECT_0;
    if (found->second.state == ThreadState::Pending) {
        runThread(found->first);
        return WAIT_OBJECT_0;
    }
    // The thread's routine is further up this stack: it waits for itself, or for a thread
    // that waits for it. It cannot end before this wait does.
    if (milliseconds != INFINITE)
        return WAIT_TIMEOUT;
    std::fprintf(stderr, "WaitForSingleObject: thread %#x waits for itself without end\n",
                 (unsigned)found->first);
    std::abort();
}
