// The host layer's threads: created threads run later, when the tests, a wait or the
// dialog's message loop let them; messages posted to the dialog reach it in order.
#include <gtest/gtest.h>

#include "host_control.h"

namespace {

class HostThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostReset();
        // ran is static and outlives each test, so it must be emptied here; threads that ran in an
        // earlier test would otherwise still be listed.
        ran.clear();
    }
    void TearDown() override { hostReset(); }

public:
    static std::vector<std::string> ran;
};
std::vector<std::string> HostThreads::ran;

// Appends its parameter, read as a C string, to ran. The tests pass string literals, so the
// pointer is still valid whenever the queued thread finally runs.
DWORD WINAPI recordName(LPVOID name)
{
    HostThreads::ran.push_back((const char*)name);
    return 0;
}

// Starts another thread, "child", before it ends.
DWORD WINAPI startChild(LPVOID)
{
    HostThreads::ran.push_back("parent");
    // The child is created while the parent runs inside hostRunThreads. The first test expects it
    // after "second", so a thread created during a run is queued behind the threads already
    // pending.
    HANDLE child = CreateThread(NULL, 0, recordName, (LPVOID) "child", 0, NULL);
    EXPECT_NE(child, nullptr);
    // The handle is closed at once, yet the child still runs in the same hostRunThreads call.
    CloseHandle(child);
    return 0;
}

TEST_F(HostThreads, RunLaterInCreationOrderEvenWithTheirHandlesClosed)
{
    // Handles are counted from this starting value rather than from zero, so that the check
    // compares against whatever was open before the test's own calls.
    unsigned handlesBefore = hostOpenHandles();
    HANDLE parent = CreateThread(NULL, 0, startChild, NULL, 0, NULL);
    HANDLE second = CreateThread(NULL, 0, recordName, (LPVOID) "second", 0, NULL);
    ASSERT_TRUE(parent && second);
    EXPECT_TRUE(ran.empty()) << "nothing runs at CreateThread";
    // Only two threads are pending because the child does not exist until its parent runs.
    EXPECT_EQ(hostPendingThreads(), 2u);
    EXPECT_EQ(hostOpenHandles(), handlesBefore + 2);

    // second's handle is closed before second runs, and the expected order still lists second.
    // Closing a handle leaves its thread queued.
    EXPECT_TRUE(CloseHandle(second)) << "closing does not stop the thread";
    // Runs every pending thread in creation order, including threads they create: parent, then
    // second, then the child that parent queued while it ran.
    hostRunThreads();
    EXPECT_EQ(ran, (std::vector<std::string>{"parent", "second", "child"}));
    EXPECT_EQ(hostPendingThreads(), 0u);
    // A second run with nothing pending must record nothing more.
    hostRunThreads();
    EXPECT_EQ(ran.size(), 3u) << "each thread runs once";

    // A timeout of 0 is enough here, since the thread has already ended and the wait must not need
    // to run anything.
    EXPECT_EQ(WaitForSingleObject(parent, 0), WAIT_OBJECT_0) << "an ended thread";
    EXPECT_TRUE(CloseHandle(parent));
    // The child's handle and second's handle were closed earlier, so closing parent's handle
    // brings the count back to where it started.
    EXPECT_EQ(hostOpenHandles(), handlesBefore);
}

// Global so that waitForItself can reach its own handle. The test stores the handle here before
// the wait that runs the thread.
HANDLE waitingThread;

DWORD WINAPI waitForItself(LPVOID)
{
    // The thread waits on its own handle for 10 ms. A thread cannot end while it is waiting, so
    // the layer must report WAIT_TIMEOUT, and the recorded text lets the test check which answer
    // came back.
    HostThreads::ran.push_back(WaitForSingleObject(waitingThread, 10) == WAIT_TIMEOUT ? "timed out"
                                                                                      : "ended?");
    return 0;
}

