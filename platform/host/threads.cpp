// Threads of the host layer: real threads that hand one baton between them. Only the holder
// runs, so the layer's state and the program's are touched by one thread at a time, and the
// holder lets go only where it waits for something not signalled yet, or ends: the threads
// interleave the same way in every run. Which thread the baton goes to is CreateThread's
// contract (platform.h).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host_internal.h"

enum class ThreadState {
    Held,     // made by the process's first thread: starts only when let
    Ready,    // made by another thread: starts when the baton is free
    Running,  // started: holds the baton, or waits for it
    Ended,
};

struct Thread {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    ThreadState state;
    HANDLE waitingFor;  // the object of its wait; null while it does not wait
    bool timed;         // its wait may end with WAIT_TIMEOUT
    bool timedOut;
    bool yielding;  // goes on once no other thread can
    std::thread host;
};

// The process's first thread, which is in the table from the start.
static const DWORD kFirstThread = 0;
static const DWORD kNoThread = ~0u;

struct Baton {
    std::mutex lock;
    std::condition_variable passed;
    DWORD holder = kFirstThread;
    // By id; ids grow, so the table's order is the order of creation, the first thread first.
    std::map<DWORD, Thread> threads;
    // Threads that have ended and are not joined yet.
    std::vector<std::thread> ended;
};
// Never destroyed: a thread still waiting when the process exits must find it there.
static Baton& baton = *new Baton;
static std::map<DWORD, Thread>& threads = baton.threads;
static const bool kFirstThreadListed = [] {
    baton.threads[kFirstThread].state = ThreadState::Running;
    return true;
}();

static thread_local DWORD currentThread = kFirstThread;
// Like Windows thread ids, multiples of 4 and never 0; never reused.
static DWORD nextThreadId = 0x104;
static bool releaseHandsOver;

// Whether a wait for `object` is over: a thread that has ended (or that hostReset forgot), an
// event that is set, or a handle closed meanwhile (the wait then fails).
static bool objectSignalled(HANDLE object)
{
    if (HostHandle* thread = hostFindHandle(object, HostHandleKind::Thread)) {
        auto found = threads.find(thread->threadId);
        return found == threads.end() || found->second.state == ThreadState::Ended;
    }
    if (HostHandle* semaphore = hostFindHandle(object, HostHandleKind::Semaphore))
        return semaphore->count > 0;
    return true;
}

static bool waitIsOver(const Thread& thread)
{
    return thread.state == ThreadState::Running && thread.waitingFor &&
           objectSignalled(thread.waitingFor);
}

// The thread the baton goes to when `leaving` lets go of it; kNoThread when none can go on.
// startHeld: threads made by the first thread may start too. A timed wait that ends (the
// leaving thread's own among them) is marked so.
static DWORD nextHolder(DWORD leaving, bool startHeld)
{
    for (const auto& entry : threads)
        if (entry.first != leaving && waitIsOver(entry.second))
            return entry.first;
    for (const auto& entry : threads)
        if (entry.second.state == ThreadState::Ready ||
            (startHeld && entry.second.state == ThreadState::Held))
            return entry.first;
    // The latest to yield first: the first thread's hostRunThreads goes on last of all.
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        if (it->first != leaving && it->second.state == ThreadState::Running && it->second.yielding)
            return it->first;
    for (auto& entry : threads) {
        if (entry.second.state == ThreadState::Running && entry.second.waitingFor &&
            entry.second.timed) {
            entry.second.timedOut = true;
            return entry.first;
        }
    }
    return kNoThread;
}

static void threadBody(DWORD id);

// Gives the baton to `next`, starting its thread first where it has not started.
static void handTo(DWORD next)
{
    Thread& thread = threads.at(next);
    if (thread.state != ThreadState::Running) {
        thread.state = ThreadState::Running;
        thread.host = std::thread(threadBody, next);
    }
    baton.holder = next;
    baton.passed.notify_all();
}

static void awaitBaton(std::unique_lock<std::mutex>& held)
{
    DWORD self = currentThread;
    baton.passed.wait(held, [self] { return baton.holder == self; });
}

// Joins the threads that have ended; by the holder, which they have handed the baton to.
static void joinEnded()
{
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> held(baton.lock);
        done.swap(baton.ended);
    }
    for (std::thread& thread : done)
        thread.join();
}

[[noreturn]] static void hangs(DWORD id)
{
    std::fprintf(stderr, "thread %#x waits without end: no thread can go on\n", (unsigned)id);
    std::abort();
}

static void threadBody(DWORD id)
{
    currentThread = id;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    {
        std::unique_lock<std::mutex> held(baton.lock);
        awaitBaton(held);
        routine = threads.at(id).routine;
        parameter = threads.at(id).parameter;
    }
    joinEnded();
    routine(parameter);
    std::lock_guard<std::mutex> held(baton.lock);
    Thread& thread = threads.at(id);
    thread.state = ThreadState::Ended;
    baton.ended.push_back(std::move(thread.host));
    DWORD next = nextHolder(id, false);
    if (next == kNoThread)
        hangs(id);
    handTo(next);
}

