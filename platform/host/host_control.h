// The host layer's control panel, for native tests only: what the tests set up in place of the
// real platform (drives, registry, Windows version, shell folder, answers of the user), what
// they read back (calls made, messages shown, control texts, leaks), and fault injection.
//
// Faults are injected at the seam alone, as SQLite does: a chosen call fails after N calls
// that succeed, once or from then on, with the call's own error code; nothing in the
// subsystems knows about it. Every error path of the updater is reached this way.
#ifndef PLATFORM_HOST_HOST_CONTROL_H
#define PLATFORM_HOST_HOST_CONTROL_H

#include <functional>
#include <string>
#include <vector>

#include "platform.h"

// The calls of the layer, as fault targets and in the call trace.
enum class HostCall {
    CreateFileA,
    ReadFile,
    WriteFile,
    SetFilePointer,
    GetFileSize,
    FlushFileBuffers,
    CloseHandle,
    DeleteFileA,
    MoveFileExA,
    CreateDirectoryA,
    FindFirstFileA,
    GlobalAlloc,
    CreateMutexA,
    GetVersionExA,
    RegOpenKeyExA,
    RegQueryValueExA,
    RegSetValueExA,
    DialogBoxParamA,
    MessageBoxA,
    SHGetMalloc,
    SHGetSpecialFolderLocation,
    SHGetPathFromIDListA,
    Sleep,
    GetModuleHandleA,
    GetProcAddress,
    SetDefaultDllDirectories,
    SetDllDirectoryA,
    GetSystemDirectoryA,
    LoadLibraryExA,
    bindSystemDll,
    GetFileInformationByHandle,
    GetDiskFreeSpaceExA,
    CreateThread,
    WaitForSingleObject,
    PostMessageA,
    SendMessageA,
    EnableWindow,
    MapDialogRect,
    CreateWindowExA,
    InitCommonControlsEx,
    CryptAcquireContextA,
    CryptCreateHash,
    CryptHashData,
    CryptGetHashParam,
    CryptDestroyHash,
    CryptReleaseContext,
    CreateDirectoryW,
    GetFileAttributesW,
    RegQueryValueExW,
    DialogBoxParamW,
    MessageBoxW,
    SHGetPathFromIDListW,
    CreateHardLinkA,
    GetTempPathA,
    SetWindowLongA,
    ShutdownBlockReasonCreate,
    ShutdownBlockReasonDestroy,
    CreateSemaphoreA,
    SetTimer,
    KillTimer,
    Count
};

const char* hostCallName(HostCall call);

// --- Faults -----------------------------------------------------------------------------------

enum class FaultRepeat { Once, FromThenOn };

// The next calls of `call` succeed `succeedFirst` times; then one call (Once) or every later
// call (FromThenOn) fails with `error` as its last error and its own failure result (null,
// INVALID_HANDLE_VALUE, 0, INVALID_SET_FILE_POINTER, -1, E_FAIL, or `error` itself for the
// registry calls, which return their error; Sleep has none). A faulted call does nothing
// else: ReadFile and WriteFile report 0 bytes moved, CloseHandle leaves the handle open,
// DialogBoxParamA never calls the procedure, MessageBoxA records no message, Sleep returns. A later
// hostInjectFault or hostInjectShortTransfer on the same call replaces the earlier one.
void hostInjectFault(HostCall call, unsigned succeedFirst, FaultRepeat repeat, DWORD error);
// The same, failing `times` calls in a row and then none (a lock that is let go).
void hostInjectFaultTimes(HostCall call, unsigned succeedFirst, unsigned times, DWORD error);

// ReadFile or WriteFile only: after `succeedFirst` calls, the call succeeds but moves at most
// `limit` bytes (a short read, as at an unexpected end of file, or a short write).
void hostInjectShortTransfer(HostCall call, unsigned succeedFirst, FaultRepeat repeat, DWORD limit);
void hostInjectShortTransferTimes(HostCall call, unsigned succeedFirst, unsigned times,
                                  DWORD limit);

// Removes every fault.
void hostClearFaults();

// Runs `action` when the call of `call` that comes after `after` more calls of it is entered,
// before that call does anything (after 0: the next call); once. For changing the world in
// the middle of an operation, as another program would: replacing a file between two reads.
// The action's own calls of the layer stand for that other program's: they are not traced,
// not faulted, and count towards no fault or hook; the last error is kept. Cleared by
// hostClearFaults and hostReset.
void hostOnCall(HostCall call, unsigned after, std::function<void()> action);

// --- What happened ----------------------------------------------------------------------------

// Calls made since the last hostReset, in order, with their first text argument (a path, a
// value name, a message's text; MoveFileExA: the source; DialogBoxParamA: "#101" for an integer
// template id; SetDefaultDllDirectories: its flags in hex, "0x800"; SetDllDirectoryA: "<null>"
// for a null path; bindSystemDll: the DLL's name; CreateWindowExA: its class, "#32" for an
// atom) or "" when they have none. Every call of HostCall is traced, faulted or not, except a
// hooked action's (hostOnCall).
struct HostTrace {
    HostCall call;
    std::string argument;
};
const std::vector<HostTrace>& hostTrace();
// The arguments of the traced calls of one kind, in order.
std::vector<std::string> hostTraceOf(HostCall call);
unsigned hostCallCount(HostCall call);

