#include "system_dlls.h"

#include "optional_call.h"
#include "platform.h"

// kernel32's two calls that restrict the DLL search, looked up at run time: Windows XP has
// SetDllDirectoryA only from its SP1 and never SetDefaultDllDirectories, which Vista and 7
// have only with their 2011 loader update. Imported, they would keep the updater from
// starting there.
typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD directoryFlags);
typedef BOOL(WINAPI* SetDllDirectoryCall)(LPCSTR path);

// The DLLs whose entry points the updater calls; the executable imports only kernel32 and the
// C runtime, both taken from the system folder on every Windows from XP on.
static const char* const kUpdaterDlls[] = {"user32.dll", "advapi32.dll", "shell32.dll",
                                           "comctl32.dll"};

// Where the search cannot be restricted, these are loaded by their full path first: DLLs that
// the system's own DLLs load later, by bare name, while the dialog, the message boxes, the
// registry and the shell's folder calls run. A later request by name then finds each of them
// loaded already. A system that lacks one of them never asks for it.
//
// What stays open on such a system (XP; Vista and 7 without the loader update): a DLL that a
// system DLL loads by bare name, that is not in this list and is not one of the system's
// known DLLs (those always come from the system folder), is still searched for in the
// updater's folder first. Where SetDllDirectoryA is missing too (XP before SP1), the current
// directory also stays in the search. Before XP SP2, Windows may also honour an
// "Update.exe.local" redirection beside the program; from SP2 on it ignores one, since the
// program carries a manifest.
static const char* const kLaterLoads[] = {
    "uxtheme.dll", "dwmapi.dll",  "version.dll", "cryptbase.dll", "profapi.dll",
    "propsys.dll", "msctf.dll",   "imm32.dll",   "comctl32.dll",  "userenv.dll",
    "ntmarta.dll", "apphelp.dll", "sspicli.dll", "cryptsp.dll",
};

// Writes folder, a backslash and name into out (MAX_PATH bytes). Returns 0 when the path would
// not fit. (Not joinPath: its formatting is user32's, not bound yet.)
static int systemDllPath(char* out, const char* folder, int folderLength, const char* name)
{
    int nameLength = lstrlenA(name);
    if (folderLength + 1 + nameLength >= MAX_PATH) {
        return 0;
    }
    for (int i = 0; i < folderLength; ++i) {
        out[i] = folder[i];
    }
    out[folderLength] = '\\';
    for (int i = 0; i <= nameLength; ++i) {
        out[folderLength + 1 + i] = name[i];
    }
    return 1;
}

static HMODULE loadFromSystemFolder(const char* folder, int folderLength, const char* name,
                                    DWORD flags)
{
    char path[MAX_PATH];
    if (!systemDllPath(path, folder, folderLength, name)) {
        return NULL;
    }
    return LoadLibraryExA(path, NULL, flags);
}

int loadSystemDlls(void)
{
    SetDefaultDllDirectoriesCall setDefaultDllDirectories =
        optionalCall<SetDefaultDllDirectoriesCall>("kernel32.dll", "SetDefaultDllDirectories");
    int systemFolderOnly =
        setDefaultDllDirectories != NULL && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryCall setDllDirectory =
        optionalCall<SetDllDirectoryCall>("kernel32.dll", "SetDllDirectoryA");
    if (setDllDirectory != NULL) {
        setDllDirectory("");
    }

    char folder[MAX_PATH];
    UINT folderLength = GetSystemDirectoryA(folder, MAX_PATH);
    if (folderLength == 0 || folderLength >= MAX_PATH) {
        return 0;
    }
    // With the search restricted, a DLL loaded by its full path takes the DLLs it needs from
    // the system folder. Without, the altered search starts in the DLL's own folder, the
    // system folder, instead of the program's.
    DWORD flags = systemFolderOnly ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH;
    if (!systemFolderOnly) {
        for (const char* name : kLaterLoads) {
            loadFromSystemFolder(folder, (int)folderLength, name, flags);
        }
    }
    for (const char* name : kUpdaterDlls) {
        HMODULE dll = loadFromSystemFolder(folder, (int)folderLength, name, flags);
        if (dll == NULL || !bindSystemDll(dll, name)) {
            return 0;
        }
    }
    return 1;
}
