// Watching the updater's dialog through an Apply, from another process: how long its thread
// takes to answer, what its progress bar shows, whether Apply and Exit stay disabled, and
// what a player's presses do meanwhile.
#ifndef UIDRIVER_APPLY_WATCH_H
#define UIDRIVER_APPLY_WATCH_H

#include <windows.h>

#include <string>
#include <vector>

// A press made once the progress bar's position has reached `atPosition`: exit (a click on
// Exit), apply (a click on Apply), escape, enter, closebox, close (WM_CLOSE), or mark, which
// presses nothing and only reports the moment (for a screenshot).
struct WatchPress {
    std::string name;
    long long atPosition;
};

// Reads "-" (no presses) or "NAME@POSITION,NAME@POSITION,...". False, with *why, for an
// unknown name or a position that is no number.
bool parseWatchPresses(const std::string& text, std::vector<WatchPress>* presses, std::string* why);

// Probes `dialog` with WM_NULL on a thread of its own, one probe after another with a pause
// of a millisecond, and meanwhile looks at its progress bar and its buttons every few
// milliseconds and makes the presses, until `newMessageBox(nullptr)` finds a message box or
// the dialog is destroyed; then prints what it saw, the longest gaps between the dialog's
// answers among it (the lines are listed at the top of uidriver_main.cpp). Returns "" when
// the watch reached its end, or why it did not within `timeoutMs`.
std::string watchApply(HWND dialog, const std::vector<WatchPress>& presses, DWORD timeoutMs,
                       HWND (*newMessageBox)(const void* context));

#endif
