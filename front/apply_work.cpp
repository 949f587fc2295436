#include "apply_work.h"

#include "released_payload.h"
#include "save_data.h"
#include "state.h"

// What prepareSaveFolder is told: the maker and the game's folder under it.
static const char kMakerName[] = "Quelm";
static const char kTitleFolderName[] = "ぴこぺこらんど！";

// The one apply of the run. The thread writes its result and position; the dialog reads the
// result only after WM_APPLY_DONE, once the thread has ended.
struct ApplyWork {
    HWND dialog;
    HANDLE thread;
    int written;
    PayloadFault fault;
    WPARAM position;
    volatile LONG stopAsked;  // set by the dialog's thread, read by the work's
};
static ApplyWork applyWork;

static int showProgress(void* context, ULONGLONG done, ULONGLONG total)
{
    ApplyWork* work = (ApplyWork*)context;
    WPARAM position = total ? (WPARAM)(done * kApplyProgressRange / total) : kApplyProgressRange;
    if (position != work->position) {
        work->position = position;
        // A position that cannot be posted is skipped: the next one moves the bar past it.
        PostMessageA(work->dialog, WM_APPLY_PROGRESS, position, 0);
    }
    return !work->stopAsked;
}

// The end must reach the dialog, or it would wait for ever with its buttons disabled. A post
// fails only while the dialog's queue is full, which the few hundred positions cannot fill:
// it is tried again for a while all the same.
static void tellDone(HWND dialog)
{
    for (int tries = 0; tries < 100 && !PostMessageA(dialog, WM_APPLY_DONE, 0, 0); ++tries)
        Sleep(10);
}

static DWORD WINAPI applyThread(LPVOID parameter)
{
    ApplyWork* work = (ApplyWork*)parameter;
    PayloadProgress progress = {showProgress, work};
    work->written = writePayloadFiles(installFolder, releasedPayload, &progress, &work->fault);
    if (work->written) {
        resetSaveData();
        if (prepareSaveFolder(kMakerName, kTitleFolderName))
            writeInstallIni();
    }
    tellDone(work->dialog);
    return 0;
}

void startApplyWork(HWND dialog)
{
    applyWork.dialog = dialog;
    applyWork.position = 0;
    applyWork.stopAsked = 0;
    applyWork.written = 0;
    applyWork.fault.failure = CannotWrite;
    applyWork.fault.entry = -1;
    applyWork.thread = CreateThread(NULL, 0, applyThread, &applyWork, 0, NULL);
    if (applyWork.thread == NULL)
        applyThread(&applyWork);
}

void stopApplyWork(void)
{
    applyWork.stopAsked = 1;
    PayloadFault fault;
    finishApplyWork(&fault);
}

int finishApplyWork(PayloadFault* fault)
{
    if (applyWork.thread != NULL) {
        WaitForSingleObject(applyWork.thread, INFINITE);
        CloseHandle(applyWork.thread);
        applyWork.thread = NULL;
    }
    *fault = applyWork.fault;
    return applyWork.written;
}
