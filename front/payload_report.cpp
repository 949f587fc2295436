#include "payload_report.h"

#include "player_texts.h"
#include "shown_text.h"

// The drive the install folder is on, as the player knows it ("C:"); the folder itself where
// it has no drive letter (a network share).
static void driveOf(const char* folder, char* drive)
{
    int length = 0;
    if (folder[0] && folder[1] == ':')
        length = 2;
    else
        while (folder[length] && length < MAX_PATH - 1)
            ++length;
    for (int i = 0; i < length; ++i)
        drive[i] = folder[i];
    drive[length] = 0;
}

void reportPayloadFailure(HWND owner, const PayloadFault* fault, const char* installFolder)
{
    const char* name = fault->entry >= 0 ? payloadSourceNames[fault->entry] : "";
    char text[MAX_PATH * 2 + 256];
    switch (fault->failure) {
    case CannotWrite:
    case SourceUnreadable:
        wsprintfA(text, kWriteErrorFormat, name);
        showMessage(owner, text, kWriteErrorCaption, MB_OK);
        break;
    case NotReleased:
        wsprintfA(text, kNotReleasedFormat, name);
        showMessage(owner, text, kUpdaterCaption, MB_OK);
        break;
    case NotTheOldFile:
        wsprintfA(text, kNotTheOldFileFormat, name);
        showMessage(owner, text, kUpdaterCaption, MB_OK);
        break;
    case CannotCheck:
        showMessage(owner, kCannotCheckMessage, kUpdaterCaption, MB_OK);
        break;
    case NoRoom: {
        char drive[MAX_PATH];
        driveOf(fault->roomFolder[0] ? fault->roomFolder : installFolder, drive);
        ULONGLONG megabytes = (fault->roomShort + 1024 * 1024 - 1) / (1024 * 1024);
        wsprintfA(text, kNoRoomFormat, drive, (unsigned long)(megabytes ? megabytes : 1));
        showMessage(owner, text, kUpdaterCaption, MB_OK);
        break;
    }
    case NotPutBack:
        showMessage(owner, kNotPutBackMessage, kUpdaterCaption, MB_OK);
        break;
    case Stopped:
        break;
    }
}

int failureMayBeTheGame(const PayloadFault* fault)
{
    return fault->failure == CannotWrite || fault->failure == SourceUnreadable;
}
