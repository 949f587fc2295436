// What the files of the host layer share among themselves: the fault and trace engine that
// every traced call passes through, the handle table, and each part's reset.
#ifndef PLATFORM_HOST_HOST_INTERNAL_H
#define PLATFORM_HOST_HOST_INTERNAL_H

#include <map>
#include <string>

#include "host_control.h"

// --- Entry of a traced call (control.cpp) --------------------------------------------------------

// What the fault engine decided for one call.
struct HostCallEntry {
    bool fails;   // the call must fail at once: its last error is already set
    DWORD limit;  // ReadFile/WriteFile: the most bytes the call may move (~0u: no limit)
};

// Every call of HostCall starts here: an action the tests hooked to it runs first
// (hostOnCall), then the call is traced with its first text argument (null: ""), and an
// injected fault is counted and applied.
HostCallEntry hostEnterCall(HostCall call, const char* argument);

// Every call into a DLL that the updater binds at start (user32.dll, advapi32.dll,
// shell32.dll, comctl32.dll) notes itself here (modules.cpp).
void hostNoteDllCall(const char* dll, const char* call);

// --- Handles (handles.cpp) -----------------------------------------------------------------------

// CryptProvider and CryptHash are CryptoAPI's own handles, not kernel objects: they share the
// table so that their values are never reused and hostOpenHandles counts them.
enum class HostHandleKind { File, Mutex, Search, Thread, CryptProvider, CryptHash, Semaphore };

// One open handle of the layer. Handle values are never reused within a process, so a handle
// used after its close is always found invalid.
struct HostHandle {
    HostHandleKind kind;
    int fd;                            // File: the host descriptor; otherwise -1
    DWORD access;                      // File: GENERIC_READ and/or GENERIC_WRITE
    DWORD share;                       // File: FILE_SHARE_*
    unsigned long long device, inode;  // File: the host file it holds
    unsigned long mutexId;             // Mutex: its entry in the name table (0: unnamed)
    DWORD threadId;                    // Thread: its entry in the thread table
    LONG count = 0, maximum = 0;       // Semaphore: its count and the most it may reach
};

HANDLE hostAddHandle(const HostHandle& handle);
// The open handle of this kind; null when there is none.
HostHandle* hostFindHandle(HANDLE handle, HostHandleKind kind);
// Forgets the handle (without closing a descriptor).
void hostRemoveHandle(HANDLE handle);
// The open handles by value.
const std::map<ULONG_PTR, HostHandle>& hostHandleTable();

// Calls visit for every open file handle on this host file.
template <typename Visit>
void hostForEachFileHandle(unsigned long long device, unsigned long long inode, Visit visit)
{
    for (const auto& entry : hostHandleTable())
        if (entry.second.kind == HostHandleKind::File && entry.second.device == device &&
            entry.second.inode == inode)
            visit(entry.second);
}

// A semaphore was released (semaphores.cpp): where the tests asked for it, the baton goes at
// once to a thread whose wait that ends (threads.cpp).
void hostSemaphoreReleased();

// A mutex handle's hold on its name ends (system.cpp).
void hostReleaseMutexName(unsigned long mutexId);

// --- The running dialog's controls (controls.cpp) -----------------------------------------------

// Forgets what the last dialog's controls recorded (texts, created controls, enabled states,
// messages sent): a new dialog starts.
void hostForgetControls();

// --- Each part's state, for hostReset and the counters -------------------------------------------

void hostResetFiles();     // drive mapping, the free bytes set
void hostResetSystem();    // last error, version, named mutexes, processors
void hostResetRegistry();  // the store (open keys stay open)
void hostResetUi();        // scripts, messages, the posted queue
void hostResetControls();  // what the controls recorded, the common controls registered
void hostResetThreads();   // threads not run yet, which never run then; the hand-over
void hostResetShell();     // the local application-data folder
void hostResetMemory();    // the peak of global bytes (live blocks stay)
void hostResetModules();   // loaded DLLs, the DLL search and the system's DLL calls

unsigned hostRegistryOpenKeyCount();

// --- Strings (strings.cpp) -----------------------------------------------------------------------

// A lead byte of a double-byte character in code page 932.
bool hostIsLeadByte(unsigned char byte);
// The text with its ASCII letters in lower case; second bytes of double-byte characters stay.
std::string hostFoldAsciiCase(const std::string& text);

#endif
