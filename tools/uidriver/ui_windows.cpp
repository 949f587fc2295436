/*
 * Queries the updater's windows from outside its process. Child and top-level windows are
 * enumerated through callbacks that fill a vector passed as the LPARAM. Further functions read a
 * window's class and a control's place, and poll every 20 ms until a window appears or is
 * destroyed. A message box is told apart from other dialogs by its text static.
 */
#include "ui_windows.h"

namespace {

BOOL CALLBACK collectChild(HWND child, LPARAM list)
{
    std::vector<HWND>* children = reinterpret_cast<std::vector<HWND>*>(list);
    // EnumChildWindows walks grandchildren too; only the dialog's own controls count.
    if (GetParent(child) == children->front())
        children->push_back(child);
    return TRUE;
}

BOOL CALLBACK collectDialog(HWND window, LPARAM list)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The driver's own process is skipped, so only other processes' visible dialog-class windows
    // are collected.
    if (process != GetCurrentProcessId() && IsWindowVisible(window) &&
        windowClass(window) == "#32770") {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    }
    return TRUE;
}

}  // namespace

std::string windowClass(HWND window)
{
    char name[256];
    int length = GetClassNameA(window, name, sizeof name);
    // GetClassNameA returns 0 on failure, which gives an empty string rather than a negative
    // length.
    return std::string(name, length > 0 ? length : 0);
}

std::vector<HWND> childWindows(HWND parent)
{
    // The first element carries the parent into the callback and is dropped afterwards.
    std::vector<HWND> children(1, parent);
    EnumChildWindows(parent, collectChild, reinterpret_cast<LPARAM>(&children));
    children.erase(children.begin());
    return children;
}

RECT placeInDialog(HWND dialog, HWND control)
{
    RECT place = {};
    GetWindowRect(control, &place);
    // The rect's two corners map from screen to dialog client coordinates: a control at screen
    // (110,220), with the client origin at (100,200), becomes (10,20).
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

bool isMessageBox(HWND window)
{
    for (HWND child : childWindows(window)) {
        if (GetWindowLongPtrA(child, GWLP_ID) == kMessageTextId && windowClass(child) == "Static") {
            return true;
        }
    }
    return false;
}

std::vector<HWND> visibleDialogWindows()
{
    std::vector<HWND> windows;
    EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND waitForWindow(HWND (*found)(const void* context), const void* context, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = found(context);
        if (window)
            return window;
        // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps around.
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(20);
    }
}

bool waitUntilGone(HWND window, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}
