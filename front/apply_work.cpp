#include "apply_work.h"

#include "released_payload.h"
#include "save_data.h"
#include "state.h"

// What prepareSaveFolder is told: the maker and the game's folder under it.
static const char kMakerName[] = "Quelm";
static const char kTitleFolderName[] = "ぴこぺこらんど！";

// The one apply of the run: its thread and the record it writes.
static HANDLE applyThread;
static ApplyRecord applyRecord;

static DWORD WINAPI applyWork(LPVOID)
{
    PayloadFault fault;
    int written = writePayloadFiles(installFolder, releasedPayload, &applyRecord, &fault);
    if (written) {
        resetSaveData();
        if (prepareSaveFolder(kMakerName, kTitleFolderName))
            writeInstallIni();
    }
    finishApplyRecord(&applyRecord, written, &fault);
    return 0;
}

void startApplyWork(void)
{
    openApplyRecord(&applyRecord);
    applyThread = CreateThread(NULL, 0, applyWork, NULL, 0, NULL);
    if (applyThread == NULL)
        applyWork(NULL);
}

ApplyProgress readApplyWork(void)
{
    return readApplyRecord(&applyRecord);
}

static void awaitApplyThread(void)
{
    if (applyThread != NULL) {
        WaitForSingleObject(applyThread, INFINITE);
        CloseHandle(applyThread);
        applyThread = NULL;
    }
}

void stopApplyWork(void)
{
    askApplyStop(&applyRecord);
    awaitApplyThread();
}

int finishApplyWork(PayloadFault* fault)
{
    awaitApplyThread();
    ApplyProgress outcome = readApplyRecord(&applyRecord);
    closeApplyRecord(&applyRecord);
    *fault = outcome.fault;
    return outcome.written;
}