TEST_F(HostThreads, WaitRunsThatThreadOnly)
{
    HANDLE first = CreateThread(NULL, 0, recordName, (LPVOID) "first", 0, NULL);
    HANDLE second = CreateThread(NULL, 0, recordName, (LPVOID) "second", 0, NULL);
    // Waiting on second runs second alone and leaves first pending: a wait runs the thread it
    // waits for, not the whole queue.
    EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    EXPECT_EQ(hostPendingThreads(), 1u);
    // second has already ended, so this wait returns at once and does not run its routine a second
    // time.
    EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran.size(), 1u) << "not run again";

    waitingThread = CreateThread(NULL, 0, waitForItself, NULL, 0, NULL);
    // The INFINITE wait from the test's thread runs waitForItself, whose own inner wait then times
    // out.
    EXPECT_EQ(WaitForSingleObject(waitingThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran.back(), "timed out") << "a thread cannot outwait itself";

    HANDLE mutex = CreateMutexA(NULL, FALSE, NULL);
    // The sentinel is set first so that the GetLastError check sees a value written by the failing
    // wait, not one left over from an earlier call.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED) << "the layer waits for threads only";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // first is still pending at this point. Closing its handle does not run it, and the hostReset
    // in TearDown drops it.
    for (HANDLE handle : {first, second, waitingThread, mutex})
        CloseHandle(handle);
    SetLastError(0xdeadbeef);
    // second's handle was closed in the loop above, so the same wait that succeeded before now
    // fails.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_FAILED) << "a closed handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(HostThreads, CreateTakesOnlyWhatTheUpdaterAsks)
{
    // Each case differs from a plain call in exactly one argument the layer refuses: a null
    // routine, a nonzero stack size, or a nonzero creation flag.
    struct Case {
        const char* label;
        LPTHREAD_START_ROUTINE routine;
        SIZE_T stackSize;
        DWORD flags;
    } cases[] = {
        {"no routine", nullptr, 0, 0},
        {"a stack size", recordName, 65536, 0},
        {"a suspended start", recordName, 0, 0x4},
    };
    for (const Case& c : cases) {
        SetLastError(0xdeadbeef);
        // The same pointer is passed in every case, so only the varied argument can cause the
        // refusal. No rejected call may queue a thread, as the check after the loop confirms.
        EXPECT_EQ(CreateThread(NULL, c.stackSize, c.routine, (LPVOID) "x", c.flags, NULL), nullptr)
            << c.label;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << c.label;
    }
    EXPECT_EQ(hostPendingThreads(), 0u);
}

TEST_F(HostThreads, ResetForgetsThreadsNotRun)
{
    HANDLE thread = CreateThread(NULL, 0, recordName, (LPVOID) "forgotten", 0, NULL);
    // The reset drops the pending thread without running it.
    hostReset();
    EXPECT_EQ(hostPendingThreads(), 0u);
    // The wait returns at once because nothing is left to run. The checks that follow show the
    // routine never ran and the handle still needs closing.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0) << "nothing left to wait for";
    hostRunThreads();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(CloseHandle(thread)) << "the handle stays valid";
}

// --- The dialog's message loop ----------------------------------------------------------------

const UINT kProgress = WM_APP + 1;
// Posted message numbers count from WM_APP. applyDialog records them as "posted N" with N =
// message - WM_APP, so kApplied shows up as "posted 2".
const UINT kApplied = WM_APP + 2;
const UINT kLate = WM_APP + 3;
// kFirstOwn is logged as "posted 10", kSecondOwn as "posted 11".
const UINT kFirstOwn = WM_APP + 10;
const UINT kSecondOwn = WM_APP + 11;
// A command value passed as the wParam of WM_COMMAND, not a message, so it is logged as "command
// 1000".
const WPARAM kPostTwo = 1000;

// Shared by applyDialog and applyThread, so the test can check how commands, posted messages and
// thread runs interleave.
std::vector<std::string> handled;

// The apply's thread: reports progress, then the end, then something the dialog never sees.
DWORD WINAPI applyThread(LPVOID dialog)
{
    handled.push_back("thread");
    EXPECT_TRUE(PostMessageA((HWND)dialog, kProgress, 50, 0));
    EXPECT_TRUE(PostMessageA((HWND)dialog, kApplied, 1, 0));
    // The dialog ends at kApplied, so kLate is posted but never delivered, and no expected log
    // contains "posted 3".
    EXPECT_TRUE(PostMessageA((HWND)dialog, kLate, 0, 0));
    return 0;
}

// IDOK starts the apply's thread, kApplied ends with 1, IDCANCEL with 0; kPostTwo posts two
// messages of its own.
INT_PTR CALLBACK applyDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        handled.push_back("init");
        // Posted during WM_INITDIALOG. Every case logs "posted 10" right after "init" and before
        // the first scripted command, so the queue is drained before the next command.
        PostMessageA(dialog, kFirstOwn, 0, 0);
    } else if (message == WM_COMMAND) {
        handled.push_back("command " + std::to_string(wParam));
        if (wParam == IDOK)
            CloseHandle(CreateThread(NULL, 0, applyThread, dialog, 0, NULL));
        if (wParam == IDCANCEL)
            EndDialog(dialog, 0);
        if (wParam == kPostTwo) {
            PostMessageA(dialog, kFirstOwn, 0, 0);
            PostMessageA(dialog, kSecondOwn, 0, 0);
        }
    } else {
        // Any message other than these two is one that was posted, and it is logged by its offset
        // from WAIT_APP's base, WM_APP.
        handled.push_back("posted " + std::to_string(message - WM_APP));
        // The dialog's result is kApplied's wParam, which is 1 from applyThread.
        if (message == kApplied)
            EndDialog(dialog, (INT_PTR)wParam);
    }
    return 0;
}

