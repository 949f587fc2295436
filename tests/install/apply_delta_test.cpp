// A delivery that carries deltas from 1.00 in place of whole files: each installed file is
// checked against the file its delta was made from before anything is prepared, one already
// new is left as it is, and a modified game or a delta that is not the released one leaves
// every game file as it was, with the message that says which and what to do. A file cut by a
// run killed while writing it in place is made again only from its 1.00 bytes kept in the
// temporary folder, never from another file found there.
#include <gtest/gtest.h>

#include <functional>

#include "apply_payload.h"
#include "delta_member_builder.h"
#include "message_box_watch.h"
#include "payload_fixture.h"
#include "payload_report.h"
#include "player_texts.h"
#include "test_digest.h"

#ifndef _WIN32
#include "host_control.h"
#endif

namespace {

const int Written = 0;

// 1.00's files and the new ones made from them by a few changes, so that the deltas are small.
struct DeltaScene : UpdateScene {
    DeltaScene()
    {
#ifdef _WIN32
        char folder[MAX_PATH];
        DWORD length = GetTempPathA(MAX_PATH, folder);
        temp = std::string(folder, length ? length - 1 : 0);
#else
        temp = root / "temp";
        makeFolder(temp);
        hostSetTempFolder(temp);
#endif
        for (int i = 0; i < 3; ++i) {
            payload[i] = old[i].substr(0, 1200 + 100 * i) + patternBytes(600 + 50 * i, 40 + i);
            std::string digest = sha256Of(payload[i]);
            std::copy(digest.begin(), digest.end(), digests[i].bytes);
            deltas[i] = deltaMemberOf(old[i], payload[i]);
        }
        pack();
    }
    ~DeltaScene()
    {
        for (const char* name : kNames)
            DeleteFileA(lastingCopy(name).c_str());
#ifndef _WIN32
        hostSetTempFolder("");
#endif
    }
    // Where a run writing a file in place keeps its 1.00 bytes so that they last.
    std::string lastingCopy(const char* name) const
    {
        return temp + "\\QXUPDATE-kept-" + name;
    }
    void pack(bool firstWhole = false)
    {
        std::vector<std::pair<std::string, std::string>> members;
        for (int i = 0; i < 3; ++i) {
            if (i == 0 && firstWhole)
                members.push_back({kNames[0], payload[0]});
            else
                members.push_back({std::string(kNames[i]) + ".vcdiff", deltas[i]});
        }
        packDelivery(members);
    }
    std::string deltas[3];
    PayloadDigest digests[3];
    std::string temp;  // the temporary folder the engine keeps copies in
};

// Archive.dat as a run killed while writing it in place leaves it (the new bytes' start), with
// `lasting` in the temporary folder where that run kept its 1.00 bytes.
void cutWithLastingCopy(DeltaScene& s, const std::string& lasting)
{
    writeFile(s.game + "\\Archive.dat", s.payload[1].substr(0, 500));
    writeFile(s.lastingCopy("Archive.dat"), lasting);
}

std::string flipped(std::string bytes, size_t at)
{
    bytes[at] = (char)(bytes[at] ^ 0x20);
    return bytes;
}

std::string messageOf(const char* format, const char* name)
{
    char text[1024];
    wsprintfA(text, format, name);
    return text;
}

}  // namespace

