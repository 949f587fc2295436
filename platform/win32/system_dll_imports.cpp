// The entry points of user32, advapi32, shell32 and comctl32 that the updater calls, bound at
// run time.
//
// <windows.h> declares them imported, so every call goes through a pointer named after the
// entry point: "__imp__<name>@<bytes of arguments>" on i386 ("__imp__<name>" for wsprintfA,
// whose arguments vary), "__imp_<name>" on x86-64. The linker takes those pointers from the
// DLLs' import libraries and the system fills them when it loads the program, searching the
// program's own folder first. Update.exe defines them here instead, so that its import table
// names only kernel32 and the C runtime, and bindSystemDll fills them once the front has
// loaded each DLL from the system folder (front/system_dlls.cpp). A call into one of these
// DLLs that is missing here is imported the ordinary way: the check of the built executable
// allows no import but kernel32's and the C runtime's.
#include "platform.h"

// The symbol of each pointer.
#ifdef _WIN64
#define STDCALL_IMPORT(name, argumentBytes) "__imp_" #name
#define VARIADIC_IMPORT(name) "__imp_" #name
#else
#define STDCALL_IMPORT(name, argumentBytes) "__imp__" #name "@" #argumentBytes
#define VARIADIC_IMPORT(name) "__imp__" #name
#endif

// Every entry point the updater calls in these DLLs: its DLL, its name and its symbol.
#define BOUND_ENTRY_POINTS(ENTRY)                                                       \
    ENTRY("user32.dll", DialogBoxParamW, STDCALL_IMPORT(DialogBoxParamW, 20))           \
    ENTRY("user32.dll", EndDialog, STDCALL_IMPORT(EndDialog, 8))                        \
    ENTRY("user32.dll", GetDlgItem, STDCALL_IMPORT(GetDlgItem, 8))                      \
    ENTRY("user32.dll", SetWindowTextA, STDCALL_IMPORT(SetWindowTextA, 8))              \
    ENTRY("user32.dll", SetWindowTextW, STDCALL_IMPORT(SetWindowTextW, 8))              \
    ENTRY("user32.dll", MessageBoxA, STDCALL_IMPORT(MessageBoxA, 16))                   \
    ENTRY("user32.dll", MessageBoxW, STDCALL_IMPORT(MessageBoxW, 16))                   \
    ENTRY("user32.dll", wsprintfA, VARIADIC_IMPORT(wsprintfA))                          \
    ENTRY("user32.dll", EnableWindow, STDCALL_IMPORT(EnableWindow, 8))                  \
    ENTRY("user32.dll", MapDialogRect, STDCALL_IMPORT(MapDialogRect, 8))                \
    ENTRY("user32.dll", CreateWindowExA, STDCALL_IMPORT(CreateWindowExA, 48))           \
    ENTRY("user32.dll", SendMessageA, STDCALL_IMPORT(SendMessageA, 16))                 \
    ENTRY("user32.dll", SetTimer, STDCALL_IMPORT(SetTimer, 16))                         \
    ENTRY("user32.dll", KillTimer, STDCALL_IMPORT(KillTimer, 8))                        \
    ENTRY("user32.dll", SetWindowLongA, STDCALL_IMPORT(SetWindowLongA, 12))             \
    ENTRY("advapi32.dll", RegOpenKeyExA, STDCALL_IMPORT(RegOpenKeyExA, 20))             \
    ENTRY("advapi32.dll", RegQueryValueExA, STDCALL_IMPORT(RegQueryValueExA, 24))       \
    ENTRY("advapi32.dll", RegQueryValueExW, STDCALL_IMPORT(RegQueryValueExW, 24))       \
    ENTRY("advapi32.dll", RegSetValueExA, STDCALL_IMPORT(RegSetValueExA, 24))           \
    ENTRY("advapi32.dll", RegCloseKey, STDCALL_IMPORT(RegCloseKey, 4))                  \
    ENTRY("shell32.dll", SHGetMalloc, STDCALL_IMPORT(SHGetMalloc, 4))                   \
    ENTRY("shell32.dll", SHGetSpecialFolderLocation,                                    \
          STDCALL_IMPORT(SHGetSpecialFolderLocation, 12))                               \
    ENTRY("shell32.dll", SHGetPathFromIDListW, STDCALL_IMPORT(SHGetPathFromIDListW, 8)) \
    ENTRY("comctl32.dll", InitCommonControlsEx, STDCALL_IMPORT(InitCommonControlsEx, 4))

#define DEFINE_POINTER(dll, name, symbol)             \
    extern "C" void* importOf_##name __asm__(symbol); \
    void* importOf_##name = 0;
BOUND_ENTRY_POINTS(DEFINE_POINTER)

struct BoundEntryPoint {
    const char* dll;
    const char* name;
    void** pointer;
};

#define TABLE_ROW(dll, name, symbol) {dll, #name, &importOf_##name},
static const BoundEntryPoint kEntryPoints[] = {BOUND_ENTRY_POINTS(TABLE_ROW)};

BOOL bindSystemDll(HMODULE module, LPCSTR name)
{
    BOOL known = FALSE;
    for (const BoundEntryPoint& entry : kEntryPoints) {
        if (lstrcmpiA(entry.dll, name) != 0) {
            continue;
        }
        known = TRUE;
        FARPROC address = GetProcAddress(module, entry.name);
        if (address == NULL) {
            return FALSE;
        }
        *entry.pointer = reinterpret_cast<void*>(address);
    }
    if (!known) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return known;
}
