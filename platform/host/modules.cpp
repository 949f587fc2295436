// DLLs: the table of loaded modules, kernel32's calls that restrict the DLL search, the
// system folder, and the binding of the DLLs the updater uses besides kernel32.
#include <cstdio>
#include <cstring>
#include <set>

#include "host_internal.h"

static const char kSystemFolder[] = "C:\\WINDOWS\\system32";
// Module values: kernel32's, and the loaded DLLs' after it. They are never dereferenced.
static const ULONG_PTR kKernelModule = 0x7c800000u;
// A loaded DLL's module value is kFirstLoadedModule plus its index in loadedModules times
// kModuleSpacing: index 2 gives 0x10200000.
static const ULONG_PTR kFirstLoadedModule = 0x10000000u;
static const ULONG_PTR kModuleSpacing = 0x100000u;

// A DLL loaded with LoadLibraryExA: its path and file name, case-folded.
struct LoadedModule {
    std::string path;
    std::string fileName;
};
// The index of an entry is its module value's index. Entries are removed only by hostResetModules,
// so a module value stays valid until then.
static std::vector<LoadedModule> loadedModules;
// Every LoadLibraryExA call, including ones that fail. `loaded` turns true only when a module was
// returned.
static std::vector<HostLibraryLoad> libraryLoads;
// Case-folded file names, so they compare directly with LoadedModule::fileName.
static std::set<std::string> missingDlls;
static std::set<std::string> boundDlls;
// Filled only after hostRequireBoundDlls, as "dll call" texts.
static std::vector<std::string> callsBeforeBinding;
static bool bindingRequired;
static bool hasSetDefaultDllDirectories = true;
static bool hasSetDllDirectory = true;

static HMODULE moduleAt(size_t index)
{
    return reinterpret_cast<HMODULE>(kFirstLoadedModule + index * kModuleSpacing);
}

static const LoadedModule* findModule(HMODULE module)
{
    ULONG_PTR value = reinterpret_cast<ULONG_PTR>(module);
    // Rejects a value that is below the first module or off the spacing grid: 0x10080000 gives
    // null, as does an index past the table.
    if (value < kFirstLoadedModule || (value - kFirstLoadedModule) % kModuleSpacing != 0)
        return nullptr;
    size_t index = (value - kFirstLoadedModule) / kModuleSpacing;
    return index < loadedModules.size() ? &loadedModules[index] : nullptr;
}

