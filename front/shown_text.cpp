#include "shown_text.h"

#include <cstdlib>

#include "game_code_page.h"

// Room for every text the updater shows without the general allocator.
enum { kLocalUnits = 512 };

// A code page 932 text in UTF-16: in `local` (kLocalUnits units) when it fits, otherwise in a
// block of the general allocator that the caller frees. Null when it cannot be converted.
static WCHAR* wideText(const char* text, WCHAR* local)
{
    int units = MultiByteToWideChar(kGameCodePage, 0, text, -1, NULL, 0);
    if (units <= 0)
        return NULL;
    WCHAR* wide = units <= kLocalUnits ? local : (WCHAR*)malloc(units * sizeof(WCHAR));
    if (wide == NULL || MultiByteToWideChar(kGameCodePage, 0, text, -1, wide, units) != units) {
        if (wide != local)
            free(wide);
        return NULL;
    }
    return wide;
}

static void releaseWideText(WCHAR* wide, const WCHAR* local)
{
    if (wide != local)
        free(wide);
}

int showMessage(HWND owner, const char* text, const char* caption, UINT type)
{
    WCHAR localText[kLocalUnits];
    WCHAR localCaption[kLocalUnits];
    WCHAR* wide = wideText(text, localText);
    WCHAR* wideCaption = wideText(caption, localCaption);
    int answer = wide != NULL && wideCaption != NULL ? MessageBoxW(owner, wide, wideCaption, type)
                                                     : MessageBoxA(owner, text, caption, type);
    if (wide != NULL)
        releaseWideText(wide, localText);
    if (wideCaption != NULL)
        releaseWideText(wideCaption, localCaption);
    return answer;
}

BOOL showWindowText(HWND window, const char* text)
{
    WCHAR local[kLocalUnits];
    WCHAR* wide = wideText(text, local);
    if (wide == NULL)
        return SetWindowTextA(window, text);
    BOOL shown = SetWindowTextW(window, wide);
    releaseWideText(wide, local);
    return shown;
}
