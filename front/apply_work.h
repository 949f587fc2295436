// The apply sequence's work, done on a thread of its own so that the dialog keeps answering
// and repainting while payloads of gigabytes are written: the payload files, then, when every
// one was written, the save-data steps. The work writes how far it has got and how it ended
// into one record (ApplyRecord, apply_payload.h); the dialog reads it on a timer.
#ifndef FRONT_APPLY_WORK_H
#define FRONT_APPLY_WORK_H

#include "apply_payload.h"
#include "platform.h"

// Starts the work: writePayloadFiles with the released payload's digests, then, when it wrote
// every file, resetSaveData, prepareSaveFolder and, when that found its folder,
// writeInstallIni; then the record is finished with the outcome. Where no thread can be made,
// the work runs at once on the caller's thread (the dialog then does not answer until it
// ends, but the update is not refused for it).
void startApplyWork(void);

// The record as it is now: for the bar while the work runs, and its outcome once finished.
ApplyProgress readApplyWork(void);

// The session is ending while the work runs: asks it to stop while every game file is still
// old (once the files are being replaced, that goes on to its end, all of them new or all old
// again, which takes a moment), and returns once the thread has ended. The record is then
// finished, with the outcome of what was done.
void stopApplyWork(void);

// Once the record is finished (or after stopApplyWork): waits for the thread to end and
// releases it and the record. The outcome: 1 when every payload file was written; 0 with
// *fault saying why not.
int finishApplyWork(PayloadFault* fault);

#endif
