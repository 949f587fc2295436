// The control panel's engine: fault injection, hooked actions, the call trace, counters and
// hostReset.
#include "host_internal.h"

// The name of a call is the entry at its HostCall index, so the entries must keep the
// enumeration's order; the assertion checks only that the counts agree.
static const char* const callNames[] = {
    "CreateFileA",
    "ReadFile",
    "WriteFile",
    "SetFilePointer",
    "GetFileSize",
    "FlushFileBuffers",
    "CloseHandle",
    "DeleteFileA",
    "MoveFileExA",
    "CreateDirectoryA",
    "FindFirstFileA",
    "GlobalAlloc",
    "CreateMutexA",
    "GetVersionExA",
    "RegOpenKeyExA",
    "RegQueryValueExA",
    "RegSetValueExA",
    "DialogBoxParamA",
    "MessageBoxA",
    "SHGetMalloc",
    "SHGetSpecialFolderLocation",
    "SHGetPathFromIDListA",
    "Sleep",
    "GetModuleHandleA",
    "GetProcAddress",
    "SetDefaultDllDirectories",
    "SetDllDirectoryA",
    "GetSystemDirectoryA",
    "LoadLibraryExA",
    "bindSystemDll",
    "GetFileInformationByHandle",
    "GetDiskFreeSpaceExA",
    "CreateThread",
    "WaitForSingleObject",
    "PostMessageA",
    "SendMessageA",
    "EnableWindow",
    "MapDialogRect",
    "CreateWindowExA",
    "InitCommonControlsEx",
    "CryptAcquireContextA",
    "CryptCreateHash",
    "CryptHashData",
    "CryptGetHashParam",
    "CryptDestroyHash",
    "CryptReleaseContext",
    "CreateDirectoryW",
    "GetFileAttributesW",
    "RegQueryValueExW",
    "DialogBoxParamW",
    "MessageBoxW",
    "SHGetPathFromIDListW",
    "CreateHardLinkA",
    "GetTempPathA",
    "SetWindowLongA",
    "ShutdownBlockReasonCreate",
    "ShutdownBlockReasonDestroy",
    "CreateSemaphoreA",
    "SetTimer",
    "KillTimer",
};
static_assert(sizeof callNames / sizeof callNames[0] == (size_t)HostCall::Count,
              "every call has a name");

const char* hostCallName(HostCall call)
{
    // A value outside the enumeration gives "?" and is never used as an index.
    return (size_t)call < (size_t)HostCall::Count ? callNames[(size_t)call] : "?";
}

// --- Faults --------------------------------------------------------------------------------

static const unsigned kFromThenOn = ~0u;

// One call's planned fault: the first succeedFirst calls pass, then the next `times` calls fault.
// errorOrLimit is the last error set on a failure, or the transfer limit handed back on a short
// transfer.
struct Fault {
    bool armed;
    bool shortTransfer;  // otherwise the call fails
    unsigned succeedFirst;
    unsigned times;  // calls still to fault; kFromThenOn: every one
    DWORD errorOrLimit;
};
// Indexed by HostCall; being static it starts zero-filled, so every call starts disarmed.
static Fault faults[(size_t)HostCall::Count];

static unsigned timesOf(FaultRepeat repeat)
{
    // Once faults a single call; any other repeat faults every call from then on.
    return repeat == FaultRepeat::Once ? 1 : kFromThenOn;
}

void hostInjectFaultTimes(HostCall call, unsigned succeedFirst, unsigned times, DWORD error)
{
    // A count of 0 leaves the entry disarmed, which clears any fault planned earlier for the call.
    // Example: succeedFirst 2 and times 1 let calls 1 and 2 pass, fail call 3, and let call 4
    // pass.
    faults[(size_t)call] = Fault{times > 0, false, succeedFirst, times, error};
}

void hostInjectFault(HostCall call, unsigned succeedFirst, FaultRepeat repeat, DWORD error)
{
    hostInjectFaultTimes(call, succeedFirst, timesOf(repeat), error);
}

void hostInjectShortTransferTimes(HostCall call, unsigned succeedFirst, unsigned times, DWORD limit)
{
    faults[(size_t)call] = Fault{times > 0, true, succeedFirst, times, limit};
}

