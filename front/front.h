// The updater's entry point and its one dialog.
#ifndef FRONT_FRONT_H
#define FRONT_FRONT_H

#include "platform.h"

// Runs the whole update once: loads the system DLLs it uses from the system folder only
// (ending silently when one cannot be had), takes the single-instance mutex (ending silently
// when another updater holds it), reads the installation record, asks before re-applying, runs the
// update dialog, a Unicode one, from `instance`'s template IDD_UPDATE and records version 1010 when
// the dialog reports a completed update. The other arguments are not read. Returns 0 on every path:
// the process's exit code. On Windows the start-up code calls it; natively the tests do.
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                              int showCommand);

// The update dialog's procedure. WM_INITDIALOG shows installedVersion and installFolderWide;
// WM_COMMAND with wParam exactly IDOK, where the system code page cannot name the install
// folder (installFolderNamedByCodePage 0), shows one message saying how to run the update
// and ends the dialog with 0, writing nothing; otherwise it starts the apply sequence on a
// thread of its own (apply_work.h), disables Apply and Exit and shows a progress bar; from
// then on no command counts, and every WM_TIMER of its timer reads the work's record: the bar
// follows the bytes written, and the first tick that finds the work finished kills the timer,
// reports the outcome and ends the dialog with 1 (applied) or 0 (a payload file could not be
// written, or is not the released one). wParam exactly IDCANCEL (Exit, Escape, the close box)
// before that ends it with 0. WM_QUERYENDSESSION is answered "not now" from Apply until the work
// has ended, exactly while the reason for Windows to show is held (session_hold.h), and "yes"
// before and after, the final message included; a session that ends during the apply stops
// the work with every game file old (an update that completed all the same is recorded), and
// one that ends during the final message of a completed update records version 1010 first. Returns
// 0 for every message but a "not now".
INT_PTR CALLBACK UpdateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
