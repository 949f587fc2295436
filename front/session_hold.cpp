#include "session_hold.h"

#include "game_code_page.h"

// The calls' types, as user32 of Windows Vista on has them.
typedef BOOL(WINAPI* ShutdownBlockReasonCreateCall)(HWND window, LPCWSTR reason);
typedef BOOL(WINAPI* ShutdownBlockReasonDestroyCall)(HWND window);

// The game is being updated; wait until it has finished.
static const char kHoldReason[] = "ゲームを更新しています。終わるまでお待ち下さい。";

static FARPROC user32Call(const char* name)
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    return user32 ? GetProcAddress(user32, name) : NULL;
}

void holdSessionEnd(HWND dialog)
{
    ShutdownBlockReasonCreateCall create = reinterpret_cast<ShutdownBlockReasonCreateCall>(
        reinterpret_cast<void (*)(void)>(user32Call("ShutdownBlockReasonCreate")));
    WCHAR reason[64];
    if (create && MultiByteToWideChar(kGameCodePage, 0, kHoldReason, -1, reason, 64) > 0)
        create(dialog, reason);
}

void releaseSessionEnd(HWND dialog)
{
    ShutdownBlockReasonDestroyCall destroy = reinterpret_cast<ShutdownBlockReasonDestroyCall>(
        reinterpret_cast<void (*)(void)>(user32Call("ShutdownBlockReasonDestroy")));
    if (destroy)
        destroy(dialog);
}
