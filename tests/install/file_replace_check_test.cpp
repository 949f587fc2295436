// The replacement with a digest: the bytes put in place are the bytes hashed, on the staged
// rung and in place (from memory or from a temporary file), also when the source changes
// after the check or in the middle of the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "replacement.h"
#include "host_control.h"
#include "host_path.h"
#include "test_digest.h"
#include "test_files.h"

namespace {

// Larger than two pieces, so that the copy reads it in three.
const std::string kNew = patternBytes(2 * REPLACE_PIECE_SIZE + 12345, 7);
const std::string kOld = patternBytes(3000, 8);

// Changes bytes of the file behind the layer's back, as a program on another system that
// ignores share modes could: `count` bytes from `offset` become 'X'.
void tamper(const std::string& windowsPath, long offset, size_t count)
{
    FILE* file = std::fopen(hostPathOf(windowsPath).c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, offset, SEEK_SET);
    std::fwrite(std::string(count, 'X').data(), 1, count, file);
    std::fclose(file);
}

// A game file to replace and the payload it is replaced from, open for reading as the payload
// stream opens it.
struct Scene {
    Scene()
    {
        writeFile(target, kOld);
        writeFile(payload, kNew);
        makeFolder(temp);
        hostReset();
        hostSetTempFolder(temp);
    }
    ~Scene()
    {
        hostClearFaults();
        EXPECT_FALSE(fileExists(folder / "pkadv.ex~")) << "staging file left behind";
        EXPECT_FALSE(fileExists(folder / "pkadv.ex!")) << "kept name left behind";
        EXPECT_EQ(folderEntries(temp), 0u) << "temporary file left behind";
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
    // The payload, open for reading as the payload stream opens it; the replacement takes
    // the file over. `digest` must outlive the source.
    ReplaceSource source(const std::string& digest, DWORD size = (DWORD)kNew.size())
    {
        HANDLE file = CreateFileA(payload.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        return ReplaceSource{file, 0, size, (const BYTE*)digest.data(), NULL, NULL};
    }
    bool targetIs(const std::string& bytes) const { return fileContents(target) == bytes; }

    TempFolder folder;
    std::string target = folder / "pkadv.exe";
    std::string payload = folder / "payload.bin";
    std::string temp = folder / "Temp";
};

const int Replaced = 0;

// 0 when the step succeeded, otherwise its failure.
int prepared(Replacement* r)
{
    ReplaceFailure failed;
    return prepareReplacement(r, &failed) ? Replaced : failed;
}
int committed(Replacement* r)
{
    ReplaceFailure failed;
    return commitReplacement(r, &failed) ? Replaced : failed;
}

unsigned opensOf(const std::string& path)
{
    unsigned count = 0;
    for (const std::string& opened : hostTraceOf(HostCall::CreateFileA))
        count += opened == path;
    return count;
}

}  // namespace

TEST(FileReplaceCheck, StagedFileIsMovedOnlyWhenWhatWentIntoItHasTheDigest)
{
    using HC = HostCall;
    const std::string released = sha256Of(kNew);
    struct Case {
        const char* label;
        std::function<void(Scene&)> arrange;
        std::string digest;
        DWORD size;
        int result;
    } cases[] = {
        {"the released bytes", [](Scene&) {}, released, (DWORD)kNew.size(), Replaced},
        {"other bytes", [](Scene&) {}, sha256Of(kOld), (DWORD)kNew.size(), NotReleased},
        {"a source shorter than its extent", [](Scene&) {}, released, (DWORD)kNew.size() + 1,
         SourceUnreadable},
        {"the source changed after its first piece was copied",
         [](Scene& s) {
             hostOnCall(HC::ReadFile, 1, [&s] { tamper(s.payload, REPLACE_PIECE_SIZE + 10, 1); });
         },
         released, (DWORD)kNew.size(), NotReleased},
        {"no thread to hash beside the copy: hashed in series",
         [](Scene&) {
             hostInjectFault(HC::CreateThread, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
         },
         released, (DWORD)kNew.size(), Replaced},
    };
    // Hashed beside the copy, and in series as on one processor: the same results.
    for (const Case& c : cases) {
        for (DWORD processors : {2u, 1u}) {
            SCOPED_TRACE(std::string(c.label) + ", processors: " + std::to_string(processors));
            Scene scene;
            hostSetProcessorCount(processors);
            c.arrange(scene);
            ReplaceSource source = scene.source(c.digest, c.size);
            ReplaceFailure failed;
            Replacement* r = newReplacement(scene.target.c_str(), &source, NULL, &failed);
            int result = prepared(r);
            EXPECT_EQ(result, c.result);
            // Once to be written and held, once to be read back for the digest: never again.
            EXPECT_EQ(opensOf(scene.folder / "pkadv.ex~"), 2u);
            if (result == Replaced) {
                EXPECT_EQ(r->rung, (int)RungStaged);
                EXPECT_EQ(committed(r), Replaced);
                EXPECT_TRUE(scene.targetIs(kNew));
            } else {
                EXPECT_TRUE(scene.targetIs(kOld));
            }
            endReplacement(r, 1);
        }
    }
}

// With the staging file refused, the target is written in place at the commit, from the copy
// that was checked at the preparation: in memory, or, where no block of its size can be had,
// in a temporary file. The payload is read once, so a change made to it afterwards never
// reaches the target; a change during that one read is found before the target is opened.
TEST(FileReplaceCheck, InPlaceWritesOnlyBytesThatWereChecked)
{
    using HC = HostCall;
    const std::string released = sha256Of(kNew);
    struct Case {
        const char* label;
        bool inTemp;
        std::function<void(Scene&)> duringPreparation;
        int prepared;
    } cases[] = {
        {"kept in memory", false, [](Scene&) {}, Replaced},
        {"as large as contents kept in memory get: in memory", false,
         [](Scene&) { setKeptInMemoryLimit((DWORD)kNew.size()); }, Replaced},
        {"kept in a temporary file", true, [](Scene&) {}, Replaced},
        {"kept in a temporary file, the payload changed while copied: refused", true,
         [](Scene& s) {
             hostOnCall(HC::ReadFile, 1, [&s] { tamper(s.payload, REPLACE_PIECE_SIZE + 1, 1); });
         },
         NotReleased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        ReplaceSource source = scene.source(released);
        ReplaceFailure failed;
        Replacement* r = newReplacement(scene.target.c_str(), &source, NULL, &failed);
        // The probe is the first open; the staging file, the second, is refused.
        hostInjectFault(HC::CreateFileA, 1, FaultRepeat::Once, ERROR_ACCESS_DENIED);
        if (c.inTemp)
            hostInjectFault(HC::GlobalAlloc, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
        c.duringPreparation(scene);
        ASSERT_EQ(prepared(r), c.prepared);
        EXPECT_TRUE(scene.targetIs(kOld));
        if (c.prepared == Replaced) {
            EXPECT_EQ(r->rung, (int)RungInPlace);
            EXPECT_EQ(r->fresh.where, c.inTemp ? KeptInTemp : KeptInMemory);
            tamper(scene.payload, 100, 1);
            unsigned readsBefore = hostCallCount(HC::ReadFile);
            EXPECT_EQ(committed(r), Replaced);
            EXPECT_EQ(hostCallCount(HC::ReadFile) - readsBefore, c.inTemp ? 3u : 0u)
                << "only the kept copy is read";
            EXPECT_TRUE(scene.targetIs(kNew))
                << "holds " << fileContents(scene.target).size() << " bytes";
        }
        endReplacement(r, 1);
        setKeptInMemoryLimit(kKeptInMemory);
        EXPECT_TRUE(scene.targetIs(c.prepared == Replaced ? kNew : kOld));
    }
}

TEST(FileReplaceCheck, ProgressCountsTheFurthestByteCopied)
{
    using HC = HostCall;
    Scene scene;
    struct Reported {
        Replacement* r;
        std::vector<DWORD> copied;
    } reported = {NULL, {}};
    ReplaceProgress progress = {[](void* context, DWORD bytes) {
                                    Reported* seen = (Reported*)context;
                                    EXPECT_EQ(bytes, replacementCopied(seen->r));
                                    seen->copied.push_back(bytes);
                                    return 1;
                                },
                                &reported};
    // The staging copy fails at its second piece (disk full); the copy kept for writing in
    // place starts again from 0 and is counted from where the first stopped.
    hostInjectFault(HC::WriteFile, 1, FaultRepeat::Once, ERROR_DISK_FULL);
    const std::string released = sha256Of(kNew);
    ReplaceSource source = scene.source(released);
    ReplaceFailure failed;
    Replacement* r = newReplacement(scene.target.c_str(), &source, &progress, &failed);
    reported.r = r;
    ASSERT_EQ(prepared(r), Replaced);
    ASSERT_EQ(committed(r), Replaced);
    endReplacement(r, 1);
    const DWORD piece = REPLACE_PIECE_SIZE, all = (DWORD)kNew.size();
    EXPECT_EQ(reported.copied, (std::vector<DWORD>{piece, 2 * piece, all}));
    EXPECT_TRUE(scene.targetIs(kNew));
}

TEST(FileReplaceCheck, ProgressThatAsksToStopEndsThePreparationWithNothingChanged)
{
    Scene scene;
    ReplaceProgress progress = {[](void*, DWORD) { return 0; }, NULL};
    const std::string released = sha256Of(kNew);
    ReplaceSource source = scene.source(released);
    ReplaceFailure failed;
    Replacement* r = newReplacement(scene.target.c_str(), &source, &progress, &failed);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(prepared(r), Stopped);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    endReplacement(r, 1);
    EXPECT_TRUE(scene.targetIs(kOld));
}
