// The user interface played from the tests' script: a modal dialog that receives scripted
// commands, the messages posted to it and what the threads it lets run posted; message boxes
// recorded and answered.
#include <deque>

#include "host_internal.h"

static const DWORD errorInvalidWindowHandle = 1400;

// The running dialog's window (its controls' windows follow it: controls.cpp). Nothing
// dereferences it.
static const ULONG_PTR dialogWindowValue = 0x100000;
static bool dialogRunning;
static bool dialogEnded;
static INT_PTR dialogResult;
static std::deque<WPARAM> scriptedCommands;

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
static std::deque<PostedMessage> postedQueue;
static std::vector<UINT> postedHandled;

static std::deque<int> scriptedAnswers;
static std::vector<HostMessageBox> messageBoxes;

void hostScriptDialogCommands(const std::vector<WPARAM>& commands)
{
    scriptedCommands.assign(commands.begin(), commands.end());
}

void hostScriptMessageBoxAnswers(const std::vector<int>& answers)
{
    scriptedAnswers.assign(answers.begin(), answers.end());
}

HWND hostDialogWindow()
{
    return dialogRunning ? (HWND)dialogWindowValue : nullptr;
}

const std::vector<UINT>& hostPostedMessagesHandled()
{
    return postedHandled;
}

const std::vector<HostMessageBox>& hostMessageBoxes()
{
    return messageBoxes;
}

void hostResetUi()
{
    scriptedCommands.clear();
    postedQueue.clear();
    postedHandled.clear();
    scriptedAnswers.clear();
    messageBoxes.clear();
}

// Hands the procedure what was posted, in order, until the queue is empty or the dialog has
// ended; the procedure may post more meanwhile.
static void handPostedMessages(HWND dialog, DLGPROC proc)
{
    while (!dialogEnded && !postedQueue.empty()) {
        PostedMessage posted = postedQueue.front();
        postedQueue.pop_front();
        postedHandled.push_back(posted.message);
        proc(dialog, posted.message, posted.wParam, posted.lParam);
    }
}

// One step of the dialog's message loop after WM_INITDIALOG: the next scripted command, or,
// with the script used up, the threads still to run. False when there is nothing left.
static bool runNextStep(HWND dialog, DLGPROC proc)
{
    if (!scriptedCommands.empty()) {
        WPARAM command = scriptedCommands.front();
        scriptedCommands.pop_front();
        if (command == kHostRunThreads)
            hostRunThreads();
        else
            proc(dialog, WM_COMMAND, command, 0);
        return true;
    }
    if (hostPendingThreads() > 0) {
        hostRunThreads();
        return true;
    }
    return false;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC proc, LPARAM param)
{
    hostNoteDllCall("user32.dll", "DialogBoxParamA");
    // An integer template id is traced as "#101".
    std::string name = (ULONG_PTR)templateName < 0x10000
                           ? "#" + std::to_string((ULONG_PTR)templateName)
                           : std::string(templateName);
    if (hostEnterCall(HostCall::DialogBoxParamA, name.c_str()).fails)
        return -1;
    if (dialogRunning || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HWND dialog = (HWND)dialogWindowValue;
    dialogRunning = true;
    dialogEnded = false;
    dialogResult = 0;
    postedQueue.clear();
    postedHandled.clear();
    hostForgetControls();
    proc(dialog, WM_INITDIALOG, 0, param);
    handPostedMessages(dialog, proc);
    while (!dialogEnded && runNextStep(dialog, proc))
        handPostedMessages(dialog, proc);
    // The window goes, and with it what was posted and not handed over.
    postedQueue.clear();
    dialogRunning = false;
    return dialogEnded ? dialogResult : -1;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    hostNoteDllCall("user32.dll", "EndDialog");
    if (!dialogRunning || dialog != (HWND)dialogWindowValue) {
        SetLastError(errorInvalidWindowHandle);
        return FALSE;
    }
    dialogEnded = true;
    dialogResult = result;
    return TRUE;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    hostNoteDllCall("user32.dll", "PostMessageA");
    if (hostEnterCall(HostCall::PostMessageA, nullptr).fails)
        return FALSE;
    // Only the dialog has a queue in this layer; after EndDialog its window is still there
    // until the loop returns, and the message is dropped with it.
    if (!dialogRunning || window != (HWND)dialogWindowValue) {
        SetLastError(errorInvalidWindowHandle);
        return FALSE;
    }
    postedQueue.push_back(PostedMessage{message, wParam, lParam});
    return TRUE;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    hostNoteDllCall("user32.dll", "MessageBoxA");
    if (hostEnterCall(HostCall::MessageBoxA, text).fails)
        return 0;
    messageBoxes.push_back(HostMessageBox{owner, text ? text : "", caption ? caption : "", type});
    if (scriptedAnswers.empty())
        return IDOK;
    int answer = scriptedAnswers.front();
    scriptedAnswers.pop_front();
    return answer;
}
