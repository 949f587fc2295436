#include "payload_report.h"

#include "player_texts.h"
#include "shown_text.h"

void reportPayloadFailure(HWND owner, const PayloadOutcome* outcome)
{
    if (outcome->failure == PayloadWritten || outcome->entry < 0)
        return;
    const char* name = payloadSourceNames[outcome->entry];
    char text[MAX_PATH * 2];
    switch (outcome->failure) {
    case PayloadNotWritten:
        wsprintfA(text, kWriteErrorFormat, name);
        showMessage(owner, text, kWriteErrorCaption, MB_OK);
        break;
    case PayloadNotReleased:
        wsprintfA(text, kNotReleasedFormat, name);
        showMessage(owner, text, kUpdaterCaption, MB_OK);
        break;
    case PayloadCannotCheck:
        showMessage(owner, kCannotCheckMessage, kUpdaterCaption, MB_OK);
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
