#include "payload_report.h"

#include "shown_text.h"
#include "texts.h"

#define WRITE_ERROR_TEXT "ファイルが書き込めません。[%s]"
#define WRITE_ERROR_CAPTION "エラー"
#define NOT_RELEASED_TEXT                                                                   \
    "更新データが壊れているか、改変されています。[%s]\n"                                      \
    "更新データをもう一度入手してから、再度実行して下さい。"
#define CANNOT_CHECK_TEXT                                                                   \
    "このパソコンでは更新データを確認できないため、更新を中止しました。"                        \
    "Windowsを更新してから、再度実行して下さい。"
#define NO_ROOM_TEXT                                                                        \
    "ディスクの空き容量が足りないため、更新を中止しました。何も変更していません。\n"            \
    "%s ドライブの空き容量を、あと %lu MB 以上増やしてから、再度実行して下さい。"
#define NOT_PUT_BACK_TEXT                                                                   \
    "更新の途中でゲームのファイルが使用されたため、更新を完了できませんでした。\n"              \
    "ゲームを終了してから、もう一度アップデートを実行して下さい。"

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
        wsprintfA(text, WRITE_ERROR_TEXT, name);
        showMessage(owner, text, WRITE_ERROR_CAPTION, MB_OK);
        break;
    case NotReleased:
        wsprintfA(text, NOT_RELEASED_TEXT, name);
        showMessage(owner, text, UPDATER_CAPTION, MB_OK);
        break;
    case CannotCheck:
        showMessage(owner, CANNOT_CHECK_TEXT, UPDATER_CAPTION, MB_OK);
        break;
    case NoRoom: {
        char drive[MAX_PATH];
        driveOf(installFolder, drive);
        ULONGLONG megabytes = (fault->roomShort + 1024 * 1024 - 1) / (1024 * 1024);
        wsprintfA(text, NO_ROOM_TEXT, drive,
                  (unsigned long)(megabytes ? megabytes : 1));
        showMessage(owner, text, UPDATER_CAPTION, MB_OK);
        break;
    }
    case NotPutBack:
        showMessage(owner, NOT_PUT_BACK_TEXT, UPDATER_CAPTION, MB_OK);
        break;
    case Stopped:
        break;
    }
}

int failureMayBeTheGame(const PayloadFault* fault)
{
    return fault->failure == CannotWrite || fault->failure == SourceUnreadable;
}

int applyPayloadFiles(HWND owner, const char* installFolder)
{
    PayloadFault fault;
    if (writePayloadFiles(installFolder, NULL, NULL, &fault))
        return 1;
    reportPayloadFailure(owner, &fault, installFolder);
    return 0;
}
