#include "front.h"
#include "install_record.h"
#include "player_texts.h"
#include "resource.h"
#include "shown_text.h"
#include "state.h"
#include "system_dlls.h"

// Marks a running updater; nobody waits on it.
static const char kMutexName[] = "QXUPDATE Ver1.31";

// Closes the mutex when there is one. It is not released first: closing the last handle
// frees the name.
static void closeMutex(HANDLE mutex)
{
    if (mutex != NULL) {
        CloseHandle(mutex);
    }
}

static int endNotInstalled(HANDLE mutex)
{
    showMessage(NULL, kNotInstalledMessage, kUpdaterCaption, MB_OK);
    closeMutex(mutex);
    return 0;
}

// The dialog has reported a completed update: the key is opened afresh, since it is not held
// while the dialog runs.
static void recordCompletedUpdate(void)
{
    HKEY key;
    if (!openInstallRecord(&key)) {
        showMessage(NULL, kRegistryErrorMessage, kUpdaterCaption, MB_OK);
        return;
    }
    recordThisUpdate(key);
    RegCloseKey(key);
}

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // First of all, before anything may load a DLL: none may come from the folder the updater
    // was started from. Without user32 there is no way to say why the run ends.
    if (!loadSystemDlls()) {
        return 0;
    }

    HANDLE mutex = CreateMutexA(NULL, TRUE, kMutexName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Our handle to the other updater's mutex: closing it leaves theirs alone.
        closeMutex(mutex);
        return 0;
    }
    // A mutex that cannot be created at all does not stop the run.

    HKEY key;
    if (!openInstallRecord(&key)) {
        return endNotInstalled(mutex);
    }
    if (!readInstallFolder(key)) {
        RegCloseKey(key);
        return endNotInstalled(mutex);
    }
    if (readInstalledVersion(key) && installedVersion >= kVersionOfThisUpdate) {
        if (showMessage(NULL, kReapplyQuestion, kUpdaterCaption, MB_OKCANCEL) == IDCANCEL) {
            RegCloseKey(key);
            closeMutex(mutex);
            return 0;
        }
    }
    RegCloseKey(key);

    // A Unicode dialog, so that the template's texts are shown as it holds them on every
    // system code page. -1 (the dialog could not be created) and 0 both leave nothing to
    // record.
    if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_UPDATE), NULL, UpdateDialogProc, 0) == 1) {
        recordCompletedUpdate();
    }
    closeMutex(mutex);
    return 0;
}
