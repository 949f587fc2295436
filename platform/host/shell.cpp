// The shell's allocator and the local application-data folder the tests set.
#include <cstring>
#include <set>

#include "host_internal.h"

static std::string localAppData;
static std::set<void*> itemLists;  // each holds its path, NUL-terminated
static unsigned allocatorReferences;

namespace {
struct HostMalloc : IMalloc {
    void STDMETHODCALLTYPE Free(void* block) override
    {
        if (itemLists.erase(block))
            delete[](char*) block;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (allocatorReferences > 0)
            --allocatorReferences;
        return allocatorReferences;
    }
};
}  // namespace
static HostMalloc allocator;

void hostSetLocalAppData(const std::string& path)
{
    localAppData = path;
}

void hostResetShell()
{
    localAppData.clear();
}

unsigned hostShellObjectsHeld()
{
    return allocatorReferences + (unsigned)itemLists.size();
}

HRESULT WINAPI SHGetMalloc(LPMALLOC* malloc)
{
    hostNoteDllCall("shell32.dll", "SHGetMalloc");
    if (hostEnterCall(HostCall::SHGetMalloc, nullptr).fails)
        return E_FAIL;
    if (!malloc)
        return E_FAIL;
    ++allocatorReferences;
    *malloc = &allocator;
    return S_OK;
}

HRESULT WINAPI SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* list)
{
    hostNoteDllCall("shell32.dll", "SHGetSpecialFolderLocation");
    if (list)
        *list = nullptr;
    if (hostEnterCall(HostCall::SHGetSpecialFolderLocation, nullptr).fails)
        return E_FAIL;
    if (!list || csidl != CSIDL_LOCAL_APPDATA || localAppData.empty())
        return E_FAIL;
    char* block = new char[localAppData.size() + 1];
    std::memcpy(block, localAppData.c_str(), localAppData.size() + 1);
    itemLists.insert(block);
    *list = (LPITEMIDLIST)block;
    return S_OK;
}

BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path)
{
    hostNoteDllCall("shell32.dll", "SHGetPathFromIDListA");
    if (hostEnterCall(HostCall::SHGetPathFromIDListA, nullptr).fails)
        return FALSE;
    void* block = (void*)list;
    if (!path || !itemLists.count(block))
        return FALSE;
    std::string text = (const char*)block;
    if (hostCodePage() != 932)
        text = hostBytesFrom(CP_ACP, hostWideFrom(932, text), nullptr);
    if (text.size() >= MAX_PATH) {
        path[0] = '\0';
        return FALSE;
    }
    std::memcpy(path, text.c_str(), text.size() + 1);
    return TRUE;
}

BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path)
{
    hostNoteDllCall("shell32.dll", "SHGetPathFromIDListW");
    if (hostEnterCall(HostCall::SHGetPathFromIDListW, nullptr).fails)
        return FALSE;
    void* block = (void*)list;
    if (!path || !itemLists.count(block))
        return FALSE;
    std::u16string text = hostWideFrom(932, (const char*)block);
    if (text.size() >= MAX_PATH) {
        path[0] = 0;
        return FALSE;
    }
    std::memcpy(path, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return TRUE;
}
