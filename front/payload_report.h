// What the player is told when the payload files could not be written: the front owns every
// text the updater shows; install/ only says what happened.
#ifndef FRONT_PAYLOAD_REPORT_H
#define FRONT_PAYLOAD_REPORT_H

#include "apply_payload.h"
#include "platform.h"

// Tells the player why writing the payload files failed, in one message box owned by `owner`
// (MB_OK, no icon): for CannotWrite, "ファイルが書き込めません。[sourceName]" with the caption
// "エラー"; for NotReleased, that the update data is damaged or altered, naming the file, and
// to obtain it again; for CannotCheck, that this system cannot check the update data; for
// NoRoom, that the drive of `installFolder` needs so many more megabytes free, nothing having
// changed; for NotTheOldFile, that the installed file (named) is not 1.00's, nothing having
// changed, and to reinstall 1.00 or use the update of whole files; for NotPutBack, that the update
// did not finish and is to be run again once the game is closed. All but the first carry the
// updater's caption. Nothing for Stopped.
void reportPayloadFailure(HWND owner, const PayloadFault* fault, const char* installFolder);

// Whether the apply-failure message follows the report: after a file that could not be
// written, whose cause may be the running game.
int failureMayBeTheGame(const PayloadFault* fault);

#endif