static std::string fileNameOf(const std::string& path)
{
    // With no backslash, the whole path is the file name.
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static bool isKernel32(const std::string& folded)
{
    // A name with or without its extension stands for kernel32.
    return folded == "kernel32.dll" || folded == "kernel32";
}

// --- kernel32's calls, reached through GetProcAddress ------------------------------------------

static BOOL WINAPI setDefaultDllDirectories(DWORD flags)
{
    char text[16];
    // The flags become the traced argument in hex, e.g. 0x800 gives "0x800"; 16 bytes hold "0x",
    // eight digits and the terminator.
    std::snprintf(text, sizeof text, "0x%x", (unsigned)flags);
    if (hostEnterCall(HostCall::SetDefaultDllDirectories, text).fails)
        return FALSE;
    // Zero, or any bit outside 0x1f00, is refused: 0x800 passes, 0x8 fails.
    if (flags == 0 || (flags & ~0x1f00u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

static BOOL WINAPI setDllDirectory(LPCSTR path)
{
    // Only traces the call and applies any injected fault; a null path is traced as "<null>".
    return hostEnterCall(HostCall::SetDllDirectoryA, path ? path : "<null>").fails ? FALSE : TRUE;
}

// A function pointer as GetProcAddress gives it. The detour through void (*)(void) says that
// the type is meant to change: the caller casts it back to the call's own type.
template <typename Function>
static FARPROC asProc(Function function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

// --- The calls -------------------------------------------------------------------------------

HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    if (hostEnterCall(HostCall::GetModuleHandleA, name).fails)
        return nullptr;
    // A null name folds to "", which matches no module, so it ends in ERROR_MOD_NOT_FOUND.
    std::string folded = hostFoldAsciiCase(name ? name : "");
    if (isKernel32(folded))
        return reinterpret_cast<HMODULE>(kKernelModule);
    for (size_t i = 0; i < loadedModules.size(); ++i)
        if (loadedModules[i].fileName == folded)
            return moduleAt(i);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    if (hostEnterCall(HostCall::GetProcAddress, name).fails)
        return nullptr;
    // kernel32 gives each of its two entry points only while the tests have not taken it away
    // (hostSetDllSearchCalls).
    if (reinterpret_cast<ULONG_PTR>(module) == kKernelModule && name) {
        if (hasSetDefaultDllDirectories && std::strcmp(name, "SetDefaultDllDirectories") == 0)
            return asProc(&setDefaultDllDirectories);
        if (hasSetDllDirectory && std::strcmp(name, "SetDllDirectoryA") == 0)
            return asProc(&setDllDirectory);
    }
    // Entry points come only from the module of a loaded user32.dll. Every other loaded module
    // exports nothing here.
    for (size_t i = 0; name && i < loadedModules.size(); ++i) {
        if (module == moduleAt(i) && loadedModules[i].fileName == "user32.dll") {
            FARPROC proc = hostUser32Proc(name);
            if (proc)
                return proc;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    if (hostEnterCall(HostCall::GetSystemDirectoryA, nullptr).fails)
        return 0;
    // The length is 19. A size of 19 or less, or a null buffer, returns 20 and writes nothing.
    const UINT length = sizeof kSystemFolder - 1;
    if (!buffer || size <= length)
        return length + 1;
    std::memcpy(buffer, kSystemFolder, length + 1);
    return length;
}

HMODULE WINAPI LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags)
{
    std::string wanted = path ? path : "";
    // The load is recorded before the fault engine runs, so a faulted load still appears, with
    // loaded false.
    libraryLoads.push_back(HostLibraryLoad{wanted, flags, false});
    if (hostEnterCall(HostCall::LoadLibraryExA, path).fails)
        return nullptr;
    // Only a path starting with a drive and a backslash ("X:\") is taken.
    if (file != nullptr || wanted.size() < 3 || wanted[1] != ':' || wanted[2] != '\\') {
        SetLastError(ERROR_INVALID_PARAMETER);  // the layer takes full paths only
        return nullptr;
    }
    std::string folded = hostFoldAsciiCase(wanted);
    std::string fileName = fileNameOf(folded);
    // Only a DLL directly in the system folder loads, compared case-folded:
    // "C:\Windows\System32\USER32.DLL" matches, while a DLL in any other folder fails.
    if (folded != hostFoldAsciiCase(std::string(kSystemFolder) + "\\" + fileName) ||
        missingDlls.count(fileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    libraryLoads.back().loaded = true;
    // Loading the same path again returns the module it already has.
    for (size_t i = 0; i < loadedModules.size(); ++i)
        if (loadedModules[i].path == folded)
            return moduleAt(i);
    loadedModules.push_back(LoadedModule{folded, fileName});
    return moduleAt(loadedModules.size() - 1);
}

BOOL bindSystemDll(HMODULE module, LPCSTR name)
{
    if (hostEnterCall(HostCall::bindSystemDll, name).fails)
        return FALSE;
    std::string folded = hostFoldAsciiCase(name ? name : "");
    const LoadedModule* loaded = findModule(module);
    bool known = folded == "user32.dll" || folded == "advapi32.dll" || folded == "shell32.dll" ||
                 folded == "comctl32.dll";
    // The module must be the loaded one of this very DLL: binding user32.dll to advapi32.dll's
    // module fails.
    if (!known || !loaded || loaded->fileName != folded) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    boundDlls.insert(folded);
    return TRUE;
}

// --- Calls into the bound DLLs -----------------------------------------------------------------

void hostNoteDllCall(const char* dll, const char* call)
{
    // The DLL name is looked up as given, against the case-folded names that bindSystemDll stored.
    if (bindingRequired && !boundDlls.count(dll))
        callsBeforeBinding.push_back(std::string(dll) + " " + call);
}

// --- Control -----------------------------------------------------------------------------------

void hostSetDllSearchCalls(bool setDefaultDllDirectories, bool setDllDirectory)
{
    hasSetDefaultDllDirectories = setDefaultDllDirectories;
    hasSetDllDirectory = setDllDirectory;
}

void hostSetMissingSystemDlls(const std::vector<std::string>& names)
{
    missingDlls.clear();
    for (const std::string& name : names)
        missingDlls.insert(hostFoldAsciiCase(name));
}

const std::vector<HostLibraryLoad>& hostLibraryLoads()
{
    return libraryLoads;
}

void hostRequireBoundDlls()
{
    bindingRequired = true;
}

const std::vector<std::string>& hostCallsBeforeBinding()
{
    return callsBeforeBinding;
}

// With the table cleared, module values start again at kFirstLoadedModule, and both kernel32 calls
// are present again.
void hostResetModules()
{
    loadedModules.clear();
    libraryLoads.clear();
    missingDlls.clear();
    boundDlls.clear();
    callsBeforeBinding.clear();
    bindingRequired = false;
    hasSetDefaultDllDirectories = true;
    hasSetDllDirectory = true;
}
