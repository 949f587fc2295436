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

void reportPayloadFailure(HWND owner, const PayloadOutcome* outcome)
{
    if (outcome->failure == PayloadWritten || outcome->entry < 0)
        return;
    const char* name = payloadSourceNames[outcome->entry];
    char text[MAX_PATH * 2];
    switch (outcome->failure) {
    case PayloadNotWritten:
        wsprintfA(text, WRITE_ERROR_TEXT, name);
        showMessage(owner, text, WRITE_ERROR_CAPTION, MB_OK);
        break;
    case PayloadNotReleased:
        wsprintfA(text, NOT_RELEASED_TEXT, name);
        showMessage(owner, text, UPDATER_CAPTION, MB_OK);
        break;
    case PayloadCannotCheck:
        showMessage(owner, CANNOT_CHECK_TEXT, UPDATER_CAPTION, MB_OK);
        break;
    }
}

int applyPayloadFiles(HWND owner, const char* installFolder)
{
    PayloadOutcome outcome;
    if (writePayloadFiles(installFolder, NULL, NULL, &outcome))
        return 1;
    reportPayloadFailure(owner, &outcome);
    return 0;
}
