// The platform seam on Windows: the real system headers. platform/host/platform.h declares
// the same names for other hosts, with the contract the updater relies on for each call.
#ifndef PLATFORM_WIN32_PLATFORM_H
#define PLATFORM_WIN32_PLATFORM_H

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

// Not a Win32 call: binds the entry points the updater calls in `module`, the system DLL
// `name` ("user32.dll", "advapi32.dll", "shell32.dll" or "comctl32.dll") just loaded from the
// system folder.
// Update.exe imports only kernel32 and the C runtime; its calls into those four DLLs go
// through pointers that this fills (system_dll_imports.cpp). Returns non-zero when every
// entry point the updater calls in that DLL was found; 0 otherwise. The contract is in
// platform/host/platform.h.
BOOL bindSystemDll(HMODULE module, LPCSTR name);

#endif
