// The replacement with a digest: the bytes put in place are the bytes hashed, on the staged
// rung and in place, also when the source changes between the check and the write or in the
// middle of the copy; and a system without SHA-256 changes nothing.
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
        hostReset();
        file = CreateFileA(payload.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
    }
    ~Scene()
    {
        hostClearFaults();
        CloseHandle(file);
        EXPECT_FALSE(fileExists(folder / "pkadv.ex~")) << "staging file left behind";
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
    // `digest` must outlive the source.
    ReplaceSource source(const std::string& digest, DWORD size = (DWORD)kNew.size())
    {
        return ReplaceSource{file, 0, size, (const BYTE*)digest.data()};
    }
    bool targetIs(const std::string& bytes) const { return fileContents(target) == bytes; }

    TempFolder folder;
    std::string target = folder / "pkadv.exe";
    std::string payload = folder / "payload.bin";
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
        {"no SHA-256 provider on this system: no staging file is made",
         [](Scene&) {
             hostInjectFault(HC::CryptAcquireContextA, 0, FaultRepeat::Once,
                             NTE_PROV_TYPE_NOT_DEF);
         },
         released, (DWORD)kNew.size(), ReplaceCannotCheck, 0},
        {"no SHA-256 in the provider",
         [](Scene&) {
             hostInjectFault(HC::CryptCreateHash, 0, FaultRepeat::Once, NTE_BAD_ALGID);
         },
         released, (DWORD)kNew.size(), ReplaceCannotCheck, 0},
        {"the hash refuses a piece in the middle",
         [](Scene&) {
             hostInjectFault(HC::CryptHashData, 1, FaultRepeat::Once, NTE_BAD_HASH_STATE);
         },
         released, (DWORD)kNew.size(), ReplaceCannotCheck, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        c.arrange(scene);
        ReplaceSource source = scene.source(c.digest, c.size);
        Replacement r;
        ReplaceResult result = prepareReplacement(&r, scene.target.c_str(), &source, NULL);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(opensOf(scene.folder / "pkadv.ex~"), c.stagingOpens);
        if (result == Replaced) {
            EXPECT_EQ(r.staged, 1);
            EXPECT_EQ(finishReplacement(&r, &source, NULL), Replaced);
            EXPECT_TRUE(scene.targetIs(kNew));
        } else {
            EXPECT_TRUE(scene.targetIs(kOld));
        }
    }
}

// With the staging file refused, the target is written in place at the finish: the payload
// proves itself at the preparation (nothing is replaced before every payload has), and is read
// and checked anew for the write, since it may have changed in between.
TEST(FileReplaceCheck, InPlaceWritesOnlyBytesThatWereChecked)
{
    using HC = HostCall;
    const std::string released = sha256Of(kNew);
    struct Case {
        const char* label;
        std::function<void(Scene&)> betweenSteps;
        ReplaceResult result;
        bool targetOpenedForWriting;
    } cases[] = {
        {"unchanged: written", [](Scene&) {}, Replaced, true},
        {"changed between the check and the write: refused before the target is opened",
         [](Scene& s) { tamper(s.payload, 100, 1); }, ReplaceNotReleased, false},
        // No block for the whole payload: it is hashed in a pass of its own, then copied in
        // pieces and hashed again; a change during the copy puts the old bytes back.
        {"no block for the whole, changed during the copy: old bytes back",
         [](Scene& s) {
             hostInjectFault(HC::GlobalAlloc, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
             // Three reads for the check, one of the old bytes, then the copy's first piece.
             hostOnCall(HC::ReadFile, 5, [&s] { tamper(s.payload, REPLACE_PIECE_SIZE + 1, 1); });
         },
         ReplaceNotReleased, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        // The probe is the first open; the staging file, the second, is refused.
        hostInjectFault(HC::CreateFileA, 1, FaultRepeat::Once, ERROR_ACCESS_DENIED);
        ReplaceSource source = scene.source(released);
        Replacement r;
        ASSERT_EQ(prepareReplacement(&r, scene.target.c_str(), &source, NULL), Replaced);
        EXPECT_EQ(r.staged, 0);
        EXPECT_TRUE(scene.targetIs(kOld));

        c.betweenSteps(scene);
        unsigned opensBefore = opensOf(scene.target);
        EXPECT_EQ(finishReplacement(&r, &source, NULL), c.result);
        // After the preparation's probe: the old bytes' read, then the write.
        EXPECT_EQ(opensOf(scene.target) - opensBefore >= 2, c.targetOpenedForWriting);
        EXPECT_TRUE(scene.targetIs(c.result == Replaced ? kNew : kOld))
            << "holds " << fileContents(scene.target).size() << " bytes";
    }
}

TEST(FileReplaceCheck, ProgressCountsTheBytesWrittenByEachAttempt)
{
    using HC = HostCall;
    Scene scene;
    std::vector<DWORD> reported;
    ReplaceProgress progress = {[](void* context, DWORD bytes) {
                                    ((std::vector<DWORD>*)context)->push_back(bytes);
                                },
                                &reported};
    // The staging copy fails at its second piece (disk full); in place starts again from 0.
    hostInjectFault(HC::WriteFile, 1, FaultRepeat::Once, ERROR_DISK_FULL);
    const std::string released = sha256Of(kNew);
    ReplaceSource source = scene.source(released);
    Replacement r;
    ASSERT_EQ(prepareReplacement(&r, scene.target.c_str(), &source, &progress), Replaced);
    ASSERT_EQ(finishReplacement(&r, &source, &progress), Replaced);
    const DWORD piece = REPLACE_PIECE_SIZE, all = (DWORD)kNew.size();
    EXPECT_EQ(reported, (std::vector<DWORD>{piece, piece, 2 * piece, all}));
    EXPECT_TRUE(scene.targetIs(kNew));
}
