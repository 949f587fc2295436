// The apply sequence's work, done on a thread of its own so that the dialog keeps answering
// and repainting while payloads of gigabytes are written: the payload files, then, when every
// one was written, the save-data steps. The dialog only starts it and shows what it posts.
#ifndef FRONT_APPLY_WORK_H
#define FRONT_APPLY_WORK_H

#include "apply_payload.h"
#include "platform.h"

// Posted to the dialog while the work runs: the progress bar's new position, 0 to
// kApplyProgressRange, in wParam; posted only when it changes.
#define WM_APPLY_PROGRESS (WM_APP + 1)
// Posted to the dialog once when the work has ended; finishApplyWork tells how.
#define WM_APPLY_DONE (WM_APP + 2)

const DWORD kApplyProgressRange = 1000;

// Starts the work for `dialog`: writePayloadFiles with the released payload's digests, then,
// when it wrote every file, resetSaveData, prepareSaveFolder and, when that found its folder,
// writeInstallIni. Where no thread can be made, the work runs at once on the caller's thread
// (the dialog then does not answer until it ends, but the update is not refused for it).
void startApplyWork(HWND dialog);

// The session is ending while the work runs: asks it to stop while every game file is still
// old (once the files are being replaced, that goes on to its end, all of them new or all old
// again, which takes a moment), and returns once the thread has ended.
void stopApplyWork(void);

// After WM_APPLY_DONE: waits for the thread to end and releases it. 1 when every payload file
// was written; 0 with *fault saying why not.
int finishApplyWork(PayloadFault* fault);

#endif
