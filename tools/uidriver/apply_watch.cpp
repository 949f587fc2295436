#include "apply_watch.h"

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>

#include "dialog_input.h"
#include "report_line.h"
#include "ui_windows.h"

namespace {

const char* const kPressNames[] = {"exit",     "apply", "escape", "enter",
                                   "closebox", "close", "mark",   "endsession"};
// Long enough that a probe of a frozen dialog waits instead of piling up unanswered
// messages; the gap between answers is measured all the same.
const UINT kProbeTimeoutMs = 1000;
const DWORD kProbePauseMs = 1;
// The bar, the buttons and the presses are looked at beside the probes, less often.
const DWORD kLookPauseMs = 2;
// Looking for a message box enumerates every window of the session: not at every look.
const long long kMessageBoxLookUs = 10000;

long long nowMicroseconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return now.QuadPart / frequency.QuadPart * 1000000 +
           now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

std::string milliseconds(long long microseconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", microseconds / 1000.0);
    return text;
}

// A question to a window of the dialog's thread; false when it was not answered within the
// probe's time or the window is gone.
bool ask(HWND window, UINT message, WPARAM wParam, long long* answer)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wParam, 0, SMTO_NORMAL, kProbeTimeoutMs, &result)) {
        return false;
    }
    *answer = (long long)(LONG)result;
    return true;
}

// The watch's two phases, told apart by the bar: writing, until its position is first read
// at the high end of its range; finishing, from then on (the last steps, and the message
// box coming up).
enum WatchPhase { kWriting, kFinishing, kPhaseCount };
const char* const kPhaseNames[kPhaseCount] = {"writing", "finishing"};

// The longest time between two answers (or from the start to the first) that began in a
// phase, and when it began.
struct AnswerGap {
    long long length, at;
};

// Every answer of the dialog's thread, to the probes and to the looks' questions alike: the
// gaps between them are the times the dialog did not answer. The probes run on a thread of
// their own, so that the gaps hold nothing of the driver's other work.
struct DialogAnswers {
    HWND dialog;
    long long begun;
    volatile LONG stop;
    CRITICAL_SECTION lock;  // over the phases and the gaps, which both threads note
    WatchPhase phase, lastAnswerPhase;
    long long lastAnswer;
    AnswerGap longestGaps[kPhaseCount];
    // The probes' own figures, kept by the probing thread alone.
    unsigned long long probes, unanswered;
    long long longestAnswer;
};

// Notes an answer that came at `answeredAt`; `full`: it told that the bar is full, and so
// the writing is over. Once the watch has ended nothing counts: the probes have stopped.
void noteAnswer(DialogAnswers* answers, long long answeredAt, bool full)
{
    if (answers->stop)
        return;
    EnterCriticalSection(&answers->lock);
    if (full)
        answers->phase = kFinishing;
    if (answeredAt > answers->lastAnswer) {
        AnswerGap& longest = answers->longestGaps[answers->lastAnswerPhase];
        if (answeredAt - answers->lastAnswer > longest.length) {
            longest.length = answeredAt - answers->lastAnswer;
            longest.at = answers->lastAnswer - answers->begun;
        }
        answers->lastAnswer = answeredAt;
        answers->lastAnswerPhase = answers->phase;
    }
    LeaveCriticalSection(&answers->lock);
}

// A question to a window of the dialog's thread whose answer counts as one; false when it
// was not answered.
bool askDialog(DialogAnswers* answers, HWND window, UINT message, WPARAM wParam, long long* answer)
{
    if (!ask(window, message, wParam, answer))
        return false;
    noteAnswer(answers, nowMicroseconds(), false);
    return true;
}

DWORD WINAPI probeAnswers(LPVOID context)
{
    DialogAnswers* answers = static_cast<DialogAnswers*>(context);
    while (!answers->stop) {
        const long long asked = nowMicroseconds();
        long long ignored;
        const bool answered = ask(answers->dialog, WM_NULL, 0, &ignored);
        const long long answeredAt = nowMicroseconds();
        ++answers->probes;
        if (answered) {
            noteAnswer(answers, answeredAt, false);
            if (answeredAt - asked > answers->longestAnswer) {
                answers->longestAnswer = answeredAt - asked;
            }
        } else {
            ++answers->unanswered;
        }
        Sleep(kProbePauseMs);
    }
    return 0;
}

