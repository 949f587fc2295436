// The platform seam, as the updater sees it when it is not built for Windows.
//
// Every subsystem includes "platform.h" and nothing else of the platform. The Windows build
// finds platform/win32/platform.h first, which is the real <windows.h> and <shlobj.h>; every
// other build finds this file, and platform/host/*.cpp provide the calls below on POSIX.
// The subsystems therefore hold no platform #ifdef.
//
// This header declares only the Win32 names, types and constants the updater uses. Each call
// carries the contract the updater relies on; the host layer keeps that contract, and the
// layer's conformance test (tests/platform) holds it against the real platform under Wine.
//
// Paths. The updater builds Windows paths: bytes in code page 932, joined with backslashes
// ("%s\%s"), never normalised. The host layer maps such a path onto the host file system as
// follows, and nothing else:
//   - every backslash byte becomes '/', except a second byte of a double-byte character
//     (a lead byte is 0x81-0x9F or 0xE0-0xFC), which stays as it is;
//   - a leading drive "X:" is replaced by the host folder the tests mapped to that letter
//     with hostMapDrive(); an unmapped drive is a missing path (ERROR_PATH_NOT_FOUND);
//   - so "\tmp\game\pkadv.exe" is /tmp/game/pkadv.exe, and a relative name resolves against
//     the process's current directory, as on Windows.
// Names are compared as the host compares them (case-sensitively on Linux).
// The host's names are code page 932 bytes whatever the system code page (hostSetCodePage):
// under another one, an ANSI call's path is read in that code page and stands for the same
// characters in code page 932, and a path holding a character that code page 932 lacks names
// nothing the layer can hold (ERROR_INVALID_NAME). The Unicode calls (CreateDirectoryW,
// GetFileAttributesW) take UTF-16 paths, which stand for the same characters.
//
// Errors. A failing call sets the thread's last error (GetLastError) to the Win32 code that
// Windows gives for the same condition; the codes used are defined below.
#ifndef PLATFORM_HOST_PLATFORM_H
#define PLATFORM_HOST_PLATFORM_H

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
// A UTF-16 code unit, as on Windows (the host's wchar_t is wider).
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BOOL* LPBOOL;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef size_t SIZE_T;
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef uint64_t ULONGLONG;

typedef void* HANDLE;
typedef void* HGLOBAL;
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HMENU__;
typedef HMENU__* HMENU;

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// Last-error codes.
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_DISK_FULL 112L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_CANCELLED 1223L
#define ERROR_MORE_DATA 234L
#define ERROR_INVALID_NAME 123L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_FILE_INVALID 1006L

// ---------------------------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------------------------

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Opens or creates a file. access: GENERIC_READ and/or GENERIC_WRITE. share: which of
// FILE_SHARE_READ/WRITE/DELETE later openers may have while this handle is open. The share
// rule holds between all handles of this process that the layer opened, as between
// processes on Windows: an open fails with ERROR_SHARING_VIOLATION when its access is not
// allowed by an existing handle's share mode, or an existing handle's access is not allowed
// by its share mode. creation: CREATE_NEW, CREATE_ALWAYS (creates or empties; last error
// ERROR_ALREADY_EXISTS when it existed), OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING.
// A file whose host permission bits allow no writing stands for a read-only file: opening it
// for GENERIC_WRITE fails with ERROR_ACCESS_DENIED, also for root. A folder whose permission
// bits allow no writing stands for a folder the user may not change (another account's):
// creating a file in it fails with ERROR_ACCESS_DENIED, also for root, while its existing
// files open for writing as usual. A folder cannot be opened
// (ERROR_ACCESS_DENIED). A missing file gives ERROR_FILE_NOT_FOUND, a missing folder on the
// way ERROR_PATH_NOT_FOUND. Returns INVALID_HANDLE_VALUE on failure. The handle is at
// position 0. flags: FILE_ATTRIBUTE_NORMAL, optionally with FILE_FLAG_SEQUENTIAL_SCAN (a hint)
// and FILE_FLAG_DELETE_ON_CLOSE: the system deletes the file at its last close, also when the
// process is killed (the host layer removes its name at once, which no one can then open).
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD creation, DWORD flags, HANDLE templateFile);

