#include "apply_payload.h"

#include "file_replace.h"
#include "path_join.h"
#include "payload_stream.h"

// The progress of the whole walk: the bytes written so far of all the payloads, each entry
// counting the most that any attempt at it has written, so that a rung that starts the copy
// again (in place after a failed staging copy, perhaps after later entries were copied)
// neither counts it twice nor moves the bar back.
struct WalkProgress {
    const PayloadProgress* sink;
    ULONGLONG total;
    ULONGLONG done;
};

struct EntryProgress {
    WalkProgress* walk;
    DWORD best;
};

static void entryWritten(void* context, DWORD bytes)
{
    EntryProgress* entry = (EntryProgress*)context;
    if (bytes <= entry->best)
        return;
    WalkProgress* walk = entry->walk;
    walk->done += bytes - entry->best;
    entry->best = bytes;
    walk->sink->written(walk->sink->context, walk->done < walk->total ? walk->done : walk->total,
                        walk->total);
}

// One entry of the walk: its target, its payload, opened once for the whole walk (so that the
// progress knows every size before the first byte is written), its replacement, and its share
// of the progress.
struct Entry {
    char targetPath[MAX_PATH];
    int pathFits;           // the target's path fits in MAX_PATH
    PayloadStream* stream;  // null when the payload cannot be had
    Replacement replacement;
    EntryProgress progress;
    ReplaceProgress hook;
};

static int openEntries(const char* installFolder, const PayloadProgress* sink, WalkProgress* walk,
                       Entry* entries)
{
    int reporting = sink && sink->written;
    walk->sink = sink;
    walk->total = 0;
    walk->done = 0;
    int count = 0;
    for (; payloadSourceNames[count] != NULL; ++count) {
        Entry* entry = &entries[count];
        entry->pathFits = joinPath(entry->targetPath, MAX_PATH, installFolder,
                                   payloadTargetNames[count]);
        entry->stream = entry->pathFits ? openPayloadFor(payloadSourceNames[count],
                                                         UPDATE_ARCHIVE_NAME, entry->targetPath)
                                        : NULL;
        entry->progress.walk = walk;
        entry->progress.best = 0;
        entry->hook.written = reporting ? entryWritten : NULL;
        entry->hook.context = &entry->progress;
        walk->total += payloadSize(entry->stream);
    }
    if (reporting)
        sink->written(sink->context, 0, walk->total);
    return count;
}

static void closeEntries(Entry* entries, int count)
{
    for (int i = 0; i < count; ++i)
        closePayload(entries[i].stream);
}

static int fail(PayloadOutcome* outcome, int failure, int entry)
{
    outcome->failure = failure;
    outcome->entry = entry;
    return 0;
}

// What a replacement's result means for the update, when it is not Replaced.
static int failureOf(ReplaceResult result, const PayloadDigest* released)
{
    if (!released || result == ReplaceFailed)
        return PayloadNotWritten;
    return result == ReplaceCannotCheck ? PayloadCannotCheck : PayloadNotReleased;
}

static ReplaceSource sourceOf(const Entry* entry, const PayloadDigest* digest)
{
    ReplaceSource source = {entry->stream->file, entry->stream->dataOffset,
                            entry->stream->size, digest ? digest->bytes : NULL};
    return source;
}

// Without digests: each entry prepared and finished before the next is begun.
static int writeOneByOne(Entry* entries, int count, PayloadOutcome* outcome)
{
    for (int i = 0; i < count; ++i) {
        Entry* entry = &entries[i];
        if (!entry->pathFits || !entry->stream)
            return fail(outcome, PayloadNotWritten, i);
        ReplaceSource source = sourceOf(entry, NULL);
        ReplaceResult result =
            prepareReplacement(&entry->replacement, entry->targetPath, &source, &entry->hook);
        if (result == Replaced)
            result = finishReplacement(&entry->replacement, &source, &entry->hook);
        if (result != Replaced)
            return fail(outcome, PayloadNotWritten, i);
    }
    return 1;
}

static void abandonAll(Entry* entries, int from, int to)
{
    for (int i = from; i < to; ++i)
        abandonReplacement(&entries[i].replacement);
}

// With digests: every payload copied beside its target and checked first, then every target
// replaced. A payload that cannot be had counts as one that is not the released one.
static int writeChecked(Entry* entries, int count, const PayloadDigest* released,
                        PayloadOutcome* outcome)
{
    for (int i = 0; i < count; ++i) {
        Entry* entry = &entries[i];
        ReplaceResult result = ReplaceFailed;
        if (entry->pathFits && !entry->stream) {
            result = ReplaceSourceFailed;
        } else if (entry->pathFits) {
            ReplaceSource source = sourceOf(entry, &released[i]);
            result =
                prepareReplacement(&entry->replacement, entry->targetPath, &source, &entry->hook);
        }
        if (result != Replaced) {
            abandonAll(entries, 0, i);
            return fail(outcome, failureOf(result, released), i);
        }
    }
    for (int i = 0; i < count; ++i) {
        // The payload is read again only for the in-place rung, which checks it anew; a move
        // needs nothing but the staging file.
        ReplaceSource source = sourceOf(&entries[i], &released[i]);
        ReplaceResult result =
            finishReplacement(&entries[i].replacement, &source, &entries[i].hook);
        if (result != Replaced) {
            abandonAll(entries, i + 1, count);
            return fail(outcome, failureOf(result, released), i);
        }
    }
    return 1;
}

int writePayloadFiles(const char* installFolder, const PayloadDigest* released,
                      const PayloadProgress* progress, PayloadOutcome* outcome)
{
    WalkProgress walk;
    Entry entries[kPayloadEntryCount];
    int count = openEntries(installFolder, progress, &walk, entries);
    outcome->failure = PayloadWritten;
    outcome->entry = -1;
    int written = released ? writeChecked(entries, count, released, outcome)
                           : writeOneByOne(entries, count, outcome);
    closeEntries(entries, count);
    return written;
}
