#include "apply_work.h"
#include "front.h"
#include "install_record.h"
#include "payload_report.h"
#include "player_texts.h"
#include "progress_bar.h"
#include "session_hold.h"
#include "resource.h"
#include "shown_text.h"
#include "state.h"

// Where the dialog is in its one run. Commands count only while it waits. A logoff is held
// back only while it applies, and the reason Windows shows with it is held exactly as long:
// once the files are written, the final message may go with the session.
enum DialogState { Waiting, Applying, Reporting };
static DialogState state;
// Reporting: whether the update was applied, for a session that ends before the final
// message is answered.
static int applied;
// Applying: the bar's position, in thousandths of the payloads' bytes; it only moves forward.
static DWORD barPosition;

// While the work runs, the dialog reads its record this often (the shortest timer Windows
// keeps; XP's clock makes it about 16 ms): the bar moves smoothly, also through an update of
// a tenth of a second (256 MiB from the page cache), the end is reported at once, and the
// dialog's thread does next to nothing between two reads.
enum { kProgressTimer = 1, kProgressPeriodMs = 10 };
// The bar's range: thousandths of the payloads' bytes.
const DWORD kBarRange = 1000;

// The version text: the whole thousands, a point and the last three digits. The codes the
// updater knows have one digit of thousands ("1.010"); larger ones keep all of theirs
// ("4294967.295"), so the buffer holds the largest code.
enum { kVersionTextSize = sizeof "4294967.295" };

static void formatVersion(VersionCode code, char* text)
{
    char thousands[10];
    int count = 0;
    VersionCode rest = code / 1000;
    do {
        thousands[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (count > 0) {
        *text++ = thousands[--count];
    }
    *text++ = '.';
    *text++ = static_cast<char>('0' + code % 1000 / 100);
    *text++ = static_cast<char>('0' + code % 100 / 10);
    *text++ = static_cast<char>('0' + code % 10);
    *text = 0;
}

static void showInstallation(HWND dialog)
{
    char version[kVersionTextSize];
    formatVersion(installedVersion, version);
    showWindowText(GetDlgItem(dialog, IDC_VERSION), version);
    // The name as the record holds it: whole, also where the system code page lacks some of
    // its characters.
    SetWindowTextW(GetDlgItem(dialog, IDC_FOLDER), installFolderWide);
}

// The work has ended: its outcome is reported and the dialog ends. The save data were touched
// only when every payload file was written; their steps report nothing. A payload that is not
// the released one, or cannot be checked, has a message of its own: the apply-failure message,
// about a running game, would send the player looking for the wrong cause.
static void reportApply(HWND dialog)
{
    PayloadFault fault;
    int written = finishApplyWork(&fault);
    state = Reporting;
    applied = written;
    releaseSessionEnd(dialog);
    if (applied) {
        showMessage(dialog, kCompletionMessage, kUpdaterCaption, MB_OK);
        EndDialog(dialog, 1);
        return;
    }
    reportPayloadFailure(dialog, &fault, installFolder);
    if (failureMayBeTheGame(&fault))
        showMessage(dialog, kApplyFailureMessage, kUpdaterCaption, MB_OK);
    EndDialog(dialog, 0);
}

// The apply starts: the work on its own thread first, then, while it begins, Apply and Exit
// are disabled, the bar appears and the timer that reads the work's record starts. Where no
// timer can be had, the dialog waits for the work's end and reports it at once.
static void startApply(HWND dialog)
{
    // Before anything is written: an install folder that the ANSI calls cannot name is left
    // alone, and the dialog ends as after Exit.
    if (!installFolderNamedByCodePage) {
        state = Reporting;
        showMessage(dialog, kRunAsTheGameMessage, kUpdaterCaption, MB_OK);
        EndDialog(dialog, 0);
        return;
    }
    state = Applying;
    barPosition = 0;
    holdSessionEnd(dialog);
    startApplyWork();
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    showProgressBar(dialog, kBarRange);
    if (!SetTimer(dialog, kProgressTimer, kProgressPeriodMs, NULL))
        reportApply(dialog);
}

// A tick while the work runs: the bar follows the bytes written, forward only; once the work
// has finished, the timer goes first (no tick may come during the final message, nor report
// twice) and the outcome is reported.
static void readApplyProgress(HWND dialog)
{
    ApplyProgress now = readApplyWork();
    DWORD position = now.total ? (DWORD)(now.done * kBarRange / now.total) : 0;
    if (now.finished && now.written)
        position = kBarRange;
    if (position > barPosition) {
        barPosition = position;
        moveProgressBar(dialog, position);
    }
    if (now.finished) {
        KillTimer(dialog, kProgressTimer);
        reportApply(dialog);
    }
}

// The session ends while the final message is up: WinMain will not get to record the update,
// so it is recorded here, without a word, as there is no one left to read one.
static void recordBeforeTheSessionEnds(void)
{
    HKEY key;
    if (applied && openInstallRecord(&key)) {
        recordThisUpdate(key);
        RegCloseKey(key);
    }
}

// The whole wParam is compared: a command counts only with notification code 0 (BN_CLICKED).
// While the apply runs, a logoff or shutdown is answered "not now" (WM_QUERYENDSESSION).
// Enter arrives as IDOK, Escape and the close box as IDCANCEL; from Apply on, none of them
// counts, so the apply runs to its end. Returning 0 leaves the focus and everything else to
// the platform's default dialog handling.
INT_PTR CALLBACK UpdateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        state = Waiting;
        applied = 0;
        showInstallation(dialog);
        break;
    case WM_COMMAND:
        if (state != Waiting)
            break;
        switch (wParam) {
        case IDOK:
            startApply(dialog);
            break;
        case IDCANCEL:
            EndDialog(dialog, 0);
            break;
        }
        break;
    case WM_TIMER:
        if (state == Applying && wParam == kProgressTimer)
            readApplyProgress(dialog);
        break;
    case WM_QUERYENDSESSION:
        // Not while the game files are written: a session that ended then would end the
        // process at any point.
        if (state == Applying) {
            SetWindowLongA(dialog, DWLP_MSGRESULT, FALSE);
            return TRUE;
        }
        break;
    case WM_ENDSESSION:
        // The session ends all the same: the process may be ended as soon as this returns.
        // During the apply the work stops first where every game file is old (or, when the
        // files are being replaced already, once all of them are new or old again), and its
        // outcome is taken as the timer would have: an update that completed meanwhile is
        // recorded. During the final message the update is recorded.
        if (!wParam)
            break;
        if (state == Applying) {
            KillTimer(dialog, kProgressTimer);
            stopApplyWork();
            PayloadFault fault;
            applied = finishApplyWork(&fault);
            releaseSessionEnd(dialog);
            state = Reporting;
        }
        if (state == Reporting)
            recordBeforeTheSessionEnds();
        break;
    }
    return 0;
}
