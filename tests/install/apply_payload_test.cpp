// Writing the payload files, as the updater does, on both builds: payloads from the archive and
// from loose files, and the failures a player's machine can produce, each reported once with its
// target left whole.
#include <gtest/gtest.h>

#include <functional>

#include "payload_fixture.h"

TEST(ApplyPayload, WritesEveryTargetFromTheArchive)
{
    UpdateScene scene;
    // Emptied so the run must grow Instdata.pak to its full payload.
    writeFile(scene.game + "\\Instdata.pak", "");         // shorter than its payload
    DeleteFileA((scene.game + "\\Archive.dat").c_str());  // not there yet
    // Expects the apply to succeed (1) with no failing name reported; the failure cases below pass
    // 0 and the name they expect reported.
    applyExpecting(scene.game, 1, nullptr);
    // One character per target, in kNames order; the failure cases use 'o' and '-' for the other
    // states.
    scene.expectTargets(scene.game, "nnn");
    scene.expectNoStagingFiles(scene.game);
}

TEST(ApplyPayload, LooseFilesTakeThePlaceOfArchiveMembers)
{
    UpdateScene scene;
    // These loose files are written to the working directory rather than the game folder.
    scene.payload[1] = "loose Archive.dat";
    writeFile("Archive.dat", scene.payload[1]);
    // An empty loose payload must still be taken in place of the archive member.
    scene.payload[2] = "";
    writeFile("Instdata.pak", scene.payload[2]);
    applyExpecting(scene.game, 1, nullptr);
    scene.expectTargets(scene.game, "nnn");
}

// An install folder path of exactly `length` bytes, holding the old files.
static std::string installFolderOfLength(const UpdateScene& scene, size_t length)
{
    // The '/' operator adds one separator, hence the -1: a 40-byte root and length 246 give 205
    // 'g's, 40+1+205 = 246.
    std::string folder = scene.root / std::string(length - scene.root.path().size() - 1, 'g');
    EXPECT_EQ(folder.size(), length);
    makeFolder(folder);
    for (int i = 0; i < 3; ++i)
        writeFile(folder + "\\" + UpdateScene::kNames[i], scene.old[i]);
    return folder;
}

TEST(ApplyPayload, InstallFolderOf246BytesFitsEveryTarget)
{
    UpdateScene scene;
    // 246 + "\Instdata.pak" (13) = 259 bytes, plus the terminator fills MAX_PATH (260) exactly;
    // the 247-byte case below leaves no room for the terminator.
    std::string folder = installFolderOfLength(scene, 246);
    applyExpecting(folder, 1, nullptr);
    scene.expectTargets(folder, "nnn");
}

TEST(ApplyPayload, AnEntryThatCannotBeCompletedLeavesEveryTargetOld)
{
    struct Case {
        const char* label;
        // Prepares the failure; returns the install folder to use.
        std::function<std::string(UpdateScene&, HANDLE*)> arrange;
        const char* failingName;
        const char* targetsAfter;
    } cases[] = {
        {"program file held by the running game without sharing",
         [](UpdateScene& s, HANDLE* held) {
             *held = CreateFileA((s.game + "\\pkadv.exe").c_str(), GENERIC_READ, 0, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
             // Share mode 0 refuses every other open of pkadv.exe while held, so the first target
             // cannot be written and all three stay old.
             EXPECT_NE(*held, INVALID_HANDLE_VALUE);
             return s.game;
         },
         "pkadv.exe", "ooo"},
        {"install folder no longer exists",
         [](UpdateScene& s, HANDLE*) { return s.game + "\\gone"; }, "pkadv.exe", "---"},
        {"second target is a folder",
         [](UpdateScene& s, HANDLE*) {
             DeleteFileA((s.game + "\\Archive.dat").c_str());
             // Archive.dat is now a folder, so the second target has no file ('-') before or after
             // the run.
             makeFolder(s.game + "\\Archive.dat");
             return s.game;
         },
         "Archive.dat", "o-o"},
        {"second payload neither loose nor in the archive",
         [](UpdateScene& s, HANDLE*) {
             // The delivery is repacked without the second member, and no loose Archive.dat
             // exists.
             s.packDelivery(
                 {{UpdateScene::kNames[0], s.payload[0]}, {UpdateScene::kNames[2], s.payload[2]}});
             return s.game;
         },
         "Archive.dat", "ooo"},
        {"third member cut short in the archive",
         [](UpdateScene& s, HANDLE*) {
             std::string archive = fileContents(s.delivery + "\\UpdateData.dat");
             // Dropping the archive's final byte cuts the third member short.
             writeFile(s.delivery + "\\UpdateData.dat", archive.substr(0, archive.size() - 1));
             return s.game;
         },
         "Instdata.pak", "ooo"},
        {"third target path does not fit in MAX_PATH",
         [](UpdateScene& s, HANDLE*) { return installFolderOfLength(s, 247); }, "Instdata.pak",
         "ooo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UpdateScene scene;
        HANDLE held = INVALID_HANDLE_VALUE;
        std::string folder = c.arrange(scene, &held);
        applyExpecting(folder, 0, c.failingName);
        // Closed before expectTargets, which must read pkadv.exe.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        scene.expectTargets(folder, c.targetsAfter);
        scene.expectNoStagingFiles(folder);
        // A path cut by one byte would end in "Instdata.pa"; no case may create it.
        EXPECT_FALSE(fileExists(folder + "\\Instdata.pa")) << "a cut path was used";
    }
}
