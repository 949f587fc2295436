// The user interface played from the tests' script: a modal dialog that receives scripted
// commands, the messages posted to it and what the threads it lets run posted; message boxes
// recorded and answered.
#include <cstring>
#include <deque>

#include "host_internal.h"

static const DWORD errorInvalidWindowHandle = 1400;

// The running dialog's window (its controls' windows follow it: controls.cpp). Nothing
// dereferences it.
static const ULONG_PTR dialogWindowValue = 0x100000;
static bool dialogRunning;
static DLGPROC dialogProc;  // the running dialog's procedure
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

// The running dialog's timers, by id, in the order they were set.
static std::vector<UINT_PTR> liveTimers;
static bool timerAtEnd;
// Ticks the loop gives once the script and the threads are used up, at most.
static const unsigned kIdleTicks = 100000;

static std::deque<int> scriptedAnswers;
static std::vector<HostMessageBox> messageBoxes;

// The session's end, as the script plays it.
static bool sessionEnded;
static LONG messageResult;  // the dialog's DWLP_MSGRESULT
static std::vector<LRESULT> endSessionAnswers;
static std::vector<std::string> reasonsWhenAsked;
static std::string shutdownBlockReason;
static bool hasShutdownBlockReasonCalls = true;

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

const std::vector<LRESULT>& hostEndSessionAnswers()
{
    return endSessionAnswers;
}

const std::vector<std::string>& hostEndSessionReasons()
{
    return reasonsWhenAsked;
}

std::string hostShutdownBlockReason()
{
    return shutdownBlockReason;
}

void hostSetShutdownBlockReasonCalls(bool present)
{
    hasShutdownBlockReasonCalls = present;
}