// Synchronous read of up to count bytes from the current position (no overlapped record).
// *read is set to the bytes delivered (fewer at the end of the file, 0 at or past it) and the
// position advances by them. Returns non-zero on success; 0 with the last error set on
// failure (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED for a handle without GENERIC_READ).
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov);

// Synchronous write of count bytes at the current position (no overlapped record); *written
// is set to the bytes written. Returns non-zero on success; 0 with the last error on failure
// (ERROR_DISK_FULL when the device is full, ERROR_ACCESS_DENIED without GENERIC_WRITE).
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov);

// Moves the position from FILE_BEGIN, FILE_CURRENT or FILE_END. With distanceHigh null the
// distance is a signed 32-bit one, and a new position that is negative (ERROR_NEGATIVE_SEEK)
// or beyond 32 bits (ERROR_INVALID_PARAMETER) fails. With distanceHigh, the distance is the
// signed 64-bit *distanceHigh:distance, and *distanceHigh receives the new position's high
// part. Returns the new position's low part, or INVALID_SET_FILE_POINTER with the last error
// set; a success whose low part equals INVALID_SET_FILE_POINTER sets the last error to 0.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);

// The file's length; only the low 32 bits when sizeHigh is null. INVALID_FILE_SIZE on failure.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);

// Writes the file's data through to the device. Non-zero on success.
BOOL WINAPI FlushFileBuffers(HANDLE file);

// Closes a file, mutex or any other handle of the layer (not a search handle: FindClose).
// With the last handle of a named mutex gone, the name is free again.
BOOL WINAPI CloseHandle(HANDLE object);

// Deletes a file. Fails with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it is missing,
// ERROR_ACCESS_DENIED for a read-only file, a folder or a file in a folder the user may not
// change, ERROR_SHARING_VIOLATION while a handle without FILE_SHARE_DELETE holds it.
BOOL WINAPI DeleteFileA(LPCSTR path);

// Renames a file in one step. With MOVEFILE_REPLACE_EXISTING an existing target file is
// replaced atomically: at every moment the target name holds either the old or the new file.
// Fails with ERROR_ACCESS_DENIED when the target is read-only, a folder, or held open by any
// handle (even one that shares deleting), or when either folder may not be changed; with
// ERROR_SHARING_VIOLATION when the source is held by a handle without FILE_SHARE_DELETE; with
// ERROR_ALREADY_EXISTS when the target exists and replacing was not asked for.
// MOVEFILE_WRITE_THROUGH: returns only once the rename is on the device.
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);

// Creates one folder level. ERROR_ALREADY_EXISTS when an entry of that name exists (folder or
// file); ERROR_PATH_NOT_FOUND when the parent is missing; ERROR_ACCESS_DENIED when the parent
// may not be changed. Non-zero on success.
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
// The same with a UTF-16 path.
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES sa);

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
// The attributes of the file or folder of exactly this UTF-16 path (FILE_ATTRIBUTE_DIRECTORY
// for a folder); INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when
// there is none.
DWORD WINAPI GetFileAttributesW(LPCWSTR path);

// Gives the existing file `existing` a second name, `newName` (a hard link): both names are
// the same file, and replacing or deleting one name leaves the file under the other. Fails
// with ERROR_ALREADY_EXISTS when `newName` exists, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// when `existing` is missing, ERROR_ACCESS_DENIED when the folder may not be changed, and, where
// the file system has no such names (FAT) or the two are on different volumes,
// ERROR_INVALID_FUNCTION or ERROR_NOT_SAME_DEVICE. Non-zero on success. sa must be null.
BOOL WINAPI CreateHardLinkA(LPCSTR newName, LPCSTR existing, LPSECURITY_ATTRIBUTES sa);

// The user's folder for temporary files, with a trailing backslash, into buffer (size bytes).
// Returns its length without the terminator; when it does not fit, the size needed including
// the terminator, and buffer is not filled. 0 on failure. The host layer gives the folder the
// tests set (hostSetTempFolder), and fails with ERROR_PATH_NOT_FOUND while none is set.
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