// Message boxes shown, in order. text and caption are what the player reads, as code page 932
// bytes: a Unicode message's texts, or an ANSI one's read in the system code page (so under
// code page 1252 a code page 932 text shows garbled, as it would on screen, and a character
// that code page 932 lacks shows as '?'). unicode: shown with MessageBoxW.
struct HostMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    bool unicode;
};
const std::vector<HostMessageBox>& hostMessageBoxes();

// Handles, search handles, keys and global blocks still open or held: tests check that an
// operation released what it acquired. hostOpenHandles counts every handle of the layer:
// files, mutexes, semaphores, threads (until CloseHandle, whether they have run or not), searches,
// and CryptoAPI's contexts and hashes (until CryptReleaseContext and CryptDestroyHash).
unsigned hostOpenHandles();
unsigned hostOpenKeys();
unsigned hostLiveGlobalBlocks();
// The most bytes held in global blocks at once since the last hostReset.
unsigned long long hostPeakGlobalBytes();
// References to the shell allocator not released, plus item lists not freed with it.
unsigned hostShellObjectsHeld();

// Every LoadLibraryExA since the last hostReset, in order: its path, its flags and whether a
// module came of it.
struct HostLibraryLoad {
    std::string path;
    DWORD flags;
    bool loaded;
};
const std::vector<HostLibraryLoad>& hostLibraryLoads();

// From now until hostReset, a call into user32, advapi32, shell32 or comctl32 made before
// bindSystemDll bound that DLL is noted, as "<dll> <call>" (on Windows it would jump through
// an empty pointer). Off after hostReset: the subsystems' own tests call those DLLs without a
// start-up.
void hostRequireBoundDlls();
const std::vector<std::string>& hostCallsBeforeBinding();

// --- Set-up -----------------------------------------------------------------------------------

// Forgets everything above and every setting below (the code page goes back to 932): faults, hooked
// actions, trace, messages, scripts, registry, drives, free bytes, version, shell folder, named
// mutexes, loaded DLLs and the DLL search, the common controls registered, messages posted and not
// handed over, and threads not run yet, which then never run (waiting for one returns at once).
// Handles still open stay valid.
void hostReset();

// Maps the drive letter of Windows paths "X:\..." to a host folder.
void hostMapDrive(char letter, const std::string& hostFolder);

// The answers MessageBoxA gives, in order; IDOK once they are used up.
void hostScriptMessageBoxAnswers(const std::vector<int>& answers);
// Among those answers: a logoff while the box is up, asked of the running dialog (its
// procedure gets WM_QUERYENDSESSION and WM_ENDSESSION as for kHostAskEndSession, or, forced,
// as for kHostForceEndSession); the box then takes the next answer.
const int kHostLogoffAsked = -2;
const int kHostLogoffForced = -3;

// The WM_COMMAND wParams DialogBoxParamA delivers after WM_INITDIALOG, in order. Messages
// posted to the dialog (PostMessageA) are handed to the procedure as soon as the message in
// hand has been handled, before the next scripted command. kHostRunThreads in the script
// runs the threads created so far (CreateThread) at that point; once the script is used up,
// threads still to run run, and what they posted is handed over, and then the dialog's
// timers tick, one tick after another (kHostTimerTick), until the dialog ends or nothing is
// left (at most 100000 ticks: a timer that nothing ever kills ends the dialog as if hung, -1).
// Messages still queued when the dialog ends are dropped with its window.
void hostScriptDialogCommands(const std::vector<WPARAM>& commands);
const WPARAM kHostRunThreads = ~(WPARAM)0;
// A logoff in the script: WM_QUERYENDSESSION (lParam ENDSESSION_LOGOFF) is handed to the
// procedure and its answer noted (hostEndSessionAnswers); then WM_ENDSESSION, with wParam
// FALSE when the answer was "not now" (the session goes on)...
const WPARAM kHostAskEndSession = ~(WPARAM)1;
// ...or, with this one, TRUE whatever the answer, as when the user ends the session anyway;
// the process then ends with the session: DialogBoxParam returns -1 without EndDialog.
const WPARAM kHostForceEndSession = ~(WPARAM)2;
// A tick of the dialog's timers in the script: each timer it has set (SetTimer) and not
// killed gets one WM_TIMER, in the order they were set.
const WPARAM kHostTimerTick = ~(WPARAM)3;
// The same tick at any moment, from any thread: for a hooked action (hostOnCall), a tick that
// comes while another thread is inside that call, as the dialog's thread reads what the work
// has done so far. Nothing happens outside a running dialog. Returns the ticks delivered.
unsigned hostTickTimers();
// Whether the running dialog has a timer (SetTimer, not killed); after the dialog, whether it
// had one when it ended.
bool hostDialogHasTimer();
// The answers to WM_QUERYENDSESSION, in order: the value set with SetWindowLongA at
// DWLP_MSGRESULT by a procedure that returned TRUE, or TRUE (the session may end) when it
// returned 0.
const std::vector<LRESULT>& hostEndSessionAnswers();
// With each of those answers, the reason set for Windows to show (hostShutdownBlockReason)
// when it was given.
const std::vector<std::string>& hostEndSessionReasons();
// The reason the process gives Windows for holding a logoff back (ShutdownBlockReasonCreate),
// in code page 932 bytes, as the player reads it; "" when none is set.
std::string hostShutdownBlockReason();
// Whether user32 has ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy for
// GetProcAddress (from Windows Vista on); after hostReset it has.
void hostSetShutdownBlockReasonCalls(bool present);

