#include "apply_payload.h"

#include "delta_member.h"
#include "path_join.h"
#include "payload_stream.h"
#include "sha256.h"

// The walk: every entry's target and its replacement, made from its payload (opened once for
// the whole walk, so that the progress knows every size before the first byte is copied); the
// progress is the sum of what each replacement has copied.
struct Entry {
    char targetPath[MAX_PATH];
    int pathFits;                 // the target's path fits in MAX_PATH
    DWORD size;                   // the payload's size; 0 when it cannot be had
    int payloadFound;             // a payload was opened
    int isDelta;                  // the payload is a delta member
    int badDelta;                 // a delta member that is not one this updater can apply
    BYTE newDigest[kDigestSize];  // a delta's new contents, where no released digest is given
    Replacement* replacement;
};

struct Walk {
    Entry entries[kPayloadEntryCount];
    int count;
    ApplyRecord* record;
    ULONGLONG total;
};

// Puts the bytes copied so far into the record; 0 when a stop was asked there.
static int reportWalk(Walk* walk)
{
    if (!walk->record)
        return 1;
    ULONGLONG done = 0;
    for (int i = 0; i < walk->count; ++i)
        if (walk->entries[i].replacement)
            done += replacementCopied(walk->entries[i].replacement);
    if (done > walk->total)
        done = walk->total;
    ApplyRecord* record = walk->record;
    EnterCriticalSection(&record->lock);
    record->progress.total = walk->total;
    if (done > record->progress.done)
        record->progress.done = done;
    int goOn = !record->stopAsked;
    LeaveCriticalSection(&record->lock);
    return goOn;
}

static int entryCopied(void* context, DWORD)
{
    return reportWalk((Walk*)context);
}

