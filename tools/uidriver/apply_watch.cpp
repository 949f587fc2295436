#include "apply_watch.h"

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>

#include "dialog_input.h"
#include "report_line.h"
#include "ui_windows.h"

namespace {

const char* const kPressNames[] = {"exit", "apply", "escape", "enter", "closebox", "close",
                                   "mark"};
// Long enough that a probe of a frozen dialog waits instead of piling up unanswered
// messages; the gap between answers is measured all the same.
const UINT kProbeTimeoutMs = 1000;
const DWORD kProbePauseMs = 1;
// The bar, the buttons and the presses are looked at beside the probes, less often.
const DWORD kLookPauseMs = 2;
// Looking for a message box enumerates every window of the session: not at every look.
const long long kMessageBoxLookUs = 10000;

long long nowMicroseconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return now.QuadPart / frequency.QuadPart * 1000000 +
           now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

std::string milliseconds(long long microseconds) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", microseconds / 1000.0);
    return text;
}

// A question to a window of the dialog's thread; false when it was not answered within the
// probe's time or the window is gone.
bool ask(HWND window, UINT message, WPARAM wParam, long long* answer) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wParam, 0, SMTO_NORMAL, kProbeTimeoutMs,
                             &result)) {
        return false;
    }
    *answer = (long long)(LONG)result;
    return true;
}

// The probes run on a thread of their own, so that the time between two answers holds
// nothing of the driver's other work: only the dialog's thread and a millisecond's pause.
struct AnswerProbe {
    HWND dialog;
    long long begun;
    volatile LONG stop;
    unsigned long long probes, unanswered;
    long long longestAnswer, longestGap, longestGapAt;
};