// Runs every thread created and not run yet, in the order they were created, each to its end;
// threads those create run too. Outside a dialog their posts fail, as to a window gone.
void hostRunThreads();
// Threads created and not run yet.
unsigned hostPendingThreads();
// The processors GetSystemInfo reports; 2 after hostReset.
void hostSetProcessorCount(DWORD processors);
// With true, ReleaseSemaphore lets go of the baton as a wait does, and the releasing thread
// goes on once no other can: a thread woken or started keeps up. With false (after hostReset)
// the releasing thread goes on until it waits, and the others lag as far as the waits allow.
void hostSetReleaseHandsOver(bool handsOver);

// The controls CreateWindowExA made in the running dialog, in order: class (as given),
// style, position and size in pixels, and id. This and the three below describe the dialog
// last run: DialogBoxParamA clears them when it starts.
struct HostCreatedControl {
    std::string className;
    DWORD style;
    int x, y, width, height;
    int id;
};
const std::vector<HostCreatedControl>& hostCreatedControls();
// Whether a control of the dialog is enabled: true unless EnableWindow disabled it last.
bool hostControlEnabled(int controlId);
// Messages sent to the dialog's controls (SendMessageA), in order.
struct HostControlMessage {
    int controlId;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
const std::vector<HostControlMessage>& hostControlMessages();
// Messages the running dialog's procedure was handed besides WM_INITDIALOG and the scripted
// commands (those posted), in order: their message numbers.
const std::vector<UINT>& hostPostedMessagesHandled();

// The bytes GetDiskFreeSpaceExA reports free to the caller on every volume, in place of the
// host file system's (the volume's free and total bytes are raised to it where they are
// smaller); hostReset goes back to the host's.
void hostSetDiskFreeBytes(ULONGLONG bytes);
// The dialog's window while DialogBoxParamA runs (null otherwise), and the last text set on
// one of its controls, by SetWindowTextA or as CreateWindowExA's window name ("" when none was
// set).
HWND hostDialogWindow();
std::string hostControlText(int controlId);
// Whether that text was set with SetWindowTextW. Texts are recorded as the player reads them,
// in code page 932 bytes, as for hostMessageBoxes.
bool hostControlTextUnicode(int controlId);

// The version GetVersionExA reports (minor version 0); after hostReset, Windows NT 6.
void hostSetWindowsVersion(DWORD platformId, DWORD majorVersion);

// Which of kernel32's calls that restrict the DLL search GetProcAddress finds; after
// hostReset both, as from Windows 8. Vista or 7 without their 2011 loader update: only
// SetDllDirectoryA; Windows XP before SP1: neither.
void hostSetDllSearchCalls(bool setDefaultDllDirectories, bool setDllDirectory);
// DLL file names ("dwmapi.dll") that the system folder lacks, as older Windows versions lack
// the newer DLLs: loading one fails with ERROR_MOD_NOT_FOUND. After hostReset: none.
void hostSetMissingSystemDlls(const std::vector<std::string>& names);

// The folder GetTempPathA gives, a Windows path without a trailing backslash; empty (as after
// hostReset) means none.
void hostSetTempFolder(const std::string& path);

// The system code page (GetACP), which the ANSI calls read and give texts and names in: 932
// after hostReset, 1252, as on most Windows systems outside Japan, or 65001 (UTF-8, the
// "Beta: Unicode UTF-8" option of Windows 10 on).
void hostSetCodePage(UINT codePage);

// The folder SHGetSpecialFolderLocation gives for CSIDL_LOCAL_APPDATA, a Windows path in code
// page 932 (the characters it stands for, whatever the system code page); empty means the
// shell has none.
void hostSetLocalAppData(const std::string& path);

// The registry store: keys under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, each with values of
// a type and bytes. A read-only key opens for KEY_READ but not for write access.
void hostRegistryCreateKey(HKEY root, const std::string& subKey, bool readOnly = false);
void hostRegistrySetValue(HKEY root, const std::string& subKey, const std::string& name, DWORD type,
                          const std::string& bytes);
bool hostRegistryKeyExists(HKEY root, const std::string& subKey);
// False when the key or value is missing; otherwise its type and bytes.
bool hostRegistryGetValue(HKEY root, const std::string& subKey, const std::string& name,
                          DWORD* type, std::string* bytes);

#endif
