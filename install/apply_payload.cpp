#include "apply_payload.h"

#include "file_replace.h"
#include "path_join.h"
#include "payload_stream.h"
#include "texts.h"

#define WRITE_ERROR_TEXT "ファイルが書き込めません。[%s]"
#define WRITE_ERROR_CAPTION "エラー"
#define NOT_RELEASED_TEXT                                                                   \
    "更新データが壊れているか、改変されています。[%s]\n"                                      \
    "更新データをもう一度入手してから、再度実行して下さい。"
#define CANNOT_CHECK_TEXT                                                                   \
    "このパソコンでは更新データを確認できないため、更新を中止しました。"                        \
    "Windowsを更新してから、再度実行して下さい。"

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

// The payload's size as the walk will find it, for the progress's total; 0 when it has none.
static DWORD sizeOfPayload(const char* installFolder, int entry)
{
    char targetPath[MAX_PATH];
    if (!joinPath(targetPath, sizeof targetPath, installFolder, payloadTargetNames[entry]))
        return 0;
    PayloadStream* stream =
        openPayloadFor(payloadSourceNames[entry], UPDATE_ARCHIVE_NAME, targetPath);
    DWORD size = payloadSize(stream);
    closePayload(stream);
    return size;
}

// The progress of every entry, ready for the walk; the progress hooks are null without a sink.
static void startProgress(const char* installFolder, const PayloadProgress* sink,
                          WalkProgress* walk, EntryProgress* entries, ReplaceProgress* hooks)
{
    int reporting = sink && sink->written;
    walk->sink = sink;
    walk->total = 0;
    walk->done = 0;
    for (int i = 0; payloadSourceNames[i] != NULL; ++i) {
        entries[i].walk = walk;
        entries[i].best = 0;
        hooks[i].written = reporting ? entryWritten : NULL;
        hooks[i].context = &entries[i];
        if (reporting)
            walk->total += sizeOfPayload(installFolder, i);
    }
    if (reporting)
        sink->written(sink->context, 0, walk->total);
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

static ReplaceSource sourceOf(const PayloadStream* stream, const PayloadDigest* digest)
{
    ReplaceSource source = {stream->file, stream->dataOffset, stream->size,
                            digest ? digest->bytes : NULL};
    return source;
}

// One entry without digests: prepared and finished with one open payload.
static ReplaceResult writeEntry(const char* targetPath, int entry, const ReplaceProgress* hook)
{
    PayloadStream* stream =
        openPayloadFor(payloadSourceNames[entry], UPDATE_ARCHIVE_NAME, targetPath);
    if (!stream)
        return ReplaceSourceFailed;
    ReplaceSource source = sourceOf(stream, NULL);
    Replacement replacement;
    ReplaceResult result = prepareReplacement(&replacement, targetPath, &source, hook);
    if (result == Replaced)
        result = finishReplacement(&replacement, &source, hook);
    closePayload(stream);
    return result;
}

static int writeOneByOne(const char* installFolder, const ReplaceProgress* hooks,
                         PayloadOutcome* outcome)
{
    for (int i = 0; payloadSourceNames[i] != NULL; ++i) {
        char targetPath[MAX_PATH];
        if (!joinPath(targetPath, sizeof targetPath, installFolder, payloadTargetNames[i]) ||
            writeEntry(targetPath, i, &hooks[i]) != Replaced)
            return fail(outcome, PayloadNotWritten, i);
    }
    return 1;
}

static void abandonAll(Replacement* replacements, int from, int to)
{
    for (int i = from; i < to; ++i)
        abandonReplacement(&replacements[i]);
}

// With digests: every payload copied beside its target and checked first, then every target
// replaced. A payload that cannot be opened counts as one that is not the released one.
static int writeChecked(const char* installFolder, const PayloadDigest* released,
                        const ReplaceProgress* hooks, PayloadOutcome* outcome)
{
    Replacement replacements[kPayloadEntryCount];
    char targetPaths[kPayloadEntryCount][MAX_PATH];
    int count = 0;
    for (; payloadSourceNames[count] != NULL; ++count) {
        char* targetPath = targetPaths[count];
        if (!joinPath(targetPath, MAX_PATH, installFolder, payloadTargetNames[count])) {
            abandonAll(replacements, 0, count);
            return fail(outcome, PayloadNotWritten, count);
        }
        PayloadStream* stream =
            openPayloadFor(payloadSourceNames[count], UPDATE_ARCHIVE_NAME, targetPath);
        ReplaceResult result = ReplaceSourceFailed;
        if (stream) {
            ReplaceSource source = sourceOf(stream, &released[count]);
            result = prepareReplacement(&replacements[count], targetPath, &source,
                                        &hooks[count]);
            closePayload(stream);
        }
        if (result != Replaced) {
            abandonAll(replacements, 0, count);
            return fail(outcome, failureOf(result, released), count);
        }
    }
    for (int i = 0; i < count; ++i) {
        // The payload is opened again only for the in-place rung, which reads and checks it
        // anew; a move needs nothing but the staging file.
        PayloadStream* stream =
            openPayloadFor(payloadSourceNames[i], UPDATE_ARCHIVE_NAME, targetPaths[i]);
        ReplaceSource source = {};
        if (stream)
            source = sourceOf(stream, &released[i]);
        ReplaceResult result =
            finishReplacement(&replacements[i], stream ? &source : NULL, &hooks[i]);
        closePayload(stream);
        if (result != Replaced) {
            abandonAll(replacements, i + 1, count);
            return fail(outcome, failureOf(result, released), i);
        }
    }
    return 1;
}

int writePayloadFiles(const char* installFolder, const PayloadDigest* released,
                      const PayloadProgress* progress, PayloadOutcome* outcome)
{
    WalkProgress walk;
    EntryProgress entries[kPayloadEntryCount];
    ReplaceProgress hooks[kPayloadEntryCount];
    startProgress(installFolder, progress, &walk, entries, hooks);
    outcome->failure = PayloadWritten;
    outcome->entry = -1;
    return released ? writeChecked(installFolder, released, hooks, outcome)
                    : writeOneByOne(installFolder, hooks, outcome);
}

void reportPayloadFailure(HWND owner, const PayloadOutcome* outcome)
{
    if (outcome->failure == PayloadWritten || outcome->entry < 0)
        return;
    const char* name = payloadSourceNames[outcome->entry];
    char text[MAX_PATH * 2];
    switch (outcome->failure) {
    case PayloadNotWritten:
        wsprintfA(text, WRITE_ERROR_TEXT, name);
        MessageBoxA(owner, text, WRITE_ERROR_CAPTION, MB_OK);
        break;
    case PayloadNotReleased:
        wsprintfA(text, NOT_RELEASED_TEXT, name);
        MessageBoxA(owner, text, UPDATER_CAPTION, MB_OK);
        break;
    case PayloadCannotCheck:
        MessageBoxA(owner, CANNOT_CHECK_TEXT, UPDATER_CAPTION, MB_OK);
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