void hostResetUi()
{
    endSessionAnswers.clear();
    reasonsWhenAsked.clear();
    shutdownBlockReason.clear();
    hasShutdownBlockReasonCalls = true;
    scriptedCommands.clear();
    postedQueue.clear();
    postedHandled.clear();
    scriptedAnswers.clear();
    messageBoxes.clear();
    liveTimers.clear();
    timerAtEnd = false;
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

// A logoff: asked, then ended (or not) as the script says.
static void endSession(HWND dialog, DLGPROC proc, bool anyway)
{
    messageResult = TRUE;
    LRESULT answer = proc(dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) ? messageResult : TRUE;
    endSessionAnswers.push_back(answer);
    reasonsWhenAsked.push_back(shutdownBlockReason);
    bool ends = anyway || answer;
    proc(dialog, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_LOGOFF);
    sessionEnded = ends;
}

// One WM_TIMER for each timer the dialog has, in the order they were set; a timer killed
// meanwhile gets none. The number delivered.
static unsigned tickTimers(HWND dialog, DLGPROC proc)
{
    std::vector<UINT_PTR> due = liveTimers;
    unsigned ticks = 0;
    for (UINT_PTR id : due) {
        if (dialogEnded)
            break;
        for (UINT_PTR live : liveTimers) {
            if (live == id) {
                ++ticks;
                proc(dialog, WM_TIMER, id, 0);
                break;
            }
        }
    }
    return ticks;
}

unsigned hostTickTimers()
{
    if (!dialogRunning)
        return 0;
    return tickTimers((HWND)dialogWindowValue, dialogProc);
}

bool hostDialogHasTimer()
{
    return dialogRunning ? !liveTimers.empty() : timerAtEnd;
}

// One step of the dialog's message loop after WM_INITDIALOG: the next scripted command, or,
// with the script used up, the threads still to run, then a tick of the timers. False when
// there is nothing left.
static bool runNextStep(HWND dialog, DLGPROC proc, unsigned* idleTicks)
{
    if (!scriptedCommands.empty()) {
        WPARAM command = scriptedCommands.front();
        scriptedCommands.pop_front();
        if (command == kHostRunThreads)
            hostRunThreads();
        else if (command == kHostAskEndSession || command == kHostForceEndSession)
            endSession(dialog, proc, command == kHostForceEndSession);
        else if (command == kHostTimerTick)
            tickTimers(dialog, proc);
        else
            proc(dialog, WM_COMMAND, command, 0);
        return true;
    }
    if (hostPendingThreads() > 0) {
        hostRunThreads();
        return true;
    }
    if (!liveTimers.empty() && *idleTicks < kIdleTicks) {
        ++*idleTicks;
        tickTimers(dialog, proc);
        return true;
    }
    return false;
}

// The modal loop of both forms; the layer has no template, so they run alike.
static INT_PTR runDialog(HostCall call, const std::string& templateName, DLGPROC proc, LPARAM param)
{
    if (hostEnterCall(call, templateName.c_str()).fails)
        return -1;
    if (dialogRunning || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HWND dialog = (HWND)dialogWindowValue;
    dialogRunning = true;
    dialogProc = proc;
    dialogEnded = false;
    sessionEnded = false;
    dialogResult = 0;
    postedQueue.clear();
    postedHandled.clear();
    liveTimers.clear();
    hostForgetControls();
    proc(dialog, WM_INITDIALOG, 0, param);
    handPostedMessages(dialog, proc);
    unsigned idleTicks = 0;
    while (!dialogEnded && !sessionEnded && runNextStep(dialog, proc, &idleTicks))
        handPostedMessages(dialog, proc);
    // The window goes, and with it what was posted and not handed over, and its timers.
    postedQueue.clear();
    timerAtEnd = !liveTimers.empty();
    liveTimers.clear();
    dialogRunning = false;
    return dialogEnded && !sessionEnded ? dialogResult : -1;
}

// An integer template id is traced as "#101".
static bool isIntegerId(const void* name)
{
    return (ULONG_PTR)name < 0x10000;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC proc, LPARAM param)
{
    hostNoteDllCall("user32.dll", "DialogBoxParamA");
    std::string name = isIntegerId(templateName) ? "#" + std::to_string((ULONG_PTR)templateName)
                                                 : std::string(templateName);
    return runDialog(HostCall::DialogBoxParamA, name, proc, param);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE, LPCWSTR templateName, HWND, DLGPROC proc, LPARAM param)
{
    hostNoteDllCall("user32.dll", "DialogBoxParamW");
    std::string name = isIntegerId(templateName)
                           ? "#" + std::to_string((ULONG_PTR)templateName)
                           : hostBytesFrom(932, hostWideText(templateName, -1), nullptr);
    return runDialog(HostCall::DialogBoxParamW, name, proc, param);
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

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT, TIMERPROC proc)
{
    hostNoteDllCall("user32.dll", "SetTimer");
    if (hostEnterCall(HostCall::SetTimer, nullptr).fails)
        return 0;
    // Timers of other windows, timers without a window and TIMERPROCs are not modelled.
    if (!dialogRunning || window != (HWND)dialogWindowValue || id == 0 || proc) {
        SetLastError(!dialogRunning || window != (HWND)dialogWindowValue ? errorInvalidWindowHandle
                                                                         : ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (UINT_PTR live : liveTimers)
        if (live == id)
            return id;
    liveTimers.push_back(id);
    return id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    hostNoteDllCall("user32.dll", "KillTimer");
    if (hostEnterCall(HostCall::KillTimer, nullptr).fails)
        return FALSE;
    if (dialogRunning && window == (HWND)dialogWindowValue) {
        for (auto it = liveTimers.begin(); it != liveTimers.end(); ++it) {
            if (*it == id) {
                liveTimers.erase(it);
                return TRUE;
            }
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Records a message box as the player reads it and gives the scripted answer. A logoff
// scripted among the answers is asked of the running dialog while the box is up, as Windows
// asks every top-level window, a modal box's owner too.
static int showMessageBox(const HostMessageBox& shown)
{
    messageBoxes.push_back(shown);
    while (!scriptedAnswers.empty() && (scriptedAnswers.front() == kHostLogoffAsked ||
                                        scriptedAnswers.front() == kHostLogoffForced)) {
        bool anyway = scriptedAnswers.front() == kHostLogoffForced;
        scriptedAnswers.pop_front();
        if (dialogRunning)
            endSession((HWND)dialogWindowValue, dialogProc, anyway);
    }
    if (scriptedAnswers.empty())
        return IDOK;
    int answer = scriptedAnswers.front();
    scriptedAnswers.pop_front();
    return answer;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    hostNoteDllCall("user32.dll", "MessageBoxA");
    std::string seen = hostSeenAs932(text ? text : "");
    if (hostEnterCall(HostCall::MessageBoxA, seen.c_str()).fails)
        return 0;
    return showMessageBox(
        HostMessageBox{owner, seen, hostSeenAs932(caption ? caption : ""), type, false});
}

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    hostNoteDllCall("user32.dll", "MessageBoxW");
    std::string seen = hostBytesFrom(932, hostWideText(text, -1), nullptr);
    if (hostEnterCall(HostCall::MessageBoxW, seen.c_str()).fails)
        return 0;
    return showMessageBox(HostMessageBox{
        owner, seen, hostBytesFrom(932, hostWideText(caption, -1), nullptr), type, true});
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value)
{
    hostNoteDllCall("user32.dll", "SetWindowLongA");
    if (hostEnterCall(HostCall::SetWindowLongA, nullptr).fails)
        return 0;
    if (window != hostDialogWindow() || index != DWLP_MSGRESULT) {
        SetLastError(errorInvalidWindowHandle);
        return 0;
    }
    LONG before = messageResult;
    messageResult = value;
    return before;
}

// --- user32's calls of Windows Vista on, reached through GetProcAddress --------------------------

static BOOL WINAPI shutdownBlockReasonCreate(HWND window, LPCWSTR reason)
{
    bool lacking = false;
    std::string text = reason ? hostBytesFrom(932, hostWideText(reason, -1), &lacking) : "";
    if (hostEnterCall(HostCall::ShutdownBlockReasonCreate, text.c_str()).fails)
        return FALSE;
    if (window != hostDialogWindow() || !reason) {
        SetLastError(errorInvalidWindowHandle);
        return FALSE;
    }
    shutdownBlockReason = text;
    return TRUE;
}

static BOOL WINAPI shutdownBlockReasonDestroy(HWND window)
{
    if (hostEnterCall(HostCall::ShutdownBlockReasonDestroy, nullptr).fails)
        return FALSE;
    if (window != hostDialogWindow()) {
        SetLastError(errorInvalidWindowHandle);
        return FALSE;
    }
    shutdownBlockReason.clear();
    return TRUE;
}

FARPROC hostUser32Proc(const char* name)
{
    if (!hasShutdownBlockReasonCalls)
        return nullptr;
    if (std::strcmp(name, "ShutdownBlockReasonCreate") == 0)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)(void)>(&shutdownBlockReasonCreate));
    if (std::strcmp(name, "ShutdownBlockReasonDestroy") == 0)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)(void)>(&shutdownBlockReasonDestroy));
    return nullptr;
}
