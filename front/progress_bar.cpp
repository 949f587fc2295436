#include "progress_bar.h"

#include "resource.h"

// The bar's rectangle in dialog units: as wide as the frames (7 to 188), below the notices'
// frame (which ends at 128) and above the buttons (which start at 143).
static const RECT kBarUnits = {7, 131, 188, 139};

void showProgressBar(HWND dialog, DWORD range)
{
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    RECT bar = kBarUnits;
    MapDialogRect(dialog, &bar);
    HWND window = CreateWindowExA(0, PROGRESS_CLASSA, NULL, WS_CHILD | WS_VISIBLE, bar.left,
                                  bar.top, bar.right - bar.left, bar.bottom - bar.top, dialog,
                                  (HMENU)(ULONG_PTR)IDC_PROGRESS, NULL, NULL);
    if (window != NULL)
        SendMessageA(window, PBM_SETRANGE32, 0, (LPARAM)range);
}

void moveProgressBar(HWND dialog, DWORD position)
{
    HWND window = GetDlgItem(dialog, IDC_PROGRESS);
    if (window != NULL)
        SendMessageA(window, PBM_SETPOS, position, 0);
}
