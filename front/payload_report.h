// What the player is told when the payload files could not be written: the front owns every
// text the updater shows; install/ only says what happened.
#ifndef FRONT_PAYLOAD_REPORT_H
#define FRONT_PAYLOAD_REPORT_H

#include "apply_payload.h"
#include "platform.h"

// Tells the player why writing the payload files failed, in one message box owned by `owner`
// (MB_OK, no icon): for PayloadNotWritten, "ファイルが書き込めません。[sourceName]" with the
// caption "エラー"; for PayloadNotReleased, that the update data is damaged or altered, naming
// the file, and to obtain it again; for PayloadCannotCheck, that this system cannot check the
// update data. The last two carry the updater's caption. Nothing for PayloadWritten.
void reportPayloadFailure(HWND owner, const PayloadOutcome* outcome);

// writePayloadFiles without digests or progress, followed by reportPayloadFailure. Returns 1
// when every entry was written; 0 after the report.
int applyPayloadFiles(HWND owner, const char* installFolder);

#endif