// What the looks at the progress bar and the buttons gathered, and the presses made.
struct BarLooks {
    HWND bar = nullptr;
    long long high = -1;    // the high end of its range; -1: not answered
    long long fullAt = -1;  // when its position was first read at `high`
    std::vector<long long> positions;
    unsigned long long looks = 0, enabledLooks = 0;
    size_t pressed = 0;
};

HWND findProgressBar(HWND dialog)
{
    for (HWND child : childWindows(dialog)) {
        if (windowClass(child) == PROGRESS_CLASSA)
            return child;
    }
    return nullptr;
}

void reportBar(HWND dialog, DialogAnswers* answers, BarLooks* seen)
{
    const long long sinceBegun = nowMicroseconds() - answers->begun;
    long long low = -1;
    const bool lowAnswered = askDialog(answers, seen->bar, PBM_GETRANGE, TRUE, &low);
    if (!askDialog(answers, seen->bar, PBM_GETRANGE, FALSE, &seen->high))
        seen->high = -1;
    printLine({"bar", std::to_string((long long)GetWindowLongPtrA(seen->bar, GWLP_ID)),
               lowAnswered ? std::to_string(low) : "-",
               seen->high >= 0 ? std::to_string(seen->high) : "-", milliseconds(sinceBegun)});
    RECT place = placeInDialog(dialog, seen->bar);
    printLine({"bar-rect", std::to_string(place.left), std::to_string(place.top),
               std::to_string(place.right), std::to_string(place.bottom)});
}

void readPosition(DialogAnswers* answers, BarLooks* seen)
{
    long long position;
    if (!ask(seen->bar, PBM_GETPOS, 0, &position))
        return;
    const long long answeredAt = nowMicroseconds();
    noteAnswer(answers, answeredAt, position == seen->high);
    if (seen->positions.empty() || seen->positions.back() != position) {
        seen->positions.push_back(position);
    }
    if (position == seen->high && seen->fullAt < 0)
        seen->fullAt = answeredAt - answers->begun;
}

void press(HWND dialog, const std::string& name)
{
    if (name == "exit")
        clickControl(dialog, IDCANCEL);
    if (name == "apply")
        clickControl(dialog, IDOK);
    if (name == "escape")
        pressKey(dialog, VK_ESCAPE);
    if (name == "enter")
        pressKey(dialog, VK_RETURN);
    if (name == "closebox")
        pressCloseBox(dialog);
    if (name == "close")
        closeWindow(dialog);
}

// A logoff asks the dialog whether the session may end, as Windows does, and reports its
// answer (1: it may, 0: not now); Windows then tells it the session goes on.
void askToEndSession(HWND dialog)
{
    DWORD_PTR answer = 0;
    LRESULT sent = SendMessageTimeoutA(dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                       SMTO_ABORTIFHUNG, kProbeTimeoutMs, &answer);
    printLine({"end-session-answer", sent ? std::to_string(answer) : "none"});
    if (sent && !answer) {
        SendMessageTimeoutA(dialog, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                            kProbeTimeoutMs, &answer);
    }
}

bool buttonEnabled(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    return button && IsWindowEnabled(button);
}

// One look: the bar once it has appeared, its position, the buttons, and the next press
// when the bar has reached its position (one press a look at most, so that the dialog meets
// each on its own).
void lookAtBar(HWND dialog, const std::vector<WatchPress>& presses, DialogAnswers* answers,
               BarLooks* seen)
{
    if (!seen->bar) {
        seen->bar = findProgressBar(dialog);
        if (!seen->bar)
            return;
        reportBar(dialog, answers, seen);
    }
    ++seen->looks;
    if (buttonEnabled(dialog, IDOK) || buttonEnabled(dialog, IDCANCEL))
        ++seen->enabledLooks;
    readPosition(answers, seen);
    if (seen->pressed < presses.size() && !seen->positions.empty() &&
        seen->positions.back() >= presses[seen->pressed].atPosition) {
        const WatchPress& next = presses[seen->pressed++];
        press(dialog, next.name);
        printLine({"pressed", next.name, std::to_string(seen->positions.back()),
                   milliseconds(nowMicroseconds() - answers->begun)});
        if (next.name == "endsession")
            askToEndSession(dialog);
    }
}