DWORD WINAPI probeAnswers(LPVOID context) {
    AnswerProbe* probe = static_cast<AnswerProbe*>(context);
    long long lastAnswer = probe->begun;
    while (!probe->stop) {
        const long long asked = nowMicroseconds();
        long long ignored;
        const bool answered = ask(probe->dialog, WM_NULL, 0, &ignored);
        const long long answeredAt = nowMicroseconds();
        ++probe->probes;
        if (answered) {
            if (answeredAt - asked > probe->longestAnswer) {
                probe->longestAnswer = answeredAt - asked;
            }
            if (answeredAt - lastAnswer > probe->longestGap) {
                probe->longestGap = answeredAt - lastAnswer;
                probe->longestGapAt = lastAnswer - probe->begun;
            }
            lastAnswer = answeredAt;
        } else {
            ++probe->unanswered;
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

HWND findProgressBar(HWND dialog) {
    for (HWND child : childWindows(dialog)) {
        if (windowClass(child) == PROGRESS_CLASSA) return child;
    }
    return nullptr;
}

void reportBar(HWND dialog, BarLooks* seen, long long sinceBegun) {
    long long low = -1;
    const bool lowAnswered = ask(seen->bar, PBM_GETRANGE, TRUE, &low);
    if (!ask(seen->bar, PBM_GETRANGE, FALSE, &seen->high)) seen->high = -1;
    printLine({"bar", std::to_string((long long)GetWindowLongPtrA(seen->bar, GWLP_ID)),
               lowAnswered ? std::to_string(low) : "-",
               seen->high >= 0 ? std::to_string(seen->high) : "-", milliseconds(sinceBegun)});
    RECT place = placeInDialog(dialog, seen->bar);
    printLine({"bar-rect", std::to_string(place.left), std::to_string(place.top),
               std::to_string(place.right), std::to_string(place.bottom)});
}

void readPosition(BarLooks* seen, long long begun) {
    long long position;
    if (!ask(seen->bar, PBM_GETPOS, 0, &position)) return;
    if (seen->positions.empty() || seen->positions.back() != position) {
        seen->positions.push_back(position);
    }
    if (position == seen->high && seen->fullAt < 0) seen->fullAt = nowMicroseconds() - begun;
}

void press(HWND dialog, const std::string& name) {
    if (name == "exit") clickControl(dialog, IDCANCEL);
    if (name == "apply") clickControl(dialog, IDOK);
    if (name == "escape") pressKey(dialog, VK_ESCAPE);
    if (name == "enter") pressKey(dialog, VK_RETURN);
    if (name == "closebox") pressCloseBox(dialog);
    if (name == "close") closeWindow(dialog);
}

bool buttonEnabled(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    return button && IsWindowEnabled(button);
}

// One look: the bar once it has appeared, its position, the buttons, and the next press
// when the bar has reached its position (one press a look at most, so that the dialog meets
// each on its own).
void lookAtBar(HWND dialog, const std::vector<WatchPress>& presses, long long begun,
               BarLooks* seen) {
    if (!seen->bar) {
        seen->bar = findProgressBar(dialog);
        if (!seen->bar) return;
        reportBar(dialog, seen, nowMicroseconds() - begun);
    }
    ++seen->looks;
    if (buttonEnabled(dialog, IDOK) || buttonEnabled(dialog, IDCANCEL)) ++seen->enabledLooks;
    readPosition(seen, begun);
    if (seen->pressed < presses.size() && !seen->positions.empty() &&
        seen->positions.back() >= presses[seen->pressed].atPosition) {
        const WatchPress& next = presses[seen->pressed++];
        press(dialog, next.name);
        printLine({"pressed", next.name, std::to_string(seen->positions.back()),
                   milliseconds(nowMicroseconds() - begun)});
    }
}

std::string joined(const std::vector<long long>& values) {
    std::string text;
    for (long long value : values) {
        if (!text.empty()) text += ',';
        text += std::to_string(value);
    }
    return text.empty() ? "-" : text;
}

void reportWatch(const char* ending, long long endedAfter, const AnswerProbe& probe,
                 const BarLooks& seen, const std::vector<WatchPress>& presses) {
    printLine({"ended", ending, milliseconds(endedAfter)});
    printLine({"probes", std::to_string(probe.probes), std::to_string(probe.unanswered)});
    printLine({"longest-answer", milliseconds(probe.longestAnswer)});
    printLine({"longest-gap", milliseconds(probe.longestGap), milliseconds(probe.longestGapAt)});
    printLine({"positions", joined(seen.positions)});
    printLine({"full", seen.fullAt < 0 ? "-" : milliseconds(seen.fullAt)});
    printLine({"buttons", !seen.looks ? "-" : seen.enabledLooks ? "enabled" : "disabled",
               std::to_string(seen.looks), std::to_string(seen.enabledLooks)});
    for (size_t i = seen.pressed; i < presses.size(); ++i) {
        printLine({"not-pressed", presses[i].name});
    }
}

}  // namespace

bool parseWatchPresses(const std::string& text, std::vector<WatchPress>* presses,
                       std::string* why) {
    presses->clear();
    if (text == "-") return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t at = item.find('@');
        const std::string name = item.substr(0, at);
        bool known = false;
        for (const char* candidate : kPressNames) known = known || name == candidate;
        char* end = nullptr;
        const long long position =
            at == std::string::npos ? -1 : strtoll(item.c_str() + at + 1, &end, 10);
        if (!known || at == std::string::npos || at + 1 == item.size() || *end) {
            *why = "a press is NAME@POSITION with a NAME of exit, apply, escape, enter, "
                   "closebox, close or mark, not " + item;
            return false;
        }
        presses->push_back({name, position});
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::string watchApply(HWND dialog, const std::vector<WatchPress>& presses, DWORD timeoutMs,
                       HWND (*newMessageBox)(const void* context)) {
    AnswerProbe probe = {};
    probe.dialog = dialog;
    probe.begun = nowMicroseconds();
    HANDLE prober = CreateThread(nullptr, 0, probeAnswers, &probe, 0, nullptr);
    if (!prober) {
        return "cannot start the probing thread (error " + std::to_string(GetLastError()) + ")";
    }
    BarLooks seen;
    const char* ending = nullptr;
    long long endedAfter = 0, lastBoxLook = probe.begun - kMessageBoxLookUs;
    while (!ending) {
        const long long now = nowMicroseconds();
        if (!IsWindow(dialog)) {
            ending = "gone";
        } else if (now - lastBoxLook >= kMessageBoxLookUs) {
            lastBoxLook = now;
            if (newMessageBox(nullptr)) ending = "msgbox";
        }
        endedAfter = now - probe.begun;
        if (ending || endedAfter >= timeoutMs * 1000LL) break;
        lookAtBar(dialog, presses, probe.begun, &seen);
        Sleep(kLookPauseMs);
    }
    InterlockedExchange(&probe.stop, 1);
    WaitForSingleObject(prober, INFINITE);
    CloseHandle(prober);
    if (!ending) return "neither a message box appeared nor the dialog ended";
    // The bar's last move may come just before the message box; the box's own message loop
    // still answers for the dialog.
    if (seen.bar && IsWindow(seen.bar)) readPosition(&seen, probe.begun);
    reportWatch(ending, endedAfter, probe, seen, presses);
    return "";
}
