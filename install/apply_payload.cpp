#include "apply_payload.h"

#include "file_replace.h"
#include "path_join.h"
#include "payload_stream.h"

// The walk: every entry's target, its payload (opened once for the whole walk, so that the
// progress knows every size before the first byte is copied) and its replacement; the
// progress is the sum of each replacement's furthest byte.
struct Entry {
    char targetPath[MAX_PATH];
    int pathFits;           // the target's path fits in MAX_PATH
    PayloadStream* stream;  // null when the payload cannot be had
    Replacement replacement;
};

struct Walk {
    Entry entries[kPayloadEntryCount];
    int count;
    const PayloadProgress* sink;
    ULONGLONG total;
    ULONGLONG done;  // the most reported so far
    int stopped;     // the sink asked to stop
};

static int reportWalk(Walk* walk)
{
    if (!walk->sink || !walk->sink->written || walk->stopped)
        return !walk->stopped;
    ULONGLONG done = 0;
    for (int i = 0; i < walk->count; ++i)
        done += walk->entries[i].replacement.furthest;
    if (done > walk->total)
        done = walk->total;
    if (done > walk->done)
        walk->done = done;
    walk->stopped = !walk->sink->written(walk->sink->context, walk->done, walk->total);
    return !walk->stopped;
}

static int entryAdvanced(void* context, const Replacement*)
{
    return reportWalk((Walk*)context);
}

static void openEntries(Walk* walk, const char* installFolder, const PayloadProgress* sink)
{
    walk->sink = sink;
    walk->total = 0;
    walk->done = 0;
    walk->stopped = 0;
    walk->count = 0;
    for (; payloadSourceNames[walk->count] != NULL; ++walk->count) {
        Entry* entry = &walk->entries[walk->count];
        entry->pathFits = joinPath(entry->targetPath, MAX_PATH, installFolder,
                                   payloadTargetNames[walk->count]);
        entry->stream = entry->pathFits ? openPayloadFor(payloadSourceNames[walk->count],
                                                         UPDATE_ARCHIVE_NAME, entry->targetPath)
                                        : NULL;
        entry->replacement.furthest = 0;
        walk->total += payloadSize(entry->stream);
    }
    reportWalk(walk);
}

static void closeEntries(Walk* walk)
{
    for (int i = 0; i < walk->count; ++i)
        closePayload(walk->entries[i].stream);
}

static int fail(PayloadOutcome* outcome, int failure, int entry)
{
    outcome->failure = failure;
    outcome->entry = entry;
    return 0;
}

// What a replacement's result means for the update, when it is not Replaced. Without
// digests, a payload that cannot be had whole is a file that cannot be written.
static int failureOf(ReplaceResult result, const PayloadDigest* released)
{
    if (result == ReplaceStopped)
        return PayloadStopped;
    if (!released || result == ReplaceFailed)
        return PayloadNotWritten;
    return result == ReplaceCannotCheck ? PayloadCannotCheck : PayloadNotReleased;
}

static ReplaceResult prepareEntry(Walk* walk, int i, const PayloadDigest* released)
{
    Entry* entry = &walk->entries[i];
    if (!entry->pathFits)
        return ReplaceFailed;
    if (!entry->stream)
        return ReplaceSourceFailed;
    ReplaceSource source = {entry->stream->file, entry->stream->dataOffset, entry->stream->size,
                            released ? released[i].bytes : NULL, NULL};
    ReplaceProgress progress = {entryAdvanced, walk};
    return prepareReplacement(&entry->replacement, entry->targetPath, &source, &progress);
}

static void endEntries(Walk* walk, int count)
{
    for (int i = 0; i < count; ++i)
        endReplacement(&walk->entries[i].replacement);
}

// Puts back, last first, the targets of the entries before `count` that were replaced.
static void revertEntries(Walk* walk, int count)
{
    for (int i = count - 1; i >= 0; --i)
        revertReplacement(&walk->entries[i].replacement);
}

static int writeAll(Walk* walk, const PayloadDigest* released, PayloadOutcome* outcome)
{
    for (int i = 0; i < walk->count; ++i) {
        ReplaceResult result = prepareEntry(walk, i, released);
        if (result != Replaced) {
            // A target whose path does not fit was never prepared: nothing of it to end.
            endEntries(walk, walk->entries[i].pathFits && walk->entries[i].stream ? i + 1 : i);
            return fail(outcome, failureOf(result, released), i);
        }
    }
    // The last moment to stop with every game file old.
    if (!reportWalk(walk)) {
        endEntries(walk, walk->count);
        return fail(outcome, PayloadStopped, -1);
    }
    for (int i = 0; i < walk->count; ++i) {
        ReplaceResult result = commitReplacement(&walk->entries[i].replacement);
        if (result != Replaced) {
            revertEntries(walk, i);
            endEntries(walk, walk->count);
            return fail(outcome, failureOf(result, released), i);
        }
    }
    endEntries(walk, walk->count);
    return 1;
}

int writePayloadFiles(const char* installFolder, const PayloadDigest* released,
                      const PayloadProgress* progress, PayloadOutcome* outcome)
{
    Walk walk;
    openEntries(&walk, installFolder, progress);
    outcome->failure = PayloadWritten;
    outcome->entry = -1;
    int written = writeAll(&walk, released, outcome);
    closeEntries(&walk);
    return written;
}