// Searches for an entry of exactly this path (the host layer takes no wildcards). Returns a
// search handle and fills *data (attributes, size, name) when a file or folder of that path
// exists; INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND otherwise.
HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data);

// Ends a search that FindFirstFileA started.
BOOL WINAPI FindClose(HANDLE search);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// Fills *info for an open file handle (opened with any access, 0 included). What the updater
// relies on: two handles of the same file give the same dwVolumeSerialNumber, nFileIndexHigh
// and nFileIndexLow, whatever path each was opened by; handles of different files differ in
// one of them. The host layer takes the serial from the host's device number and the index
// from its inode number; the size fields hold the length. 0 with ERROR_INVALID_HANDLE for a
// handle that is no open file.
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;

// The room on the volume that holds `folder` (a folder's path; a trailing backslash is
// allowed): *freeToCaller receives the bytes this user may still write there, *total and
// *totalFree the volume's size and free bytes (each of the three may be null). 0 with the
// last error when the folder is missing (as for CreateFileA: ERROR_FILE_NOT_FOUND when only
// the folder itself is, ERROR_PATH_NOT_FOUND when a folder on its way is), names a file, or
// cannot be asked. The host layer asks the host file system (statvfs), unless the tests set
// the free bytes (hostSetDiskFreeBytes).
BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                                PULARGE_INTEGER totalFree);

// ---------------------------------------------------------------------------------------------
// Memory and strings
// ---------------------------------------------------------------------------------------------

#define GMEM_FIXED 0x0000u
#define GMEM_ZEROINIT 0x0040u

// GMEM_FIXED memory: the handle is usable as a pointer. With GMEM_ZEROINIT the block is
// zero-filled. A request for 0 bytes still yields a block. Null with ERROR_NOT_ENOUGH_MEMORY
// when the memory cannot be had; the host layer refuses any block over 1 GiB, which a 32-bit
// process could not have either.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// The handle of a block, given the pointer GlobalAlloc yielded.
HGLOBAL WINAPI GlobalHandle(LPCVOID pointer);
// Releases a block; returns null on success.
HGLOBAL WINAPI GlobalFree(HGLOBAL block);

// Length in bytes, without the terminator.
int WINAPI lstrlenA(LPCSTR text);
// Non-zero when `byte` is the first byte of a double-byte character in the system's code page
// (whose second byte may be a backslash). In code page 932 lead bytes are 0x81 to 0x9F and
// 0xE0 to 0xFC; code page 1252 has none.
BOOL WINAPI IsDBCSLeadByte(BYTE byte);
// Length in UTF-16 units, without the terminator.
int WINAPI lstrlenW(LPCWSTR text);

// --- Code pages ----------------------------------------------------------------------------------
//
// The system code page is the one the ANSI calls read and give texts and names in. The host
// layer's is 932 unless the tests set another (hostSetCodePage: 1252 or 65001); it knows 932,
// 1252 and 65001 (UTF-8).

#define CP_ACP 0u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

// The system code page.
UINT WINAPI GetACP(void);

