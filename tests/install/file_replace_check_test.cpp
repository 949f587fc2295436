// The replacement with a digest: the bytes put in place are the bytes hashed, on the staged
// rung and in place (from memory or from a temporary file), also when the source changes
// after the check or in the middle of the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "file_replace.h"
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
        file = CreateFileA(payload.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
    }
    ~Scene()
    {
        hostClearFaults();
        CloseHandle(file);
        EXPECT_FALSE(fileExists(folder / "pkadv.ex~")) << "staging file left behind";
        EXPECT_FALSE(fileExists(folder / "pkadv.ex!")) << "kept name left behind";
        EXPECT_EQ(folderEntries(temp), 0u) << "temporary file left behind";
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
    // `digest` must outlive the source.
    ReplaceSource source(const std::string& digest, DWORD size = (DWORD)kNew.size())
    {
        return ReplaceSource{file, 0, size, (const BYTE*)digest.data(), NULL};
    }
    bool targetIs(const std::string& bytes) const { return fileContents(target) == bytes; }

    TempFolder folder;
    std::string target = folder / "pkadv.exe";
    std::string payload = folder / "payload.bin";
    std::string temp = folder / "Temp";
    HANDLE file = INVALID_HANDLE_VALUE;
};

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
        ReplaceResult result;
        unsigned stagingOpens;
    } cases[] = {
        {"the released bytes", [](Scene&) {}, released, (DWORD)kNew.size(), Replaced, 1},
        {"other bytes", [](Scene&) {}, sha256Of(kOld), (DWORD)kNew.size(), ReplaceNotReleased, 1},
        {"a source shorter than its extent", [](Scene&) {}, released, (DWORD)kNew.size() + 1,
         ReplaceSourceFailed, 1},
        {"the source changed after its first piece was copied",
         [](Scene& s) {
             hostOnCall(HC::ReadFile, 1, [&s] { tamper(s.payload, REPLACE_PIECE_SIZE + 10, 1); });
         },
         released, (DWORD)kNew.size(), ReplaceNotReleased, 1},
        {"no thread to hash beside the copy: hashed in series",
         [](Scene&) {
             hostInjectFault(HC::CreateThread, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
         },
         released, (DWORD)kNew.size(), Replaced, 1},
    };
    // Hashed beside the copy, and in series as on one processor: the same results.
    for (const Case& c : cases) {
        for (DWORD processors : {2u, 1u}) {
            SCOPED_TRACE(std::string(c.label) + ", processors: " + std::to_string(processors));
            Scene scene;
            hostSetProcessorCount(processors);
            c.arrange(scene);
            ReplaceSource source = scene.source(c.digest, c.size);
            Replacement r;
            ReplaceResult result = prepareReplacement(&r, scene.target.c_str(), &source, NULL);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(opensOf(scene.folder / "pkadv.ex~"), c.stagingOpens);
            if (result == Replaced) {
                EXPECT_EQ(r.staged, 1);
                EXPECT_EQ(commitReplacement(&r), Replaced);
                EXPECT_TRUE(scene.targetIs(kNew));
            } else {
                EXPECT_TRUE(scene.targetIs(kOld));
            }
            endReplacement(&r);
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
        ReplaceResult prepared;
    } cases[] = {
        {"kept in memory", false, [](Scene&) {}, Replaced},
        {"kept in a temporary file", true, [](Scene&) {}, Replaced},
        {"kept in a temporary file, the payload changed while copied: refused", true,
         [](Scene& s) {
             hostOnCall(HC::ReadFile, 1, [&s] { tamper(s.payload, REPLACE_PIECE_SIZE + 1, 1); });
         },
         ReplaceNotReleased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        // The probe is the first open; the staging file, the second, is refused.
        hostInjectFault(HC::CreateFileA, 1, FaultRepeat::Once, ERROR_ACCESS_DENIED);
        if (c.inTemp)
            hostInjectFault(HC::GlobalAlloc, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
        c.duringPreparation(scene);
        ReplaceSource source = scene.source(released);
        Replacement r;
        ASSERT_EQ(prepareReplacement(&r, scene.target.c_str(), &source, NULL), c.prepared);
        EXPECT_EQ(r.staged, 0);
        EXPECT_TRUE(scene.targetIs(kOld));
        if (c.prepared == Replaced) {
            EXPECT_EQ(r.fresh.where, c.inTemp ? KeptInTemp : KeptInMemory);
            tamper(scene.payload, 100, 1);
            unsigned readsBefore = hostCallCount(HC::ReadFile);
            EXPECT_EQ(commitReplacement(&r), Replaced);
            EXPECT_EQ(hostCallCount(HC::ReadFile) - readsBefore, c.inTemp ? 3u : 0u)
                << "only the kept copy is read";
            EXPECT_TRUE(scene.targetIs(kNew))
                << "holds " << fileContents(scene.target).size() << " bytes";
        }
        endReplacement(&r);
        EXPECT_TRUE(scene.targetIs(c.prepared == Replaced ? kNew : kOld));
    }
}

TEST(FileReplaceCheck, ProgressCountsTheFurthestByteCopied)
{
    using HC = HostCall;
    Scene scene;
    std::vector<DWORD> reported;
    ReplaceProgress progress = {[](void* context, const Replacement* r) {
                                    ((std::vector<DWORD>*)context)->push_back(r->furthest);
                                    return 1;
                                },
                                &reported};
    // The staging copy fails at its second piece (disk full); the copy kept for writing in
    // place starts again from 0 and is counted from where the first stopped.
    hostInjectFault(HC::WriteFile, 1, FaultRepeat::Once, ERROR_DISK_FULL);
    const std::string released = sha256Of(kNew);
    ReplaceSource source = scene.source(released);
    Replacement r;
    ASSERT_EQ(prepareReplacement(&r, scene.target.c_str(), &source, &progress), Replaced);
    ASSERT_EQ(commitReplacement(&r), Replaced);
    endReplacement(&r);
    const DWORD piece = REPLACE_PIECE_SIZE, all = (DWORD)kNew.size();
    EXPECT_EQ(reported, (std::vector<DWORD>{piece, 2 * piece, all}));
    EXPECT_TRUE(scene.targetIs(kNew));
}

TEST(FileReplaceCheck, ProgressThatAsksToStopEndsThePreparationWithNothingChanged)
{
    Scene scene;
    ReplaceProgress progress = {[](void*, const Replacement*) { return 0; }, NULL};
    const std::string released = sha256Of(kNew);
    ReplaceSource source = scene.source(released);
    Replacement r;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(prepareReplacement(&r, scene.target.c_str(), &source, &progress), ReplaceStopped);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    endReplacement(&r);
    EXPECT_TRUE(scene.targetIs(kOld));
}
