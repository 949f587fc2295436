#include "dialog_input.h"

bool clickControl(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return false;
    PostMessageA(control, BM_CLICK, 0, 0);
    return true;
}

void pressKey(HWND dialog, WPARAM key)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus) {
        target = info.hwndFocus;
    }
    // Repeat count 1, and the key's scan code, as the keyboard driver gives them; the key-up
    // also carries the previous-state and transition bits.
    const LPARAM scanCode = (LPARAM)MapVirtualKeyA((UINT)key, MAPVK_VK_TO_VSC) << 16;
    PostMessageA(target, WM_KEYDOWN, key, scanCode | 1);
    PostMessageA(target, WM_KEYUP, key, scanCode | 0xC0000001);
}

void pressCloseBox(HWND dialog)
{
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void closeWindow(HWND dialog)
{
    PostMessageA(dialog, WM_CLOSE, 0, 0);
}
