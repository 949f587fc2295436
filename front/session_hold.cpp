#include "session_hold.h"

#include "game_code_page.h"
#include "optional_call.h"

// The calls' types, as user32 of Windows Vista on has them.
typedef BOOL(WINAPI* ShutdownBlockReasonCreateCall)(HWND window, LPCWSTR reason);
typedef BOOL(WINAPI* ShutdownBlockReasonDestroyCall)(HWND window);

// The game is being updated; wait until it has finished.
static const char kHoldReason[] = "ゲームを更新しています。終わるまでお待ち下さい。";

void holdSessionEnd(HWND dialog)
{
    ShutdownBlockReasonCreateCall create = optionalCall<ShutdownBlockReasonCreateCall>(
        "user32.dll", "ShutdownBlockReasonCreate");
    WCHAR reason[64];
    if (create && MultiByteToWideChar(kGameCodePage, 0, kHoldReason, -1, reason, 64) > 0)
        create(dialog, reason);
}

void releaseSessionEnd(HWND dialog)
{
    ShutdownBlockReasonDestroyCall destroy = optionalCall<ShutdownBlockReasonDestroyCall>(
        "user32.dll", "ShutdownBlockReasonDestroy");
    if (destroy)
        destroy(dialog);
}
