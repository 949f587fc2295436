/* A DLL as an attacker would leave it in a download folder under the name of a system DLL:
 * once loaded into a process, it leaves a marker beside itself, "<its own path>.ran", that
 * names the process. It does nothing else, and lets the load succeed, so that the process
 * goes on as if nothing had happened. The scenario that plants it under many names checks
 * that no marker appears. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    char marker[MAX_PATH + 8];
    char process[MAX_PATH];
    HANDLE file;
    DWORD length, written;

    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    length = GetModuleFileNameA(self, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcpyA(marker + length, ".ran");
    file = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return TRUE;
    length = GetModuleFileNameA(NULL, process, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        WriteFile(file, process, length, &written, NULL);
    CloseHandle(file);
    return TRUE;
}