// Converts `length` bytes of text in `codePage` (CP_ACP: the system's) to UTF-16 into out,
// which holds `capacity` units; length -1 takes the text up to and with its terminator.
// capacity 0: only the units needed. Returns the units written (or needed); 0 with
// ERROR_INSUFFICIENT_BUFFER when they do not fit, ERROR_INVALID_PARAMETER for an unknown code
// page or flag. A byte sequence the code page does not define becomes a replacement character
// (U+FFFD under UTF-8), or with MB_ERR_INVALID_CHARS fails with ERROR_NO_UNICODE_TRANSLATION.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                               int capacity);
// Converts `length` UTF-16 units (-1: up to and with the terminator) to `codePage` into out
// (`capacity` bytes; 0: only the bytes needed). flags 0 or WC_NO_BEST_FIT_CHARS: a character
// the code page lacks becomes '?', never a look-alike, and *usedDefault (when given) tells
// whether that happened; defaultChar must be null. Under UTF-8 (65001, also as the system
// code page) flags must be 0 (else ERROR_INVALID_FLAGS) and usedDefault and defaultChar null
// (else ERROR_INVALID_PARAMETER, which is checked first), and a lone surrogate becomes U+FFFD
// (EF BF BD). Returns the bytes written (or needed); 0 with ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_PARAMETER as above.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                               int capacity, LPCSTR defaultChar, LPBOOL usedDefault);
// 0 when both NUL-terminated strings are equal apart from the case of ASCII letters;
// otherwise negative or positive as the first differing byte orders them.
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
// Formats into out, which must hold the result: %s (a NUL-terminated string), %u and %lu
// (unsigned decimal) and %% only.
// As on Windows, at most 1024 bytes including the terminator are written; the result is the
// number of bytes stored, without the terminator (the result of a text cut at 1024 bytes is
// not to be relied on: Windows implementations differ).
int wsprintfA(LPSTR out, LPCSTR format, ...);

// ---------------------------------------------------------------------------------------------
// Process, time and errors
// ---------------------------------------------------------------------------------------------

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

// Suspends the calling thread for the given milliseconds. The host layer's Sleep is traced
// (argument: the milliseconds in decimal) and returns at once, keeping the baton (see
// CreateThread), so that a test of a retry does not wait.
void WINAPI Sleep(DWORD milliseconds);

// Creates the named mutex, owned by the caller when initialOwner is TRUE, or opens it when
// the name exists already; then the last error is ERROR_ALREADY_EXISTS, otherwise 0. Names
// live in this process only; between processes they are proven under Wine. Null on failure.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);

// --- Threads -----------------------------------------------------------------------------------

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Starts `routine(parameter)` on a new thread of the process and returns the thread's handle
// (to be closed with CloseHandle; closing it does not stop the thread); null with the last
// error when no thread can be made. Only stackSize 0 and flags 0 are used (the host layer
// refuses others with ERROR_INVALID_PARAMETER). *threadId (may be null) receives the thread's
// id. Each thread has its own last error.
//
// The host layer's threads are real threads that hand one baton between them: only the
// holder runs, and it lets go only when it waits for something not yet signalled (or ends).
// The baton then goes to the first thread, in the order of creation with the process's first
// thread before all, whose wait is now over; else to the first thread not started yet that
// may start; else a timed wait ends with WAIT_TIMEOUT; where nothing can go on at all and
// the waits are INFINITE, where Windows would hang, the host process ends with a message.
// A thread made by the process's first thread waits to be let: when a running dialog's
// script reaches kHostRunThreads or is used up (DialogBoxParamA), when a thread waits for it
// or for a semaphore, or at hostRunThreads(). A thread made by another thread may start as soon
// as the baton is free.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                           LPDWORD threadId);

// Waits until `object` is signalled or `milliseconds` have passed: a thread once it has
// ended, a semaphore while its count is above 0 (the wait then takes 1 from it).
// WAIT_OBJECT_0 when it is signalled, WAIT_TIMEOUT otherwise, WAIT_FAILED
// (ERROR_INVALID_HANDLE) for a handle that is neither. A thread that waits for itself, or
// for a thread that waits for it, cannot see it end: WAIT_TIMEOUT, or for INFINITE the host
// process ends with a message. In the host layer time passes only while no thread can run.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

// An unnamed semaphore (name and sa null) whose count starts at initialCount and never
// exceeds maximumCount: each wait that it lets through takes 1 from it, so no release is
// lost, however many come before a wait. Null with the last error when none can be made.
// Closed with CloseHandle.
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount,
                               LPCSTR name);
