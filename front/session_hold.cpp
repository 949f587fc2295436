#include "session_hold.h"

#include "game_code_page.h"
#include "optional_call.h"
#include "player_texts.h"

// The calls' types, as user32 of Windows Vista on has them.
typedef BOOL(WINAPI* ShutdownBlockReasonCreateCall)(HWND window, LPCWSTR reason);
typedef BOOL(WINAPI* ShutdownBlockReasonDestroyCall)(HWND window);

void holdSessionEnd(HWND dialog)
{
    ShutdownBlockReasonCreateCall create =
        optionalCall<ShutdownBlockReasonCreateCall>("user32.dll", "ShutdownBlockReasonCreate");
    WCHAR reason[64];
    if (create && MultiByteToWideChar(kGameCodePage, 0, kSessionHoldReason, -1, reason, 64) > 0)
        create(dialog, reason);
}

void releaseSessionEnd(HWND dialog)
{
    ShutdownBlockReasonDestroyCall destroy =
        optionalCall<ShutdownBlockReasonDestroyCall>("user32.dll", "ShutdownBlockReasonDestroy");
    if (destroy)
        destroy(dialog);
}
