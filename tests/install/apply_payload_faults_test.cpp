// Writing the payload files and reporting the failure, as the updater does, when the platform fails
// it midway (native only: faults are injected at the host layer). Every failure shows the one
// report owned by the dialog, returns 0, keeps every target's old bytes, leaves no staging file,
// and releases every handle and block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "payload_report.h"
#include "replacement.h"
#include "host_control.h"
#include "payload_fixture.h"
#include "payload_stream.h"

namespace {

HWND const kDialog = (HWND)0x5150;

struct Fault {
    const char* label;
    HostCall call;
    unsigned succeedFirst;
    unsigned times;    // calls in a row that fail
    DWORD error;       // for a failing call
    DWORD shortLimit;  // for a short transfer, when error is 0
    bool inPlace;      // no move on the system: the staging file is written in place
};

// Call counts up to the first entry, "pkadv.exe" from the archive. The three payloads are
// opened first, each from the archive: GlobalAlloc for the stream record, the archive header
// and the directory, ReadFile for the header and the directory, three times. Then the first
// entry's: GlobalAlloc for the buffer of the pieces, ReadFile for the payload. Where no move
// is implemented, the three staging files are written and flushed, and then the first entry
// is written in place from its staging file: its write or flush is the fourth.
const Fault kFaults[] = {
    {"no memory for a piece of the payload from then on", HostCall::GlobalAlloc, 9, 100,
     ERROR_NOT_ENOUGH_MEMORY, 0, false},
    {"payload read fails", HostCall::ReadFile, 6, 1, ERROR_READ_FAULT, 0, false},
    {"payload read ends short", HostCall::ReadFile, 6, 1, 0, 999, false},
    {"write in place fails: disk full", HostCall::WriteFile, 3, 1, ERROR_DISK_FULL, 0, true},
    {"write in place reports fewer bytes than asked", HostCall::WriteFile, 3, 1, 0, 10, true},
    {"flush in place to the device fails", HostCall::FlushFileBuffers, 3, 1, ERROR_WRITE_FAULT, 0,
     true},
};

void expectOneReport(const char* name)
{
    const std::vector<HostMessageBox>& shown = hostMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, kDialog);
    EXPECT_EQ(shown[0].text, std::string("ファイルが書き込めません。[") + name + "]");
    EXPECT_EQ(shown[0].caption, "エラー");
    EXPECT_EQ(shown[0].type, (UINT)MB_OK);
}

void expectNothingHeld()
{
    EXPECT_EQ(hostOpenHandles(), 0u) << "handles left open";
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u) << "blocks left allocated";
}

}  // namespace

TEST(ApplyPayloadFaults, FailureAtTheFirstEntryKeepsEveryTargetWhole)
{
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.label);
        UpdateScene scene;
        hostReset();
        if (f.inPlace)
            hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn,
                            ERROR_CALL_NOT_IMPLEMENTED);
        if (f.error)
            hostInjectFaultTimes(f.call, f.succeedFirst, f.times, f.error);
        else
            hostInjectShortTransferTimes(f.call, f.succeedFirst, f.times, f.shortLimit);
        EXPECT_EQ(writeAndReport(kDialog, scene.game), 0);
        hostClearFaults();
        expectOneReport("pkadv.exe");
        scene.expectTargets(scene.game, "ooo");
        scene.expectNoStagingFiles(scene.game);
        expectNothingHeld();
    }
}