// Adds releaseCount to the count; *previousCount (may be null) receives the count before.
// 0 with ERROR_INVALID_HANDLE for a handle that is no semaphore, ERROR_TOO_MANY_POSTS where
// the count would exceed its maximum: never otherwise, so the host layer neither traces nor
// faults it.
#define ERROR_TOO_MANY_POSTS 298L
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// The interlocked calls: each is one step that no other thread can come between, and no read
// or write of memory, before or after it in either thread, is moved across it.
// Subtracts 1 from *value and returns the new value.
LONG WINAPI InterlockedDecrement(LONG volatile* value);
// Adds 1 to *value and returns the new value.
LONG WINAPI InterlockedIncrement(LONG volatile* value);
// Sets *value to `value` and returns the value before.
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
// Sets *value to `exchange` where it is `comparand`, and returns the value before either way
// (with exchange equal to comparand: reads the value).
LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// A lock that one thread of the process holds at a time, around a few reads and writes of
// data that threads share. Initialized before first use and deleted after last; a thread
// that enters it while another holds it waits until that one leaves; the holder may enter it
// again (and leaves it as often). Entering and leaving never fail. In the host layer a thread
// lets go of the baton only where it waits (CreateThread), so no thread ever finds the lock
// held by another while the program keeps from waiting inside it; one that does would wait
// without end, and the host process ends with a message.
struct CRITICAL_SECTION {
    DWORD owner;  // the holder's thread; 0 while free
    LONG depth;   // how often the holder entered it
};
void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section);
void WINAPI EnterCriticalSection(CRITICAL_SECTION* section);
void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section);
void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section);

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    ULONG_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;
// Fills *info; the updater reads dwNumberOfProcessors only (the host layer: the count the
// tests set with hostSetProcessorCount, 2 after hostReset; the other fields are 0).
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);

// --- DLLs ---------------------------------------------------------------------------------------
//
// The host layer has no DLLs of its own: it keeps a table of the modules a program of this
// process "loaded", so that the tests can see how the updater asks for them. Its system has
// the folder "C:\WINDOWS\system32", holding every DLL except those the tests say it lacks
// (hostSetMissingSystemDlls), and a kernel32 with both calls that restrict the DLL search
// unless the tests take them away (hostSetDllSearchCalls), as on Windows XP.

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u

typedef INT_PTR(WINAPI* FARPROC)(void);

// The module of a DLL already loaded into the process, by its file name ("kernel32.dll" is
// always loaded; names compare without regard to the case of ASCII letters). Null with
// ERROR_MOD_NOT_FOUND when none is. Loads nothing.
HMODULE WINAPI GetModuleHandleA(LPCSTR name);

// An exported entry point of a loaded module by name; null with ERROR_PROC_NOT_FOUND when the
// module has none of that name. The host layer's kernel32 exports two, each traced as a call
// of its own when it is called through the pointer:
//   "SetDefaultDllDirectories", BOOL WINAPI (DWORD flags): from then on a DLL asked for by name
//     is searched for only in the folders of flags (LOAD_LIBRARY_SEARCH_SYSTEM32: the system
//     folder); present from Windows 8, and on Vista and 7 with their 2011 loader update;
//   "SetDllDirectoryA", BOOL WINAPI (LPCSTR path): "" takes the current directory out of the
//     search for DLLs; present from Windows XP SP1.
// Entry points of other modules are not provided: the updater binds those with bindSystemDll.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);

// The system folder's path, without a trailing backslash, into buffer (size bytes). Returns
// its length without the terminator; when it does not fit, the size needed including the
// terminator, and buffer is not filled. 0 on failure.
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);

// Loads a DLL into the process, or finds it loaded, and returns its module; file must be null.
// path is a full path (the host layer takes no other): the DLL of that path, with the DLLs it
// needs taken from the system folder when flags is LOAD_WITH_ALTERED_SEARCH_PATH (the DLL's
// own folder first) or when the search was restricted to it (flags 0). Null with
// ERROR_MOD_NOT_FOUND when there is no such DLL. The host layer records every load with its
// flags (hostLibraryLoads). A loaded DLL stays loaded until the process ends.
HMODULE WINAPI LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags);