TEST_F(HostThreads, DialogHandsOverPostedMessagesAndRunsThreads)
{
    // Case 1 ends by IDCANCEL with 0. In case 2 the script is used up after IDOK, so the loop runs
    // the thread, delivers "posted 1" and "posted 2", and ends with 1. In case 3 the thread runs
    // at kHostRunThreads, so IDCANCEL is never reached. In case 4 the script ends without
    // EndDialog, so the result is -1.
    struct Case {
        const char* label;
        std::vector<WPARAM> script;
        INT_PTR result;
        std::vector<std::string> handled;
    } cases[] = {
        {"posted messages come before the next command",
         {kPostTwo, IDCANCEL},
         0,
         {"init", "posted 10", "command 1000", "posted 10", "posted 11", "command 2"}},
        {"the thread runs once the script is used up",
         {IDOK},
         1,
         {"init", "posted 10", "command 1", "thread", "posted 1", "posted 2"}},
        {"the thread runs where the script says",
         {IDOK, kPostTwo, kHostRunThreads, IDCANCEL},
         1,
         {"init", "posted 10", "command 1", "command 1000", "posted 10", "posted 11", "thread",
          "posted 1", "posted 2"}},
        {"nothing left before the end",
         {kPostTwo},
         -1,
         {"init", "posted 10", "command 1000", "posted 10", "posted 11"}},
    };
    unsigned handlesBefore = hostOpenHandles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostReset();
        handled.clear();
        hostScriptDialogCommands(c.script);
        EXPECT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, applyDialog, 0), c.result);
        EXPECT_EQ(handled, c.handled);
        // Rebuilds, from the expected log, the message numbers the layer should report as
        // delivered. substr(7) skips "posted ", so "posted 10" becomes WM_APP + 10.
        std::vector<UINT> posted;
        for (const std::string& entry : c.handled)
            if (entry.rfind("posted ", 0) == 0)
                posted.push_back(WM_APP + (UINT)std::stoul(entry.substr(7)));
        EXPECT_EQ(hostPostedMessagesHandled(), posted);
        // No case leaves a thread pending: in cases 2 and 3 the thread ran, and in cases 1 and 4
        // no thread was created.
        EXPECT_EQ(hostPendingThreads(), 0u);
    }
    EXPECT_EQ(hostOpenHandles(), handlesBefore);
}

TEST_F(HostThreads, PostingNeedsTheRunningDialog)
{
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostMessageA((HWND)(ULONG_PTR)0x100000, WM_APP, 0, 0)) << "no dialog runs";
    EXPECT_EQ(GetLastError(), 1400u);

    // The apply's thread outlives a dialog that ends before it runs: its posts fail.
    handled.clear();
    // IDOK queues the apply's thread, but IDCANCEL ends the dialog before anything runs it. The
    // thread is therefore still pending after the dialog returns.
    hostScriptDialogCommands({IDOK, IDCANCEL});
    EXPECT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, applyDialog, 0), 0);
    EXPECT_EQ(hostPendingThreads(), 1u);
    HWND gone = (HWND)(ULONG_PTR)0x100000;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostMessageA(gone, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), 1400u);

    // A new dialog starts with an empty queue, and takes messages for itself only.
    hostReset();
    handled.clear();
    // A local struct supplies a static member function to serve as the dialog procedure.
    struct Probe {
        static INT_PTR CALLBACK proc(HWND dialog, UINT message, WPARAM, LPARAM)
        {
            if (message == WM_INITDIALOG) {
                SetLastError(0xdeadbeef);
                // A control handle from GetDlgItem is refused as a post target, with the same
                // error as a handle for no dialog at all.
                EXPECT_FALSE(PostMessageA(GetDlgItem(dialog, IDOK), WM_APP, 0, 0))
                    << "a control has no queue here";
                EXPECT_EQ(GetLastError(), 1400u);
                // EndDialog does not invalidate the window at once, so the post after it still
                // succeeds. The message is then dropped with the window, so the else branch never
                // runs.
                EndDialog(dialog, 5);
                EXPECT_TRUE(PostMessageA(dialog, WM_APP, 0, 0)) << "the window is still there";
            } else {
                handled.push_back("after the end");
            }
            return 0;
        }
    };
    EXPECT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, Probe::proc, 0), 5);
    EXPECT_TRUE(handled.empty()) << "dropped with the window";
    EXPECT_TRUE(hostPostedMessagesHandled().empty());
}

}  // namespace

