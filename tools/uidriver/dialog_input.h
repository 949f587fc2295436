// The player's input to the updater's dialog, sent from another process. Every press is
// posted, never sent: a sent message would wait for the dialog, which may be busy or have a
// message box up, and the driver must go on watching it meanwhile.
#ifndef UIDRIVER_DIALOG_INPUT_H
#define UIDRIVER_DIALOG_INPUT_H

#include <windows.h>

// A click on the control `id` of `dialog` (BM_CLICK); false when the dialog has no such
// control.
bool clickControl(HWND dialog, int id);

// A key pressed and let go, delivered where a key press goes: to the control that has the
// focus on the dialog's thread, or to the dialog itself when none has (a disabled control
// loses the focus). The dialog's message loop turns Escape into the Cancel command and Enter
// into the default button's command.
void pressKey(HWND dialog, WPARAM key);

// The caption's close box: the system command SC_CLOSE.
void pressCloseBox(HWND dialog);

// WM_CLOSE, as the system sends it when the window is closed from outside (the task bar).
void closeWindow(HWND dialog);

#endif