void hostInjectShortTransfer(HostCall call, unsigned succeedFirst, FaultRepeat repeat, DWORD limit)
{
    hostInjectShortTransferTimes(call, succeedFirst, timesOf(repeat), limit);
}

// --- Hooked actions ----------------------------------------------------------------------------

struct Hook {
    HostCall call;
    // Matching calls to let by before the action runs: 0 runs it at the next call, 2 at the third.
    unsigned callsToPass;
    std::function<void()> action;
};
// Kept in the order they were added, which is also the order due actions run in.
static std::vector<Hook> hooks;
// While an action runs, the layer's calls are another program's: not traced, not faulted.
static bool actionRunning;

void hostOnCall(HostCall call, unsigned after, std::function<void()> action)
{
    hooks.push_back(Hook{call, after, std::move(action)});
}

// Runs the actions due at this call of `call`, each once, keeping this thread's last error.
// They are taken out of the list before any runs, so an action may hook or clear others.
static void runHooks(HostCall call)
{
    std::vector<std::function<void()>> due;
    for (auto it = hooks.begin(); it != hooks.end();) {
        if (it->call != call) {
            ++it;
        } else if (it->callsToPass > 0) {
            --it->callsToPass;
            ++it;
        } else {
            due.push_back(std::move(it->action));
            // A due hook is removed, so it runs at most once.
            it = hooks.erase(it);
        }
    }
    if (due.empty())
        return;
    // The actions' own layer calls may set the last error, so it is restored and the hooked call
    // sees it as it was.
    DWORD error = GetLastError();
    // With the flag set, hostEnterCall returns at once, so the actions' calls add no trace, run no
    // hooks and use up no fault counts.
    actionRunning = true;
    for (const std::function<void()>& action : due)
        action();
    actionRunning = false;
    SetLastError(error);
}

void hostClearFaults()
{
    for (Fault& fault : faults)
        fault = Fault{};
    // Hooks are dropped together with the faults.
    hooks.clear();
}

// --- Trace ---------------------------------------------------------------------------------

static std::vector<HostTrace> trace;

HostCallEntry hostEnterCall(HostCall call, const char* argument)
{
    // By default the call neither fails nor is limited; only a short-transfer fault replaces the
    // limit.
    HostCallEntry entry = {false, ~0u};
    if (actionRunning)
        return entry;
    // The argument may be a string the action changes: take it first.
    std::string text = argument ? argument : "";
    // Hooks run before the fault is looked at, so an action may arm a fault that already applies
    // to this call.
    runHooks(call);
    // The call is traced whether or not it is then faulted.
    trace.push_back(HostTrace{call, text});
    Fault& fault = faults[(size_t)call];
    if (!fault.armed)
        return entry;
    if (fault.succeedFirst > 0) {
        --fault.succeedFirst;
        return entry;
    }
    // kFromThenOn is never counted down; any other count disarms the fault when it reaches 0.
    if (fault.times != kFromThenOn && --fault.times == 0)
        fault.armed = false;
    if (fault.shortTransfer) {
        entry.limit = fault.errorOrLimit;
    } else {
        entry.fails = true;
        // The last error is set here, and the caller only has to return its failure value.
        SetLastError(fault.errorOrLimit);
    }
    return entry;
}

const std::vector<HostTrace>& hostTrace()
{
    return trace;
}

std::vector<std::string> hostTraceOf(HostCall call)
{
    std::vector<std::string> arguments;
    // Entries are in call order, so the arguments come back in the order the calls were made.
    for (const HostTrace& entry : trace)
        if (entry.call == call)
            arguments.push_back(entry.argument);
    return arguments;
}

unsigned hostCallCount(HostCall call)
{
    unsigned count = 0;
    for (const HostTrace& entry : trace)
        if (entry.call == call)
            ++count;
    return count;
}

// --- Counters and reset ----------------------------------------------------------------------

unsigned hostOpenKeys()
{
    return hostRegistryOpenKeyCount();
}

void hostReset()
{
    // Faults and hooks go first, then the trace, then each part of the layer.
    hostClearFaults();
    trace.clear();
    hostResetFiles();
    hostResetSystem();
    hostResetRegistry();
    hostResetUi();
    hostResetControls();
    hostResetThreads();
    hostResetShell();
    hostResetMemory();
    hostResetModules();
    hostResetCodePage();
}