// --- Threads that wait for each other -----------------------------------------------------------

namespace {

// Two semaphores shared by the pinging and answering threads, plus the log both threads append to.
struct PingPong {
    HANDLE ping, pong;
    std::vector<std::string>* log;
};

// Answers each ping with a pong, three times, and sets a last error of its own.
DWORD WINAPI answerPings(LPVOID context)
{
    PingPong* game = (PingPong*)context;
    // Set before the waits and releases so that the check after the loop shows none of them
    // changed this thread's value, and that 5 on the test's thread is not affected either.
    SetLastError(7);
    for (int i = 0; i < 3; ++i) {
        // When releases do not hand over, all three pings are already counted by the time this
        // thread first runs, and it takes them one after another.
        EXPECT_EQ(WaitForSingleObject(game->ping, INFINITE), WAIT_OBJECT_0);
        game->log->push_back("pong " + std::to_string(i));
        EXPECT_TRUE(ReleaseSemaphore(game->pong, 1, NULL));
    }
    EXPECT_EQ(GetLastError(), 7u) << "each thread has its own last error";
    return 0;
}

// The process's first thread starts the pinging thread, which makes the answering one: that
// one starts when its maker first waits, and the two take turns at their waits only.
DWORD WINAPI pingThrice(LPVOID context)
{
    PingPong* game = (PingPong*)context;
    // The answerer is only queued here. It does not run during the pinging loop unless a release
    // hands over to it.
    HANDLE answerer = CreateThread(NULL, 0, answerPings, game, 0, NULL);
    for (int i = 0; i < 3; ++i) {
        game->log->push_back("ping " + std::to_string(i));
        // When releases do not hand over, the pinger logs all three pings first; the ping
        // semaphore's maximum of 3 is exactly enough for this. When releases hand over, each
        // release lets the answerer log its pong before the next ping.
        EXPECT_TRUE(ReleaseSemaphore(game->ping, 1, NULL));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(game->pong, INFINITE), WAIT_OBJECT_0);
    // The answerer's handle is closed here, so the test's handle count covers only the two
    // semaphores and the pinger.
    EXPECT_EQ(WaitForSingleObject(answerer, INFINITE), WAIT_OBJECT_0);
    CloseHandle(answerer);
    return 0;
}

}  // namespace

TEST_F(HostThreads, SemaphoresKeepEveryReleaseAndThreadsSwitchOnlyAtWaits)
{
    for (bool handsOver : {false, true}) {
        SCOPED_TRACE(handsOver ? "a release hands over" : "the releaser goes on");
        hostReset();
        // Chooses whether ReleaseSemaphore switches to a waiting thread. The test runs the same
        // game under both settings and expects the two log orders below.
        hostSetReleaseHandsOver(handsOver);
        unsigned handlesBefore = hostOpenHandles();
        std::vector<std::string> log;
        // Both semaphores start at count 0 with a maximum of 3.
        PingPong game = {CreateSemaphoreA(NULL, 0, 3, NULL), CreateSemaphoreA(NULL, 0, 3, NULL),
                         &log};
        // Set on the test's thread. It must still read 5 after both other threads have set 7.
        SetLastError(5);
        HANDLE pinger = CreateThread(NULL, 0, pingThrice, &game, 0, NULL);
        // This wait runs the pinger, and the pinger's own waits run the answerer.
        EXPECT_EQ(WaitForSingleObject(pinger, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(GetLastError(), 5u);
        std::vector<std::string> expected =
            handsOver ? std::vector<std::string>{"ping 0", "pong 0", "ping 1",
                                                 "pong 1", "ping 2", "pong 2"}
                      : std::vector<std::string>{"ping 0", "ping 1", "ping 2",
                                                 "pong 0", "pong 1", "pong 2"};
        EXPECT_EQ(log, expected);

        // The count stays within its maximum; a wait with nothing to take and nothing else to
        // run times out.
        EXPECT_TRUE(ReleaseSemaphore(game.ping, 3, NULL));
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(ReleaseSemaphore(game.ping, 1, NULL));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(WaitForSingleObject(game.ping, 0), WAIT_OBJECT_0);
        // The count is 0 again and no thread is pending, so even a 1000 ms wait returns
        // WAIT_TIMEOUT instead of blocking.
        EXPECT_EQ(WaitForSingleObject(game.ping, 1000), WAIT_TIMEOUT);
        for (HANDLE handle : {game.ping, game.pong, pinger})
            CloseHandle(handle);
        EXPECT_EQ(hostOpenHandles(), handlesBefore);
    }
}