std::string joined(const std::vector<long long>& values)
{
    std::string text;
    for (long long value : values) {
        if (!text.empty())
            text += ',';
        text += std::to_string(value);
    }
    return text.empty() ? "-" : text;
}

void reportWatch(const char* ending, long long endedAfter, const DialogAnswers& answers,
                 const BarLooks& seen, const std::vector<WatchPress>& presses)
{
    printLine({"ended", ending, milliseconds(endedAfter)});
    printLine({"probes", std::to_string(answers.probes), std::to_string(answers.unanswered)});
    printLine({"longest-answer", milliseconds(answers.longestAnswer)});
    for (int phase = kWriting; phase < kPhaseCount; ++phase) {
        const AnswerGap& longest = answers.longestGaps[phase];
        printLine({"longest-gap", kPhaseNames[phase],
                   longest.length ? milliseconds(longest.length) : "-",
                   longest.length ? milliseconds(longest.at) : "-"});
    }
    printLine({"positions", joined(seen.positions)});
    printLine({"full", seen.fullAt < 0 ? "-" : milliseconds(seen.fullAt)});
    printLine({"buttons",
               !seen.looks         ? "-"
               : seen.enabledLooks ? "enabled"
                                   : "disabled",
               std::to_string(seen.looks), std::to_string(seen.enabledLooks)});
    for (size_t i = seen.pressed; i < presses.size(); ++i) {
        printLine({"not-pressed", presses[i].name});
    }
}

}  // namespace

bool parseWatchPresses(const std::string& text, std::vector<WatchPress>* presses, std::string* why)
{
    presses->clear();
    if (text == "-")
        return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t at = item.find('@');
        const std::string name = item.substr(0, at);
        bool known = false;
        for (const char* candidate : kPressNames)
            known = known || name == candidate;
        char* end = nullptr;
        const long long position =
            at == std::string::npos ? -1 : strtoll(item.c_str() + at + 1, &end, 10);
        if (!known || at == std::string::npos || at + 1 == item.size() || *end) {
            *why =
                "a press is NAME@POSITION with a NAME of exit, apply, escape, enter, "
                "closebox, close, mark or endsession, not " +
                item;
            return false;
        }
        presses->push_back({name, position});
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

std::string watchApply(HWND dialog, const std::vector<WatchPress>& presses, DWORD timeoutMs,
                       HWND (*newMessageBox)(const void* context))
{
    DialogAnswers answers = {};
    answers.dialog = dialog;
    answers.begun = answers.lastAnswer = nowMicroseconds();
    answers.phase = answers.lastAnswerPhase = kWriting;
    InitializeCriticalSection(&answers.lock);
    HANDLE prober = CreateThread(nullptr, 0, probeAnswers, &answers, 0, nullptr);
    if (!prober) {
        DeleteCriticalSection(&answers.lock);
        return "cannot start the probing thread (error " + std::to_string(GetLastError()) + ")";
    }
    BarLooks seen;
    const char* ending = nullptr;
    long long endedAfter = 0, lastBoxLook = answers.begun - kMessageBoxLookUs;
    while (!ending) {
        const long long now = nowMicroseconds();
        if (!IsWindow(dialog)) {
            ending = "gone";
        } else if (now - lastBoxLook >= kMessageBoxLookUs) {
            lastBoxLook = now;
            if (newMessageBox(nullptr))
                ending = "msgbox";
        }
        endedAfter = now - answers.begun;
        if (ending || endedAfter >= timeoutMs * 1000LL)
            break;
        lookAtBar(dialog, presses, &answers, &seen);
        Sleep(kLookPauseMs);
    }
    InterlockedExchange(&answers.stop, 1);
    WaitForSingleObject(prober, INFINITE);
    CloseHandle(prober);
    if (ending) {
        // The bar's last move may come just before the message box; the box's own message
        // loop still answers for the dialog.
        if (seen.bar && IsWindow(seen.bar))
            readPosition(&answers, &seen);
        reportWatch(ending, endedAfter, answers, seen, presses);
    }
    DeleteCriticalSection(&answers.lock);
    return ending ? "" : "neither a message box appeared nor the dialog ended";
}
