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
void hostResetCodePage();  // back to code page 932

unsigned hostRegistryOpenKeyCount();

// --- Strings (strings.cpp) -----------------------------------------------------------------------

// A lead byte of a double-byte character in code page 932.
bool hostIsLeadByte(unsigned char byte);
// The text with its ASCII letters in lower case; second bytes of double-byte characters stay.
std::string hostFoldAsciiCase(const std::string& text);

// user32's entry points of Windows Vista on that GetProcAddress gives (ui.cpp); null for
// another name, or where the tests took them away.
FARPROC hostUser32Proc(const char* name);

// --- Code pages (code_pages.cpp) ----------------------------------------------------------------

UINT hostCodePage();
// Text in a code page (CP_ACP: the system's) as UTF-16, and back; *lacking tells whether a
// character had no byte form and became '?'.
std::u16string hostWideFrom(UINT codePage, const std::string& bytes);
std::string hostBytesFrom(UINT codePage, const std::u16string& text, bool* lacking);
// A UTF-16 text of `length` units, or up to its terminator for -1; empty for null.
std::u16string hostWideText(LPCWSTR text, int length);
// Bytes in the system code page as the player reads them, in code page 932 bytes (the same
// bytes under code page 932).
std::string hostSeenAs932(const std::string& bytes);
// A path in the system code page as the host's names hold it, code page 932; false when it
// holds a character that code page 932 lacks.
bool hostCanonicalPath(const std::string& systemBytes, std::string* cp932);

#endif
