// The running dialog's controls: their windows, the texts set on them, the controls created,
// their enabled state and the messages sent to them; and the common controls' registration.
#include <set>

#include "host_internal.h"

static const DWORD errorInvalidWindowHandle = 1400;
static const DWORD errorInvalidMenuHandle = 1401;
static const DWORD errorClassDoesNotExist = 1411;

static std::map<int, std::string> controlTexts;
static std::set<int> unicodeTexts;
static std::vector<HostCreatedControl> createdControls;
static std::set<int> disabledControls;
static std::vector<HostControlMessage> controlMessages;
static DWORD registeredCommonControls;  // ICC_* bits

// The layer knows no template: every id names a control of the running dialog. A control's
// window is the dialog's value plus 1 plus its id.
static HWND controlWindow(int id)
{
    HWND dialog = hostDialogWindow();
    if (!dialog || id < 0 || id > 0xFFFF)
        return nullptr;
    return (HWND)((ULONG_PTR)dialog + 1 + (ULONG_PTR)id);
}

// The id of a control of the running dialog from its window; false, with the last error, for
// any other window.
static bool controlIdOf(HWND window, int* id)
{
    ULONG_PTR dialog = (ULONG_PTR)hostDialogWindow();
    ULONG_PTR value = (ULONG_PTR)window;
    if (!dialog || value <= dialog || value > dialog + 1 + 0xFFFF) {
        SetLastError(errorInvalidWindowHandle);
        return false;
    }
    *id = (int)(value - dialog - 1);
    return true;
}

void hostForgetControls()
{
    controlTexts.clear();
    unicodeTexts.clear();
    createdControls.clear();
    disabledControls.clear();
    controlMessages.clear();
}

void hostResetControls()
{
    hostForgetControls();
    registeredCommonControls = 0;
}

std::string hostControlText(int controlId)
{
    auto found = controlTexts.find(controlId);
    return found == controlTexts.end() ? std::string() : found->second;
}

bool hostControlTextUnicode(int controlId)
{
    return unicodeTexts.count(controlId) != 0;
}

const std::vector<HostCreatedControl>& hostCreatedControls()
{
    return createdControls;
}

bool hostControlEnabled(int controlId)
{
    return disabledControls.count(controlId) == 0;
}

const std::vector<HostControlMessage>& hostControlMessages()
{
    return controlMessages;
}

HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    hostNoteDllCall("user32.dll", "GetDlgItem");
    HWND control = dialog && dialog == hostDialogWindow() ? controlWindow(id) : nullptr;
    if (!control)
        SetLastError(errorInvalidWindowHandle);
    return control;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text)
{
    hostNoteDllCall("user32.dll", "SetWindowTextA");
    int id;
    if (!controlIdOf(window, &id))
        return FALSE;
    controlTexts[id] = hostSeenAs932(text ? text : "");
    unicodeTexts.erase(id);
    return TRUE;
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text)
{
    hostNoteDllCall("user32.dll", "SetWindowTextW");
    int id;
    if (!controlIdOf(window, &id))
        return FALSE;
    controlTexts[id] = hostBytesFrom(932, hostWideText(text, -1), nullptr);
    unicodeTexts.insert(id);
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    hostNoteDllCall("user32.dll", "SendMessageA");
    if (hostEnterCall(HostCall::SendMessageA, nullptr).fails)
        return 0;
    int id;
    if (!controlIdOf(window, &id))
        return 0;
    controlMessages.push_back(HostControlMessage{id, message, wParam, lParam});
    return 0;
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable)
{
    hostNoteDllCall("user32.dll", "EnableWindow");
    if (hostEnterCall(HostCall::EnableWindow, nullptr).fails)
        return FALSE;
    int id;
    if (!controlIdOf(window, &id))
        return FALSE;
    bool wasDisabled = disabledControls.count(id) != 0;
    if (enable)
        disabledControls.erase(id);
    else
        disabledControls.insert(id);
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect)
{
    hostNoteDllCall("user32.dll", "MapDialogRect");
    if (hostEnterCall(HostCall::MapDialogRect, nullptr).fails)
        return FALSE;
    if (!dialog || dialog != hostDialogWindow()) {
        SetLastError(errorInvalidWindowHandle);
        return FALSE;
    }
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Base units of 8 by 16 pixels: x * 8 / 4 across and y * 16 / 8 down.
    rect->left *= 2;
    rect->top *= 2;
    rect->right *= 2;
    rect->bottom *= 2;
    return TRUE;
}

// The classes a control may have: the dialog's own, and the progress bar once registered.
static bool classKnown(const std::string& className)
{
    std::string folded = hostFoldAsciiCase(className);
    if (folded == "button" || folded == "static")
        return true;
    return folded == hostFoldAsciiCase(PROGRESS_CLASSA) &&
           (registeredCommonControls & ICC_PROGRESS_CLASS) != 0;
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID)
{
    hostNoteDllCall("user32.dll", "CreateWindowExA");
    // A class atom is traced as "#32".
    std::string name = (ULONG_PTR)className < 0x10000 ? "#" + std::to_string((ULONG_PTR)className)
                                                      : std::string(className);
    if (hostEnterCall(HostCall::CreateWindowExA, name.c_str()).fails)
        return nullptr;
    if (!parent || parent != hostDialogWindow()) {
        SetLastError(errorInvalidWindowHandle);
        return nullptr;
    }
    // Without WS_CHILD `menu` is a menu handle, which a control id is not.
    ULONG_PTR id = (ULONG_PTR)menu;
    if (!(style & WS_CHILD) || id > 0xFFFF) {
        SetLastError(errorInvalidMenuHandle);
        return nullptr;
    }
    if ((ULONG_PTR)className < 0x10000 || !classKnown(name)) {
        SetLastError(errorClassDoesNotExist);
        return nullptr;
    }
    createdControls.push_back(HostCreatedControl{name, style, x, y, width, height, (int)id});
    if (windowName)
        controlTexts[(int)id] = windowName;
    return controlWindow((int)id);
}

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    hostNoteDllCall("comctl32.dll", "InitCommonControlsEx");
    if (hostEnterCall(HostCall::InitCommonControlsEx, nullptr).fails)
        return FALSE;
    if (!controls || controls->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    registeredCommonControls |= controls->dwICC;
    return TRUE;
}