// Not a Win32 call: how this build binds the DLLs the updater uses besides kernel32 and the C
// runtime. Binds the entry points the updater calls in `module`, the system DLL `name`
// ("user32.dll", "advapi32.dll", "shell32.dll" or "comctl32.dll") just loaded by
// LoadLibraryExA, so that calling them afterwards reaches that DLL. Returns non-zero when every one
// of them was found; 0 for another name, a module of another DLL, or a missing entry point
// (ERROR_PROC_NOT_FOUND). No call into one of those DLLs may be made before its binding.
// On Windows the executable imports only kernel32 and the C runtime, and this fills the
// pointers through which <windows.h> calls the others; the host layer links them directly
// and records the binding.
BOOL bindSystemDll(HMODULE module, LPCSTR name);

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

// Fills the record with the version the tests set (hostSetWindowsVersion). Fails with
// ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is 148.
#define ERROR_INSUFFICIENT_BUFFER 122L
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

// ---------------------------------------------------------------------------------------------
// Hashing (advapi32's CryptoAPI)
// ---------------------------------------------------------------------------------------------
//
// SHA-256 of the system's own provider, present from Windows XP SP3 on. The updater does not
// call it (its SHA-256 is its own, replace/sha256.h); the tests take their reference digests
// from it: OpenSSL here, CryptoAPI under Wine. The host layer computes it with libcrypto. Each
// call is traced and can be faulted; a faulted call returns 0 with the error given, as the real
// calls report theirs through the last error.

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CALG_SHA_256 0x0000800Cu
#define HP_HASHVAL 0x0002u
// Errors the provider gives: no such provider type on this system, an algorithm it lacks, a
// hash already finished.
#define NTE_BAD_HASH_STATE ((DWORD)0x8009000Cu)
#define NTE_BAD_ALGID ((DWORD)0x80090008u)
#define NTE_PROV_TYPE_NOT_DEF ((DWORD)0x80090017u)

// A context of the provider of `providerType` (PROV_RSA_AES), without a key container
// (container null, provider null, flags CRYPT_VERIFYCONTEXT). Non-zero and *provider on
// success; 0 with the last error (NTE_PROV_TYPE_NOT_DEF where the system has no such provider).
BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                                 DWORD providerType, DWORD flags);
// A new hash of `algorithm` (CALG_SHA_256; key 0, flags 0). Non-zero and *hash on success;
// 0 with NTE_BAD_ALGID where the provider lacks the algorithm.
BOOL WINAPI CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                            HCRYPTHASH* hash);
// Adds `length` bytes to the hash (flags 0); any length, 0 included. 0 with
// NTE_BAD_HASH_STATE once the value has been taken.
BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_HASHVAL: the hash's value into data (*length in: its room, out: the value's length, 32
// for SHA-256); with data null, only the length. 0 with ERROR_MORE_DATA (and the length)
// when the room is too small. The hash takes no more data once its value has been asked for,
// and gives the same value again; a call that asks only the length or has too little room
// finishes it as well (so under Wine, and in the host layer): add all data first.
BOOL WINAPI CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                              DWORD flags);
BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash);
// Ends the context (flags 0). The hashes made with it become invalid: destroy them first.
BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// ---------------------------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------------------------

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define KEY_READ 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_MULTI_SZ 7u
#define REG_BINARY 3u
#define REG_DWORD 4u

// Opens an existing key; never creates one. Returns ERROR_SUCCESS and the key, or
// ERROR_FILE_NOT_FOUND when it is missing, ERROR_ACCESS_DENIED when a write access is asked
// of a key that may only be read.
LSTATUS WINAPI RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Copies a value's data into data when it fits in *size bytes, sets *size to the data's
// length and *type (when asked) to its type, and returns ERROR_SUCCESS. A missing value gives
// ERROR_FILE_NOT_FOUND; data longer than *size gives ERROR_MORE_DATA with *size set to the
// length needed and nothing guaranteed of data (the host layer copies the bytes that fit).
// The data of a text value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) comes in the system code
// page, a character it lacks as '?'. The host layer's store holds text values as code page
// 932 bytes, as the game's installer wrote them on a Japanese Windows, and gives them as
// stored while the system code page is 932.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);
// The same with a UTF-16 value name; the data of a text value comes as UTF-16 (sizes in
// bytes, a stored terminator included), whatever the system code page, so that no character
// is lost. Other types come as stored.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);
// Creates or replaces a value with the given type and bytes. ERROR_ACCESS_DENIED when the
// key was not opened for writing.
LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size);
LSTATUS WINAPI RegCloseKey(HKEY key);