TEST(ApplyDelta, EachInstalledFileIsCheckedAndTheDeliveryIsAllOrNothing)
{
    using S = DeltaScene;
    struct Case {
        const char* label;
        std::function<void(DeltaScene&)> arrange;
        int failure;
        int entry;
        const char* targetsAfter;  // 'm': the modified file as the player left it
        // Without the released digests the updater cannot tell a delta made for another file
        // from a game file that is not 1.00's; 0: the same failure as with them.
        int failureUnreleased = 0;
    } cases[] = {
        {"a 1.00 game", [](S&) {}, Written, -1, "nnn"},
        {"the program delivered whole, the rest as deltas", [](S& s) { s.pack(true); }, Written, -1,
         "nnn"},
        // A part-updated game, or the update applied again: nothing to make.
        {"one file already new", [](S& s) { writeFile(s.game + "\\Archive.dat", s.payload[1]); },
         Written, -1, "nnn"},
        {"every file already new",
         [](S& s) {
             for (int i = 0; i < 3; ++i)
                 writeFile(s.game + "\\" + S::kNames[i], s.payload[i]);
         },
         Written, -1, "nnn"},
        // Checked before anything is made: also the last file refuses the whole update.
        {"a modified 1.00 file",
         [](S& s) { writeFile(s.game + "\\Instdata.pak", flipped(s.old[2], 10)); }, NotTheOldFile,
         2, "oom"},
        {"a 1.00 file cut short",
         [](S& s) { writeFile(s.game + "\\Archive.dat", s.old[1].substr(0, 1000)); }, NotTheOldFile,
         1, "omo"},
        {"a game file missing", [](S& s) { DeleteFileA((s.game + "\\pkadv.exe").c_str()); },
         NotTheOldFile, 0, "-oo"},
        // A run killed while writing the file in place: its 1.00 bytes written back, then made
        // new; a file there that is not exactly 1.00's is never used.
        {"a file cut, its 1.00 bytes lasting", [](S& s) { cutWithLastingCopy(s, s.old[1]); },
         Written, -1, "nnn"},
        {"a file cut, another file of 1.00's size in their place",
         [](S& s) { cutWithLastingCopy(s, flipped(s.old[1], 700)); }, NotTheOldFile, 1, "omo"},
        {"a file cut, 1.00's bytes cut short in their place",
         [](S& s) { cutWithLastingCopy(s, s.old[1].substr(0, s.old[1].size() - 1)); },
         NotTheOldFile, 1, "omo"},
        {"the delta of another file",
         [](S& s) {
             s.deltas[1] = deltaMemberOf(s.old[2], s.payload[2]);
             s.pack();
         },
         NotReleased, 1, "ooo", NotTheOldFile},
        {"a changed delta",
         [](S& s) {
             s.deltas[1] = flipped(s.deltas[1], s.deltas[1].size() - 300);
             s.pack();
         },
         NotReleased, 1, "ooo"},
        {"a truncated delta",
         [](S& s) {
             s.deltas[2] = s.deltas[2].substr(0, s.deltas[2].size() - 100);
             s.pack();
         },
         NotReleased, 2, "ooo"},
        {"a delta member cut inside its header",
         [](S& s) {
             s.deltas[0] = s.deltas[0].substr(0, 40);
             s.pack();
         },
         NotReleased, 0, "ooo"},
    };
    for (bool withDigests : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (withDigests ? ", released" : ", not released"));
            DeltaScene scene;
            c.arrange(scene);
            std::string before[3], lastingBefore[3];
            for (int i = 0; i < 3; ++i) {
                readFile(scene.game + "\\" + S::kNames[i], &before[i]);
                lastingBefore[i] = fileContents(scene.lastingCopy(S::kNames[i]));
            }
            PayloadFault fault = {};
            int written = writePayloadFiles(scene.game.c_str(), withDigests ? scene.digests : NULL,
                                            NULL, &fault);
            const int failure =
                !withDigests && c.failureUnreleased ? c.failureUnreleased : c.failure;
            EXPECT_EQ(written, failure == Written ? 1 : 0);
            MessageBoxWatch watch;
            if (!written) {
                EXPECT_EQ(fault.failure, failure);
                EXPECT_EQ(fault.entry, c.entry);
                reportPayloadFailure(NULL, &fault, scene.game.c_str());
            }
            for (int i = 0; i < 3; ++i) {
                std::string now = "<missing>";
                readFile(scene.game + "\\" + S::kNames[i], &now);
                char state = c.targetsAfter[i];
                if (state == 'n')
                    EXPECT_TRUE(now == scene.payload[i]) << S::kNames[i] << " is not new";
                else
                    EXPECT_TRUE(now == (state == '-' ? "<missing>" : before[i]))
                        << S::kNames[i] << " changed";
                // Used, a lasting copy goes with the update; otherwise it stays as found.
                EXPECT_TRUE(fileContents(scene.lastingCopy(S::kNames[i])) ==
                            (written ? "<missing>" : lastingBefore[i]))
                    << "the lasting copy of " << S::kNames[i];
            }
            scene.expectNoStagingFiles(scene.game);
            std::vector<ShownMessageBox> shown = watch.shown();
            if (written) {
                EXPECT_TRUE(shown.empty());
                continue;
            }
            ASSERT_EQ(shown.size(), 1u);
            const char* format =
                failure == NotTheOldFile ? kNotTheOldFileFormat : kNotReleasedFormat;
            EXPECT_EQ(shown[0].text, messageOf(format, S::kNames[c.entry]));
            EXPECT_EQ(shown[0].caption, kUpdaterCaption);
        }
    }
}

// The progress counts a file already new as done, and reaches the total.
TEST(ApplyDelta, ProgressCountsAFileAlreadyNewAsDone)
{
    DeltaScene scene;
    writeFile(scene.game + "\\pkadv.exe", scene.payload[0]);
    ApplyRecord record;
    openApplyRecord(&record);
    PayloadFault fault;
    EXPECT_EQ(writePayloadFiles(scene.game.c_str(), scene.digests, &record, &fault), 1);
    ApplyProgress end = readApplyRecord(&record);
    closeApplyRecord(&record);
    const ULONGLONG all =
        scene.payload[0].size() + scene.payload[1].size() + scene.payload[2].size();
    EXPECT_EQ(end.total, all);
    EXPECT_EQ(end.done, all);
}

// Stopped while the installed files are read for their check (a logoff): nothing is made.
// The stop is first heard there: the walk reports the opened payloads without asking.
TEST(ApplyDelta, StoppedWhileCheckingChangesNothing)
{
    DeltaScene scene;
    ApplyRecord record;
    openApplyRecord(&record);
    askApplyStop(&record);
    PayloadFault fault;
    EXPECT_EQ(writePayloadFiles(scene.game.c_str(), scene.digests, &record, &fault), 0);
    closeApplyRecord(&record);
    EXPECT_EQ(fault.failure, Stopped);
    scene.expectTargets(scene.game, "ooo");
    scene.expectNoStagingFiles(scene.game);
}