// The calling thread lets go of the baton until its wait for `object` is over (or, with
// object null, until no other thread can go on); `start` is a thread to hand the baton to
// first. Returns false when the wait timed out.
static bool letGo(HANDLE object, bool timed, DWORD start)
{
    DWORD self = currentThread;
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> held(baton.lock);
        Thread& me = threads.at(self);
        me.waitingFor = object;
        me.timed = timed;
        me.timedOut = false;
        me.yielding = !object;
        bool forSemaphore = object && hostFindHandle(object, HostHandleKind::Semaphore);
        DWORD next = start != kNoThread ? start : nextHolder(self, forSemaphore);
        if (next == kNoThread && me.yielding)
            next = self;
        if (next == kNoThread)
            hangs(self);
        if (next != self) {
            handTo(next);
            awaitBaton(held);
        }
        timedOut = me.timedOut;
        me.waitingFor = nullptr;
        me.yielding = false;
        me.timedOut = false;
    }
    joinEnded();
    return !timedOut;
}

// The first thread not started yet, in the order of creation.
static DWORD firstNotStarted()
{
    for (const auto& entry : threads)
        if (entry.second.state == ThreadState::Held || entry.second.state == ThreadState::Ready)
            return entry.first;
    return kNoThread;
}

// A handle for the thread of this id; there is one per thread.
static HANDLE handleOf(DWORD id)
{
    for (const auto& entry : hostHandleTable())
        if (entry.second.kind == HostHandleKind::Thread && entry.second.threadId == id)
            return (HANDLE)entry.first;
    return nullptr;
}

void hostRunThreads()
{
    for (DWORD id = firstNotStarted(); id != kNoThread; id = firstNotStarted()) {
        HANDLE handle = handleOf(id);
        if (handle) {
            letGo(handle, false, id);
        } else {
            // Its handle is closed: it runs all the same, and the caller goes on once nothing
            // else can.
            {
                std::lock_guard<std::mutex> held(baton.lock);
                threads.at(id).state = ThreadState::Ready;
            }
            letGo(nullptr, false, kNoThread);
        }
    }
    letGo(nullptr, false, kNoThread);
}

unsigned hostPendingThreads()
{
    unsigned pending = 0;
    for (const auto& entry : threads)
        pending +=
            entry.second.state == ThreadState::Held || entry.second.state == ThreadState::Ready;
    return pending;
}

void hostSetReleaseHandsOver(bool handsOver)
{
    releaseHandsOver = handsOver;
}

void hostSemaphoreReleased()
{
    if (releaseHandsOver)
        letGo(nullptr, false, kNoThread);
}

void hostResetThreads()
{
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->second.state == ThreadState::Held || it->second.state == ThreadState::Ready)
            it = threads.erase(it);
        else
            ++it;
    }
    releaseHandsOver = false;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                           LPVOID parameter, DWORD flags, LPDWORD threadId)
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
    {
        std::lock_guard<std::mutex> held(baton.lock);
        Thread& thread = threads[id];
        thread.routine = routine;
        thread.parameter = parameter;
        thread.state = currentThread == kFirstThread ? ThreadState::Held : ThreadState::Ready;
    }
    HostHandle handle = {HostHandleKind::Thread, -1, 0, 0, 0, 0, 0, id};
    if (threadId)
        *threadId = id;
    return hostAddHandle(handle);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (hostEnterCall(HostCall::WaitForSingleObject, nullptr).fails)
        return WAIT_FAILED;
    HostHandle* thread = hostFindHandle(object, HostHandleKind::Thread);
    HostHandle* semaphore = hostFindHandle(object, HostHandleKind::Semaphore);
    if (!thread && !semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (!objectSignalled(object)) {
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        DWORD start = kNoThread;
        if (thread && threads.at(thread->threadId).state == ThreadState::Held)
            start = thread->threadId;
        if (!letGo(object, milliseconds != INFINITE, start))
            return WAIT_TIMEOUT;
    }
    // The handle may have been closed while this thread waited.
    semaphore = hostFindHandle(object, HostHandleKind::Semaphore);
    if (semaphore)
        --semaphore->count;
    else if (!hostFindHandle(object, HostHandleKind::Thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WAIT_OBJECT_0;
}

// --- Critical sections ----------------------------------------------------------------------
// Held only between two points of one thread where it does not wait, so never held by
// another thread when entered: the baton passes only at waits. The owner is the thread's id
// plus 1, so that the first thread (id 0) differs from none.

void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section)
{
    section->owner = 0;
    section->depth = 0;
}

void WINAPI EnterCriticalSection(CRITICAL_SECTION* section)
{
    DWORD self = currentThread + 1;
    if (section->owner != 0 && section->owner != self) {
        std::fprintf(stderr,
                     "thread %#x enters a critical section that thread %#x holds: it "
                     "would wait without end\n",
                     (unsigned)currentThread, (unsigned)(section->owner - 1));
        std::abort();
    }
    section->owner = self;
    ++section->depth;
}

void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section)
{
    if (--section->depth == 0)
        section->owner = 0;
}

void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section)
{
    section->owner = 0;
    section->depth = 0;
}
