// Times the copy phase of an Apply from outside Update.exe: from the moment its progress bar
// appears, which the dialog does as it handles the press of Apply, to the moment the bar
// stands at the top of its range, which it does when the last payload byte is in its staging
// file (for a pinned updater: copied and hashed, before any game file is replaced). The dialog's
// thread answers while the copying runs on a thread of its own.
//
// Each look at the bar is a message to another process, through the wineserver, that wakes
// the dialog's thread: work taken from the two processors the copy being timed runs on. So
// only the bar's appearance is looked for every millisecond (nothing is being copied yet);
// then the pause between looks follows what is left: half the time the bar's pace says it
// still needs, at most 20 ms, and 1 ms near the end: some fifty looks a second instead of a
// thousand for most of the copy, with the end still seen within about a millisecond.
//
// Usage: progress_watch [--timeout SECONDS] CAPTION
// Waits for the dialog titled CAPTION, then prints, tab-separated: "bar" and the seconds since
// the dialog was found, when the bar appears; "full" and the same, when it is full; "copy" and
// the seconds from the one to the other. It ends there, or with "gone" when the dialog ends
// first (the apply failed), or with exit code 1 on the timeout (default 600 s).
#include <windows.h>
#include <commctrl.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// The updater's own control id for the bar (front/resource.h).
const int kProgressBarId = 1002;
const UINT kAnswerTimeoutMs = 1000;
const double kLongestPause = 0.020;
const double kShortestPause = 0.001;

double now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

// The bar's answer to `message`; false when the bar did not answer in time or is gone.
bool ask(HWND bar, UINT message, WPARAM wParam, LRESULT* answer)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(bar, message, wParam, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &result))
        return false;
    *answer = (LRESULT)result;
    return true;
}

// The pause before the next look: half the time still needed at the pace so far (a quarter
// of the time gone while the bar has not moved), within the shortest and the longest pause.
DWORD pauseMs(double elapsed, LRESULT position, LRESULT top)
{
    double pause = position > 0 && top > position
                       ? elapsed * (double)(top - position) / (double)position / 2
                       : elapsed / 4;
    if (pause > kLongestPause)
        pause = kLongestPause;
    if (pause < kShortestPause)
        pause = kShortestPause;
    return (DWORD)(pause * 1000);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, NULL, _IONBF, 0);
    double timeout = 600;
    int next = 1;
    if (argc == 4 && wcscmp(argv[1], L"--timeout") == 0) {
        timeout = _wtof(argv[2]);
        next = 3;
    }
    if (next != argc - 1) {
        fprintf(stderr, "usage: progress_watch [--timeout SECONDS] CAPTION\n");
        return 2;
    }
    const double deadline = now() + timeout;
    HWND dialog = NULL;
    while ((dialog = FindWindowW(L"#32770", argv[next])) == NULL) {
        if (now() > deadline)
            return 1;
        Sleep(1);
    }
    const double found = now();
    HWND bar = NULL;
    LRESULT top = 0;
    double appeared = 0;
    for (;;) {
        if (now() > deadline)
            return 1;
        if (!IsWindow(dialog)) {
            printf("gone\n");
            return 0;
        }
        if (bar == NULL) {
            bar = GetDlgItem(dialog, kProgressBarId);
            if (bar != NULL) {
                appeared = now();
                printf("bar\t%.6f\n", appeared - found);
            }
        }
        // The range is set just after the bar is made and before the work starts: read once
        // the bar has moved, it is the updater's and not the control's default.
        LRESULT position = 0;
        if (bar != NULL && ask(bar, PBM_GETPOS, 0, &position) && position > 0 && top == 0 &&
            !ask(bar, PBM_GETRANGE, FALSE, &top))
            top = 0;
        if (top > 0 && position >= top) {
            const double full = now();
            printf("full\t%.6f\ncopy\t%.6f\n", full - found, full - appeared);
            return 0;
        }
        Sleep(bar == NULL ? 1 : pauseMs(now() - appeared, position, top));
    }
}