// A target that cannot be opened fails the update before any target is replaced: only the
// staging copies of the entries before it were written, and they are gone again.
TEST(ApplyPayloadFaults, TargetsThatCannotBeOpenedFailBeforeAnyIsReplaced)
{
    struct Case {
        const char* label;
        int readOnlyEntry;  // -1: none
        bool folderMissing;
        const char* failingName;
        const char* targetsAfter;
    } cases[] = {
        {"read-only program file", 0, false, "pkadv.exe", "ooo"},
        {"read-only second data file", 2, false, "Instdata.pak", "ooo"},
        {"install folder missing", -1, true, "pkadv.exe", "---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UpdateScene scene;
        std::string folder = c.folderMissing ? scene.game + "\\gone" : scene.game;
        std::string hostPath;
        if (c.readOnlyEntry >= 0) {
            hostPath = folder + "\\" + UpdateScene::kNames[c.readOnlyEntry];
            for (char& ch : hostPath)
                if (ch == '\\')
                    ch = '/';
            std::filesystem::permissions(
                hostPath, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
        }
        hostReset();
        EXPECT_EQ(writeAndReport(kDialog, folder), 0);
        expectOneReport(c.failingName);
        EXPECT_EQ(hostCallCount(HostCall::WriteFile),
                  (unsigned)(c.readOnlyEntry > 0 ? c.readOnlyEntry : 0))
            << "only the staging copies of the entries before the failing one were written";
        scene.expectTargets(folder, c.targetsAfter);
        scene.expectNoStagingFiles(folder);
        expectNothingHeld();
    }
}

TEST(ApplyPayloadFaults, CompleteApplyReleasesEverything)
{
    UpdateScene scene;
    hostReset();
    EXPECT_EQ(writeAndReport(kDialog, scene.game), 1);
    EXPECT_TRUE(hostMessageBoxes().empty());
    // One read and one write per payload, each of the whole payload, and one read of each old
    // file, kept in memory as a small file's is.
    EXPECT_EQ(hostCallCount(HostCall::WriteFile), 3u);
    EXPECT_EQ(hostCallCount(HostCall::ReadFile), 3u * 3u + 3u);
    scene.expectTargets(scene.game, "nnn");
    expectNothingHeld();
}

TEST(ApplyPayloadFaults, TargetPathThatDoesNotFitIsNeverUsed)
{
    UpdateScene scene;
    // 247 bytes: "pkadv.exe" and "Archive.dat" still fit in MAX_PATH, "Instdata.pak" does not.
    std::string folder = scene.root / std::string(247 - scene.root.path().size() - 1, 'g');
    makeFolder(folder);
    hostReset();
    EXPECT_EQ(writeAndReport(kDialog, folder), 0);
    expectOneReport("Instdata.pak");
    for (const std::string& path : hostTraceOf(HostCall::CreateFileA))
        EXPECT_LT(path.size(), (size_t)MAX_PATH) << "opened " << path;
    EXPECT_EQ(hostCallCount(HostCall::WriteFile), 2u);
    expectNothingHeld();
}

// Where no file can be moved over its target (MoveFileExA not implemented, as on Windows 9x),
// every entry is written in its place from the checked copy of its payload, with its old bytes
// kept until the update is whole: the update completes without a report, and the memory held
// at most is those copies (each within kKeptInMemory) and the records of the open payloads
// and of their replacements.
TEST(ApplyPayloadFaults, WritingInPlaceKeepsEveryPayloadAndOldBytesUntilTheEnd)
{
    UpdateScene scene;
    hostReset();
    hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(writeAndReport(kDialog, scene.game), 1);
    hostClearFaults();
    EXPECT_TRUE(hostMessageBoxes().empty());
    scene.expectTargets(scene.game, "nnn");
    scene.expectNoStagingFiles(scene.game);
    size_t kept = 0;
    for (int i = 0; i < 3; ++i)
        kept += scene.payload[i].size() + scene.old[i].size();
    EXPECT_LE(hostPeakGlobalBytes(), kept + 3 * (sizeof(PayloadStream) + sizeof(Replacement)));
    expectNothingHeld();
}

// A payload is copied into its staging file in pieces through one bounded buffer, from the
// loose file or from the archive member's extent, whatever its size; a read that fails or
// comes up short in any piece fails the entry with its report, the target whole.
TEST(ApplyPayloadFaults, PayloadIsCopiedInPiecesThroughOneBoundedBuffer)
{
    const std::string big = patternBytes(2 * REPLACE_PIECE_SIZE + 12345, 77);
    struct Case {
        const char* label;
        bool loose;
        bool archiveCut;     // the archive ends 100 bytes before the member does
        HostCall failing;    // ReadFile, or Count for none
        DWORD shortLimit;    // a short read instead of a failed one, when not 0
        const char* result;  // the targets afterwards
    } cases[] = {
        {"loose file", true, false, HostCall::Count, 0, "nnn"},
        {"archive member", false, false, HostCall::Count, 0, "nnn"},
        {"loose file, second piece's read fails", true, false, HostCall::ReadFile, 0, "ooo"},
        {"archive member, second piece's read short", false, false, HostCall::ReadFile, 1000,
         "ooo"},
        {"archive member running past the end of the file, found in the last piece", false, true,
         HostCall::Count, 0, "ooo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UpdateScene scene;
        scene.payload[0] = big;
        if (c.loose) {
            writeFile(scene.delivery + "\\pkadv.exe", big);
        } else {
            // The program file last, so that cutting the archive cuts its member.
            scene.packDelivery({{UpdateScene::kNames[1], scene.payload[1]},
                                {UpdateScene::kNames[2], scene.payload[2]},
                                {UpdateScene::kNames[0], big}});
            if (c.archiveCut) {
                std::string archive;
                ASSERT_TRUE(readFile(scene.delivery + "\\UpdateData.dat", &archive));
                writeFile(scene.delivery + "\\UpdateData.dat",
                          archive.substr(0, archive.size() - 100));
            }
        }
        hostReset();
        // ReadFile: the header and the directory of each payload opened from the archive (two
        // when pkadv.exe is loose, three otherwise), then pkadv.exe's pieces.
        unsigned secondPiece = c.loose ? 5 : 7;
        if (c.failing == HostCall::ReadFile && c.shortLimit)
            hostInjectShortTransfer(HostCall::ReadFile, secondPiece, FaultRepeat::Once,
                                    c.shortLimit);
        else if (c.failing == HostCall::ReadFile)
            hostInjectFault(HostCall::ReadFile, secondPiece, FaultRepeat::Once, ERROR_READ_FAULT);

        int applied = writeAndReport(kDialog, scene.game);
        hostClearFaults();

        unsigned long long peak = hostPeakGlobalBytes();
        EXPECT_EQ(applied, c.result[0] == 'n' ? 1 : 0);
        if (applied) {
            EXPECT_TRUE(hostMessageBoxes().empty());
        } else {
            expectOneReport("pkadv.exe");
        }
        scene.expectTargets(scene.game, c.result);
        scene.expectNoStagingFiles(scene.game);
        EXPECT_LE(peak, REPLACE_PIECE_SIZE + 64 * 1024u) << "the payload was held whole";
        expectNothingHeld();
    }
}