// ---------------------------------------------------------------------------------------------
// User interface
// ---------------------------------------------------------------------------------------------

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define IDOK 1
#define IDCANCEL 2
#define WM_CLOSE 0x0010u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define BN_CLICKED 0
#define MAKEINTRESOURCEA(id) ((LPSTR)(ULONG_PTR)(WORD)(id))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define MAKEINTRESOURCEW(id) ((LPWSTR)(ULONG_PTR)(WORD)(id))
#define LOWORD(value) ((WORD)(((DWORD_PTR)(value)) & 0xffff))
#define HIWORD(value) ((WORD)((((DWORD_PTR)(value)) >> 16) & 0xffff))
#define MAKEWPARAM(low, high) ((WPARAM)(DWORD)(((WORD)(low)) | (((DWORD)((WORD)(high))) << 16)))
typedef ULONG_PTR DWORD_PTR;

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Runs a modal dialog: the host layer calls proc with WM_INITDIALOG (lParam = param), then
// delivers the WM_COMMAND messages the test scripted (hostScriptDialogCommands), one at a
// time, each followed by the messages posted to the dialog meanwhile, until the procedure
// calls EndDialog; returns the value given to EndDialog. Returns -1 when the dialog cannot be
// created (a fault injected on DialogBoxParamA) or the script, the threads and the posted
// messages are used up before EndDialog.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                               LPARAM param);
// The same as a Unicode dialog: the template's texts (title, controls) are shown as the
// template holds them, in UTF-16, whatever the system code page; with DialogBoxParamA they
// pass through the system code page. The host layer runs both alike and traces each by its
// own name.
INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc,
                               LPARAM param);
// Ends the modal dialog once the current message has been handled.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
// The window of the dialog's control with this id; null when there is none.
HWND WINAPI GetDlgItem(HWND dialog, int id);
// Replaces a window's text, read in the system code page; the host layer records it as the
// player would read it (hostControlText).
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
// The same with a UTF-16 text, shown as it is on every code page.
BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
// Shows a modal message without an icon, its texts read in the system code page; the host
// layer records owner, text and caption as the player would read them, type and form
// (hostMessageBoxes), and answers as the test scripted (hostScriptMessageBoxAnswers), IDOK
// when nothing is scripted.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// The same with UTF-16 texts, shown as they are on every code page.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

#define WM_NULL 0x0000u
#define WM_USER 0x0400u
#define WM_APP 0x8000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u

// Queues a message for a window of the process and returns at once; the window's procedure
// receives it from its thread's message loop (a modal dialog's, for the dialog). Any thread
// may post. 0 with the last error when the window does not exist or its queue is full. The
// host layer takes messages for the running dialog only: DialogBoxParamA hands them to the
// procedure, in the order posted, before the next scripted command.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Hands a message to a window's procedure and returns its result. The updater sends only to
// the controls of its own dialog, from the dialog's thread; the host layer records each
// message with the control's id (hostControlMessages) and returns 0.
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Timers of a window: SetTimer makes (or, for an id the window has already, restarts) timer
// `id` of `window`, which then receives WM_TIMER (wParam the id, lParam 0) about every
// `elapse` milliseconds from its thread's message loop (a modal dialog's, for the dialog),
// until KillTimer; WM_TIMER is never queued twice for one timer, and comes only while nothing
// else waits in the queue. The updater gives no TIMERPROC. SetTimer returns the id, 0 with the
// last error when no timer can be made; KillTimer returns non-zero when the timer was there
// (no WM_TIMER of it comes after), 0 otherwise. The host layer keeps timers for the running
// dialog only (they go with its window) and has no clock: a tick of every live timer comes
// where the script says (kHostTimerTick), when a test's hooked action calls hostTickTimers,
// and, once the script and the threads are used up, one after another until the dialog ends
// or no timer is left.
#define WM_TIMER 0x0113u
typedef void(CALLBACK* TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);
// Enables or disables a control: a disabled one takes no clicks or keys. Returns non-zero when
// it was disabled before. The host layer records the state (hostControlEnabled).
BOOL WINAPI EnableWindow(HWND window, BOOL enable);

