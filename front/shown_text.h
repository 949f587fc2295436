// What the player reads. Every text of the updater is held in code page 932; shown through the
// ANSI calls it would be read in the system's code page and come out garbled anywhere but on a
// Japanese system. These show it through the Unicode calls instead, converted from code page
// 932, so that it reads the same on every system.
#ifndef FRONT_SHOWN_TEXT_H
#define FRONT_SHOWN_TEXT_H

#include "platform.h"

// MessageBoxW with `text` and `caption`, code page 932 texts: the same owner, type and result
// as MessageBoxA. A text that cannot be converted (no memory for a long one) is shown through
// MessageBoxA as it is, rather than not at all.
int showMessage(HWND owner, const char* text, const char* caption, UINT type);

// SetWindowTextW with `text`, a code page 932 text; the result of the call. The same fallback
// as showMessage.
BOOL showWindowText(HWND window, const char* text);

#endif
