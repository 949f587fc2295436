// Whole runs with Apply where one game file fails after another was made ready or already
// replaced: the update is one, so every game file ends old, and the player is told the truth
// (the write error and the apply failure, or the refusal of a payload that is not the
// released one), with nothing left beside the game files or in the temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "apply_scene.h"

namespace {

// Larger than what is kept in memory: written in place, it goes through a temporary file.
const size_t kLargePayload = 16u * 1024u * 1024u + 4096u;

// Changes a byte of the delivered pkadv.exe behind the layer's back.
void tamperDelivered(const ApplyScene& scene)
{
    std::string path = scene.delivery + "\\pkadv.exe";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 5000, SEEK_SET);
    std::fputc('X', file);
    std::fclose(file);
}

struct Scene {
    const char* label;
    bool released;
    size_t firstPayloadSize;
    bool inPlace;  // the install folder refuses new files: every file is written in place
    std::function<void(ApplyScene&)> arrange;
    int newFiles;                   // 0 or 3; or as left unfinished
    const char* refusedName;        // a payload refused as not the released one, or null
    bool unfinished = false;        // a file could not be put back: the next Apply completes
    const char* message = nullptr;  // the one message shown starts so, where it is not the
                                    // write error's
};

}  // namespace

TEST(OneUpdate, EachFailureLeavesTheWholeGameAsItWasAndSaysSo)
{
    using HC = HostCall;
    const Scene scenes[] = {
        {"released, too large to hold, written in place: changed before its one read, refused",
         true, kLargePayload, true,
         [](ApplyScene& s) { hostOnCall(HC::GetTempPathA, 0, [&s] { tamperDelivered(s); }); }, 0,
         "pkadv.exe"},
        {"released, too large to hold, written in place: changed after its one read, the "
         "checked copy is written",
         true, kLargePayload, true,
         [](ApplyScene& s) {
             // Asked in the second file's preparation, after the first's was read.
             hostOnCall(HC::GetDiskFreeSpaceExA, 1, [&s] { tamperDelivered(s); });
         },
         3, nullptr},
        {"released, written in place: the second file's write fails after the first was "
         "written, which is put back",
         true, 0, true,
         [](ApplyScene&) { hostInjectFault(HC::WriteFile, 1, FaultRepeat::Once, ERROR_DISK_FULL); },
         0, nullptr},
        {"plain, written in place: the archive cut short in the last member, found before any "
         "target is opened",
         false, 0, true,
         [](ApplyScene& s) {
             std::string path = s.delivery + "\\UpdateData.dat";
             std::string archive = fileContents(path);
             writeFile(path, archive.substr(0, archive.size() - 10));
         },
         0, nullptr},
        {"staged: the second move refused past its retries and its write in place failing, "
         "after the first was moved, which cannot be moved back: unfinished",
         false, 0, false,
         [](ApplyScene&) {
             hostOnCall(HC::MoveFileExA, 1, [] {
                 hostInjectFault(HC::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_ACCESS_DENIED);
                 hostInjectFault(HC::FlushFileBuffers, 0, FaultRepeat::Once, ERROR_WRITE_FAULT);
             });
         },
         1, nullptr, true},
        {"no room on the game's disk for a second copy of the large first file, nor in the "
         "temporary folder on the same disk: the space message, nothing changed",
         false, kLargePayload, false,
         [](ApplyScene&) {
             hostSetDiskFreeBytes(1024 * 1024);
             hostInjectFault(HC::WriteFile, 0, FaultRepeat::FromThenOn, ERROR_DISK_FULL);
         },
         0, nullptr, false,
         "ディスクの空き容量が足りないため、更新を中止しました。何も変更していません。\x0A"},
    };
    for (const Scene& c : scenes) {
        SCOPED_TRACE(c.label);
        ApplyScene scene("", c.released, c.firstPayloadSize);
        scene.refuseNewFilesInGame(c.inPlace);
        c.arrange(scene);
        scene.runApply();
        hostClearFaults();
        scene.refuseNewFilesInGame(false);
        ApplyOutcome outcome = checkApplyOutcome(scene, HostCall::Count, false);
        EXPECT_EQ(outcome.newFiles, c.newFiles);
        const std::vector<HostMessageBox>& shown = hostMessageBoxes();
        if (c.newFiles == 0 && c.refusedName) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].text.find(std::string("[") + c.refusedName + "]"), std::string::npos)
                << shown[0].text;
        } else if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text.compare(0, std::string(c.message).size(), c.message), 0)
                << shown[0].text;
            EXPECT_NE(shown[0].text.find("ドライブの空き容量を、あと 16 MB 以上"),
                      std::string::npos)
                << "the drive and how much more room: " << shown[0].text;
        } else if (c.newFiles == 0) {
            ASSERT_EQ(shown.size(), 2u) << "the write error, then the apply failure";
            EXPECT_EQ(shown[0].caption, "エラー");
        }
        EXPECT_EQ(outcome.unfinished, c.unfinished);
        if (c.unfinished) {
            scene.startAgain();
            scene.runApply();
            ApplyOutcome again = checkApplyOutcome(scene, HostCall::Count, false);
            EXPECT_EQ(again.newFiles, 3);
            EXPECT_TRUE(again.completed);
        }
    }
}

// Nothing can be added beside the game files, so the files made from deltas are made in the
// temporary folder and written in place, each only once its 1.00 bytes last there. Where that
// cannot be, nothing changes: with no room on the temporary folder's volume for those bytes and
// the new ones, the space message names that folder's drive; otherwise the write error.
TEST(OneUpdate, DeltaWhoseOldBytesCannotLastIsNotWrittenInPlace)
{
    struct Case {
        const char* label;
        ULONGLONG freeBytes;  // 0: the host's
        DWORD writeError;
        const char* message;  // the first message shown starts so
    } cases[] = {
        // Room beside the targets for any one copy: not in the temporary folder for Archive.dat's
        // 2,016 old bytes and 1,016 new ones.
        {"no room in the temporary folder", 2000, ERROR_DISK_FULL,
         "ディスクの空き容量が足りないため、更新を中止しました。何も変更していません。\x0A"},
        {"the copy refused", 0, ERROR_ACCESS_DENIED, "ファイルが書き込めません。[Archive.dat]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ApplyScene scene("", true);
        scene.deliverDeltas();
        scene.refuseNewFilesInGame(true);
        if (c.freeBytes)
            hostSetDiskFreeBytes(c.freeBytes);
        // The first write of the run: the program's copies are kept in memory.
        hostInjectFault(HostCall::WriteFile, 0, FaultRepeat::FromThenOn, c.writeError);
        scene.runApply();
        hostClearFaults();
        scene.refuseNewFilesInGame(false);
        ApplyOutcome outcome = checkApplyOutcome(scene, HostCall::Count, false);
        EXPECT_EQ(outcome.newFiles, 0);
        const std::vector<HostMessageBox>& shown = hostMessageBoxes();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0].text.compare(0, std::string(c.message).size(), c.message), 0)
            << shown[0].text;
        if (c.freeBytes) {
            EXPECT_NE(shown[0].text.find(scene.temp + " ドライブの空き容量を、あと 1 MB 以上"),
                      std::string::npos)
                << "the temporary folder's drive: " << shown[0].text;
        }
    }
}
