// writePayloadFiles with the released payload's digests, on both builds: every payload is
// checked before any game file is replaced, and a payload that is missing, cut or other than
// released leaves every game file, and the folder, as it was.
#include <gtest/gtest.h>

#include <functional>

#include "apply_payload.h"
#include "payload_fixture.h"
#include "test_digest.h"

namespace {

const int PayloadWritten = 0;

struct Released {
    explicit Released(const UpdateScene& scene)
    {
        for (int i = 0; i < 3; ++i) {
            std::string digest = sha256Of(scene.payload[i]);
            std::copy(digest.begin(), digest.end(), digests[i].bytes);
        }
    }
    PayloadDigest digests[3];
};

std::string changedByte(std::string bytes, size_t at)
{
    bytes[at] = (char)(bytes[at] ^ 0x01);
    return bytes;
}

}  // namespace

TEST(ApplyPayloadCheck, NothingIsReplacedUnlessEveryPayloadIsTheReleasedOne)
{
    using S = UpdateScene;
    struct Case {
        const char* label;
        std::function<void(UpdateScene&)> arrange;
        int failure;
        int entry;
        const char* targetsAfter;
    } cases[] = {
        {"intact archive", [](S&) {}, PayloadWritten, -1, "nnn"},
        {"first member changed",
         [](S& s) {
             s.packDelivery({{S::kNames[0], changedByte(s.payload[0], 0)},
                             {S::kNames[1], s.payload[1]},
                             {S::kNames[2], s.payload[2]}});
         },
         NotReleased, 0, "ooo"},
        // Nothing is written before the last payload has proved itself.
        {"last member changed",
         [](S& s) {
             s.packDelivery({{S::kNames[0], s.payload[0]},
                             {S::kNames[1], s.payload[1]},
                             {S::kNames[2], changedByte(s.payload[2], s.payload[2].size() - 1)}});
         },
         NotReleased, 2, "ooo"},
        {"a loose file with other bytes",
         [](S& s) { writeFile(s.delivery + "\\Archive.dat", changedByte(s.payload[1], 5)); },
         NotReleased, 1, "ooo"},
        {"a loose file equal to the released one",
         [](S& s) { writeFile(s.delivery + "\\Archive.dat", s.payload[1]); }, PayloadWritten, -1,
         "nnn"},
        {"a valid archive of other files",
         [](S& s) {
             s.packDelivery({{S::kNames[0], "other program"},
                             {S::kNames[1], "other data"},
                             {S::kNames[2], "other pack"}});
         },
         NotReleased, 0, "ooo"},
        {"the archive cut short",
         [](S& s) {
             std::string archive = fileContents(s.delivery + "\\UpdateData.dat");
             writeFile(s.delivery + "\\UpdateData.dat", archive.substr(0, archive.size() - 1));
         },
         NotReleased, 2, "ooo"},
        {"no archive and no loose file",
         [](S& s) { DeleteFileA((s.delivery + "\\UpdateData.dat").c_str()); }, NotReleased, 0,
         "ooo"},
        {"a folder in place of the second target",
         [](S& s) {
             DeleteFileA((s.game + "\\Archive.dat").c_str());
             makeFolder(s.game + "\\Archive.dat");
         },
         CannotWrite, 1, "o-o"},  // Archive.dat: a folder, as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UpdateScene scene;
        Released released(scene);
        c.arrange(scene);
        PayloadFault outcome = {};
        int written = writePayloadFiles(scene.game.c_str(), released.digests, NULL, &outcome);
        EXPECT_EQ(written, c.failure == PayloadWritten ? 1 : 0);
        if (!written) {
            EXPECT_EQ(outcome.failure, c.failure);
            EXPECT_EQ(outcome.entry, c.entry);
        }
        scene.expectTargets(scene.game, c.targetsAfter);
        scene.expectNoStagingFiles(scene.game);
    }
}

// Started from the install folder, where UpdateData.dat was copied: each loose "payload" is
// the installed file itself, so the archive's members are written.
TEST(ApplyPayloadCheck, StartedFromTheInstallFolderTheArchiveMembersAreWritten)
{
    for (bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "with digests" : "without digests");
        UpdateScene scene;
        Released released(scene);
        CurrentDirectory inGame(scene.game);
        writeFile("UpdateData.dat", fileContents(scene.delivery + "\\UpdateData.dat"));
        PayloadFault outcome;
        EXPECT_EQ(
            writePayloadFiles(scene.game.c_str(), pinned ? released.digests : NULL, NULL, &outcome),
            1);
        scene.expectTargets(scene.game, "nnn");
        scene.expectNoStagingFiles(scene.game);
    }
}