// Where the archive has no member of the payload's own name, its delta member: the archive
// opened for the replacement to take over, with the delta's extent and digests. A member that
// is there but not ours (or of another layout) is a payload, and a bad one.
static void openDelta(Walk* walk, int i, const PayloadDigest* released)
{
    Entry* entry = &walk->entries[i];
    HANDLE archive = CreateFileA(UPDATE_ARCHIVE_NAME, GENERIC_READ, FILE_SHARE_READ, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (archive == NULL || archive == INVALID_HANDLE_VALUE)
        return;
    DeltaMemberHeader header;
    DeltaExtent vcdiff;
    DeltaMemberCheck check = findDeltaMember(archive, payloadSourceNames[i], &header, &vcdiff);
    if (check != DeltaMemberOk) {
        CloseHandle(archive);
        entry->payloadFound = entry->badDelta =
            check != DeltaMemberAbsent && check != DeltaMemberReadFailed;
        return;
    }
    entry->payloadFound = 1;
    entry->isDelta = 1;
    entry->size = header.newSize;
    for (int b = 0; b < kDigestSize; ++b)
        entry->newDigest[b] = header.newSha256[b];
    // A delta made for other new contents than the released ones can never make them.
    if (released && !sha256Equal(released[i].bytes, header.newSha256)) {
        CloseHandle(archive);
        entry->badDelta = 1;
        return;
    }
    ReplaceDelta delta;
    delta.size = vcdiff.size;
    delta.oldSize = header.oldSize;
    for (int b = 0; b < kDigestSize; ++b)
        delta.oldDigest[b] = header.oldSha256[b];
    ReplaceSource source = {archive, vcdiff.offset, header.newSize, entry->newDigest, NULL, &delta};
    ReplaceProgress progress = {entryCopied, walk};
    ReplaceFailure failed;
    entry->replacement = newReplacement(entry->targetPath, &source, &progress, &failed);
    walk->total += entry->size;
}

// Opens every payload and makes its replacement, which takes the payload's file over.
static void openEntries(Walk* walk, const char* installFolder, const PayloadDigest* released)
{
    for (walk->count = 0; payloadSourceNames[walk->count] != NULL; ++walk->count) {
        int i = walk->count;
        Entry* entry = &walk->entries[i];
        entry->replacement = NULL;
        entry->size = 0;
        entry->isDelta = 0;
        entry->badDelta = 0;
        entry->pathFits =
            joinPath(entry->targetPath, MAX_PATH, installFolder, payloadTargetNames[i]);
        PayloadStream* stream =
            entry->pathFits
                ? openPayload(payloadSourceNames[i], UPDATE_ARCHIVE_NAME, entry->targetPath)
                : NULL;
        entry->payloadFound = stream != NULL;
        if (!stream) {
            if (entry->pathFits)
                openDelta(walk, i, released);
            continue;
        }
        entry->size = stream->size;
        ReplaceSource source = {stream->file, stream->dataOffset,
                                stream->size, released ? released[i].bytes : NULL,
                                NULL,         NULL};
        stream->file = NULL;
        closePayload(stream);
        ReplaceProgress progress = {entryCopied, walk};
        ReplaceFailure failed;
        entry->replacement = newReplacement(entry->targetPath, &source, &progress, &failed);
        walk->total += entry->size;
    }
    reportWalk(walk);
}

static void endEntries(Walk* walk, int completed)
{
    for (int i = 0; i < walk->count; ++i)
        endReplacement(walk->entries[i].replacement, completed);
}

static int fail(PayloadFault* fault, ReplaceFailure failure, int entry)
{
    fault->failure = failure;
    fault->entry = entry;
    return 0;
}

// A payload that cannot be had whole: without digests, a file that cannot be written; with
// them, not the released one.
static ReplaceFailure failureOf(ReplaceFailure failure, const PayloadDigest* released)
{
    if (failure == SourceUnreadable)
        return released ? NotReleased : CannotWrite;
    return failure;
}

// The room the entries from `first` on need beside their targets: they all come after the one
// that found none.
static ULONGLONG roomShortFrom(const Walk* walk, int first)
{
    ULONGLONG room = replacementRoomShort(walk->entries[first].replacement);
    for (int i = first + 1; i < walk->count; ++i)
        room += walk->entries[i].size;
    return room;
}

// Every game file a delta applies to is checked first: a game of other files is refused before
// any payload is made ready (the bytes of one of the old file's size are checked while it is
// made ready, before any game file changes).
static int checkDeltaEntries(Walk* walk, PayloadFault* fault)
{
    for (int i = 0; i < walk->count; ++i) {
        Entry* entry = &walk->entries[i];
        if (entry->badDelta)
            return fail(fault, NotReleased, i);
        ReplaceFailure failed = CannotWrite;
        if (entry->isDelta && entry->replacement && !checkReplacement(entry->replacement, &failed))
            return fail(fault, failed, i);
    }
    return 1;
}

static int prepareEntries(Walk* walk, const PayloadDigest* released, PayloadFault* fault)
{
    if (!checkDeltaEntries(walk, fault))
        return 0;
    for (int i = 0; i < walk->count; ++i) {
        Entry* entry = &walk->entries[i];
        if (!entry->pathFits)
            return fail(fault, CannotWrite, i);
        if (!entry->payloadFound)
            return fail(fault, failureOf(SourceUnreadable, released), i);
        ReplaceFailure failed = CannotWrite;
        if (!entry->replacement || !prepareReplacement(entry->replacement, &failed)) {
            if (failed == NoRoom) {
                fault->roomShort = roomShortFrom(walk, i);
                const char* folder = replacementRoomFolder(entry->replacement);
                int at = 0;
                for (; folder[at] && at < MAX_PATH - 1; ++at)
                    fault->roomFolder[at] = folder[at];
                fault->roomFolder[at] = 0;
            }
            return fail(fault, failureOf(failed, released), i);
        }
    }
    return 1;
}

// Puts back, last first, the targets of the entries before `count`. 1 when every one is back.
static int revertEntries(Walk* walk, int count, PayloadFault* fault)
{
    int allBack = 1;
    for (int i = count - 1; i >= 0; --i)
        if (!revertReplacement(walk->entries[i].replacement)) {
            allBack = 0;
            fail(fault, NotPutBack, i);
        }
    return allBack;
}

static int writeAll(Walk* walk, const PayloadDigest* released, PayloadFault* fault)
{
    if (!prepareEntries(walk, released, fault))
        return 0;
    // The last moment to stop with every game file old.
    if (!reportWalk(walk))
        return fail(fault, Stopped, -1);
    for (int i = 0; i < walk->count; ++i) {
        ReplaceFailure failed;
        if (!commitReplacement(walk->entries[i].replacement, &failed)) {
            fail(fault, failureOf(failed, released), i);
            revertEntries(walk, i, fault);
            return 0;
        }
    }
    return 1;
}

int writePayloadFiles(const char* installFolder, const PayloadDigest* released, ApplyRecord* record,
                      PayloadFault* fault)
{
    Walk walk;
    walk.record = record;
    walk.total = 0;
    fault->failure = CannotWrite;
    fault->entry = -1;
    fault->roomShort = 0;
    fault->roomFolder[0] = 0;
    openEntries(&walk, installFolder, released);
    int written = writeAll(&walk, released, fault);
    endEntries(&walk, written);
    return written;
}

// --- The record --------------------------------------------------------------------------------

void openApplyRecord(ApplyRecord* record)
{
    InitializeCriticalSection(&record->lock);
    record->progress.done = 0;
    record->progress.total = 0;
    record->progress.finished = 0;
    record->progress.written = 0;
    record->progress.fault.failure = CannotWrite;
    record->progress.fault.entry = -1;
    record->progress.fault.roomShort = 0;
    record->progress.fault.roomFolder[0] = 0;
    record->stopAsked = 0;
}

void closeApplyRecord(ApplyRecord* record)
{
    DeleteCriticalSection(&record->lock);
}

ApplyProgress readApplyRecord(ApplyRecord* record)
{
    EnterCriticalSection(&record->lock);
    ApplyProgress now = record->progress;
    LeaveCriticalSection(&record->lock);
    return now;
}

void askApplyStop(ApplyRecord* record)
{
    EnterCriticalSection(&record->lock);
    record->stopAsked = 1;
    LeaveCriticalSection(&record->lock);
}

void finishApplyRecord(ApplyRecord* record, int written, const PayloadFault* fault)
{
    EnterCriticalSection(&record->lock);
    record->progress.written = written;
    record->progress.fault = *fault;
    record->progress.finished = 1;
    LeaveCriticalSection(&record->lock);
}