// A logoff or shutdown asks every top-level window whether the session may end
// (WM_QUERYENDSESSION; lParam ENDSESSION_LOGOFF for a logoff); a dialog procedure answers "not
// now" by setting DWLP_MSGRESULT to FALSE and returning TRUE. Then WM_ENDSESSION tells it
// whether the session ends after all (wParam TRUE): once its handling returns, the process may
// be ended at any moment.
#define WM_QUERYENDSESSION 0x0011u
#define WM_ENDSESSION 0x0016u
#define ENDSESSION_LOGOFF 0x80000000u
#define DWLP_MSGRESULT 0

// Sets a value of a window's extra memory: for a dialog, DWLP_MSGRESULT is the result of the
// message its procedure is handling (when the procedure returns TRUE). Returns the value
// before; 0 with the last error on failure. The host layer keeps it for the running dialog
// only.
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);

// user32's calls of Windows Vista on, found with GetProcAddress in the module of user32.dll
// (the updater must start on XP): "ShutdownBlockReasonCreate", BOOL WINAPI (HWND window,
// LPCWSTR reason), the reason that Windows shows the user for a window that holds a logoff
// or shutdown back, and "ShutdownBlockReasonDestroy", BOOL WINAPI (HWND window), its removal.
// Non-zero on success. The host layer records the reason (hostShutdownBlockReason).

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;

// Converts a rectangle in the dialog's units into pixels of its client area, in place.
// The host layer's dialog has base units that make 1 unit across 2 pixels and 1 unit down
// 2 pixels (its font is 8 by 16 pixels).
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
// Creates a window; the updater creates only child controls of its dialog (style WS_CHILD,
// the dialog as parent, the control id as `menu`, instance null: a system-wide class). Null
// with the last error on failure (an unknown class among them). The host layer knows the
// dialog classes and the common controls' progress class once InitCommonControlsEx has
// registered it, and records what was created (hostCreatedControls).
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID parameter);

// --- Common controls (comctl32) ----------------------------------------------------------------

#define ICC_PROGRESS_CLASS 0x00000020u
#define PROGRESS_CLASSA "msctls_progress32"
// The progress bar's range (wParam the low end, lParam the high end, 32-bit each) and its
// position in that range (wParam).
#define PBM_SETPOS (WM_USER + 2)
#define PBM_SETRANGE32 (WM_USER + 6)

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;

// Registers the window classes of the common controls in dwICC (ICC_PROGRESS_CLASS: the
// progress bar) for the process; dwSize must be the record's size. Non-zero on success; 0
// otherwise (the host layer sets ERROR_INVALID_PARAMETER; comctl32 may set no last error).
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

// ---------------------------------------------------------------------------------------------
// Shell
// ---------------------------------------------------------------------------------------------

#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define CSIDL_LOCAL_APPDATA 0x001c

struct ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

// The shell's allocator: only the two methods the updater calls.
struct IMalloc {
    virtual void STDMETHODCALLTYPE Free(void* block) = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IMalloc() = default;
};
typedef IMalloc* LPMALLOC;

// The shell allocator. S_OK, or a negative result on failure.
HRESULT WINAPI SHGetMalloc(LPMALLOC* malloc);
// The item list of a special folder (the host layer knows CSIDL_LOCAL_APPDATA, set by the
// tests with hostSetLocalAppData). S_OK and a list to release with IMalloc::Free, or a
// failure result (E_FAIL for an unknown or unset folder).
HRESULT WINAPI SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list);
// The file-system path of an item list into path (MAX_PATH bytes); non-zero on success.
// The path comes in the system code page; a character it lacks comes as '?'.
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);
// The same as UTF-16 (MAX_PATH units).
BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);

#endif
