// The updater on a system of code page 1252, as on most Windows systems outside Japan, and on
// one of UTF-8 (65001), beside code page 932: every text reaches the player through the
// Unicode calls and reads the same; a run whose names the system code page holds writes
// exactly what it writes under 932, Install.ini's bytes included; the per-user save folder
// gets the game's name under all three; and an install folder whose name the system code page
// cannot hold is left alone, with one message that says what to do.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_path.h"
#include "updater_run.h"

namespace {

const UINT kCodePages[] = {932, 1252, 65001};
const size_t kCodePageCount = sizeof kCodePages / sizeof kCodePages[0];

// The text shown when the install folder's name does not survive the system code page.
const char kRunAsTheGame[] =
    "インストール先のフォルダー名に、このパソコンの言語設定では扱えない文字があるため、"
    "更新を中止しました。何も変更していません。\n"
    "このアップデートは、ゲームと同じく日本語のロケールで実行して下さい。\n"
    "Windows: 「非Unicodeプログラムの言語」(システム ロケール) を日本語にしてから、再度実行して"
    "下さい。\n"
    "Wine: LANG=ja_JP.UTF-8 wine Update.exe\n"
    "\n"
    "The name of the game's folder has characters that this computer's language setting "
    "cannot handle, so the update was stopped. Nothing was changed.\n"
    "Run it as you run the game, with the Japanese locale:\n"
    "Windows: set the language for non-Unicode programs (system locale) to Japanese, then run "
    "it again.\n"
    "Wine: LANG=ja_JP.UTF-8 wine Update.exe";

const char kTitleFolder[] = "ぴこぺこらんど！";

class CodePages : public UpdaterRun {
protected:
    // The next case of a table: what the last one left is checked and removed, and the game
    // and the delivery are laid out anew.
    void freshScene()
    {
        TearDown();
        std::filesystem::remove_all(hostPathOf(game.path()));
        std::filesystem::create_directory(hostPathOf(game.path()));
        SetUp();
    }

    // Runs WinMain under `codePage`; the test's own file calls before and after go through
    // code page 932, in which its paths are written.
    void runUnder(UINT codePage, const std::vector<int>& answers,
                  const std::vector<WPARAM>& commands)
    {
        hostSetCodePage(codePage);
        run(answers, commands);
        hostSetCodePage(932);
    }

    // Every message box and every text set on the dialog went through the Unicode calls, and
    // the dialog itself is a Unicode one, which shows its template's texts as they are.
    void expectEverythingShownInUnicode() const
    {
        for (const HostMessageBox& box : hostMessageBoxes())
            EXPECT_TRUE(box.unicode) << box.text;
        for (const HostTrace& call : runTrace)
            EXPECT_NE(call.call, HostCall::DialogBoxParamA);
    }

    // The calls that change a file or folder, by name and argument.
    std::vector<std::string> changesMade() const
    {
        std::vector<std::string> changes;
        for (const HostTrace& call : runTrace)
            if (call.call == HostCall::CreateFileA || call.call == HostCall::DeleteFileA ||
                call.call == HostCall::MoveFileExA || call.call == HostCall::CreateDirectoryA ||
                call.call == HostCall::CreateDirectoryW || call.call == HostCall::RegSetValueExA)
                changes.push_back(std::string(hostCallName(call.call)) + " " + call.argument);
        return changes;
    }
};

// What one run showed and left, to be compared across code pages.
struct Outcome {
    std::vector<std::string> messages;
    std::string version;
    std::string folder;
    bool textsInUnicode;
    std::string installIni;
    std::string recorded;
};

}  // namespace

TEST_F(CodePages, EveryRunEndsTheSameWithTheSameReadableTextsOnEveryCodePage)
{
    struct Scene {
        const char* label;
        std::string versionData;  // empty: no Version
        std::vector<int> answers;
        std::vector<WPARAM> commands;
        bool payloadMissing;
    };
    const Scene scenes[] = {
        {"completed", "", {}, {kApply}, false},
        {"re-applied", le32(1010), {IDOK}, {kApply}, false},
        {"re-apply declined", le32(1010), {IDCANCEL}, {}, false},
        {"payload missing", "", {}, {kApply}, true},
        {"exit", "", {}, {kExit}, false},
    };
    for (const Scene& scene : scenes) {
        Outcome outcomes[kCodePageCount];
        for (size_t page = 0; page < kCodePageCount; ++page) {
            SCOPED_TRACE(std::string(scene.label) + " under code page " +
                         std::to_string(kCodePages[page]));
            freshScene();
            recordGameFolder();
            if (!scene.versionData.empty())
                setRecordValue("Version", REG_BINARY, scene.versionData);
            if (scene.payloadMissing)
                DeleteFileA((delivery / "pkadv.exe").c_str());
            runUnder(kCodePages[page], scene.answers, scene.commands);
            expectEverythingShownInUnicode();
            Outcome& outcome = outcomes[page];
            outcome.messages = messagesShown();
            outcome.version = hostControlText(1000);
            outcome.folder = hostControlText(1001);
            outcome.textsInUnicode = hostControlTextUnicode(1000) && hostControlTextUnicode(1001);
            outcome.installIni = fileContents(game / "Install.ini");
            outcome.recorded = recordedVersion();
        }
        for (size_t page = 1; page < kCodePageCount; ++page) {
            SCOPED_TRACE(std::string(scene.label) + " under code page " +
                         std::to_string(kCodePages[page]) + " against 932");
            EXPECT_EQ(outcomes[page].messages, outcomes[0].messages);
            EXPECT_EQ(outcomes[page].version, outcomes[0].version);
            EXPECT_EQ(outcomes[page].folder, outcomes[0].folder);
            EXPECT_EQ(outcomes[page].installIni, outcomes[0].installIni);
            EXPECT_EQ(outcomes[page].recorded, outcomes[0].recorded);
        }
        for (const Outcome& outcome : outcomes)
            EXPECT_EQ(outcome.textsInUnicode, scene.commands.size() > 0) << "the dialog's texts";
    }
    // The expected texts themselves, once: the last scene ran under UTF-8.
    EXPECT_EQ(hostControlText(1001), game.path());
}

TEST_F(CodePages, ACompletedRunUnder1252ShowsAndWritesWhatItDoesUnder932)
{
    recordGameFolder();
    runUnder(1252, {}, {kApply});

    EXPECT_EQ(messagesShown(), std::vector<std::string>{
                                   shownMessage("dialog", CAPTION, MB_OK, "更新は完了しました。")});
    EXPECT_EQ(hostControlText(1000), "1.000");
    expectGameFilesUpdated();
    expectSaveDataDeleted();
    EXPECT_EQ(fileContents(game / "Install.ini"), "save=" + game.path() + "\\save");
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
}

// The game installed, under the Japanese locale, in a folder with a Japanese name outside the
// program-files folder. Code page 932 and UTF-8 hold its name: the update runs, and
// Install.ini names the folder made in code page 932, the game's, under both. Code page 1252
// does not: the folder is left alone.
TEST_F(CodePages, AJapaneseInstallFolderIsUpdatedWhereTheCodePageHoldsItAndLeftAloneElsewhere)
{
    for (UINT codePage : kCodePages) {
        SCOPED_TRACE("code page " + std::to_string(codePage));
        freshScene();
        const std::string japanese = game / "ぴこぺこらんど";
        makeFolder(japanese);
        makeFolder(japanese + "\\save");
        const char* const names[] = {"pkadv.exe", "Archive.dat", "Instdata.pak"};
        for (const char* name : names)
            writeFile(japanese + "\\" + name, oldContentsOf(name));
        writeFile(japanese + "\\save\\save000.sav", "old save");
        setRecordValue("InstallFolder", REG_SZ, japanese + std::string(1, '\0'));

        runUnder(codePage, {}, {kApply});

        expectEverythingShownInUnicode();
        EXPECT_EQ(hostControlText(1001), japanese) << "the folder is shown whole";
        if (codePage != 1252) {
            EXPECT_EQ(messagesShown(), std::vector<std::string>{shownMessage(
                                           "dialog", CAPTION, MB_OK, "更新は完了しました。")});
            EXPECT_EQ(fileContents(japanese + "\\pkadv.exe"), payloadOf("pkadv.exe"));
            EXPECT_EQ(fileContents(japanese + "\\Install.ini"), "save=" + japanese + "\\save");
            EXPECT_FALSE(fileExists(japanese + "\\save\\save000.sav"));
            EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
            continue;
        }
        EXPECT_EQ(messagesShown(),
                  std::vector<std::string>{shownMessage("dialog", CAPTION, MB_OK, kRunAsTheGame)});
        EXPECT_EQ(changesMade(), std::vector<std::string>()) << "nothing is written";
        for (const char* name : names)
            EXPECT_EQ(fileContents(japanese + "\\" + name), oldContentsOf(name)) << name;
        EXPECT_TRUE(fileExists(japanese + "\\save\\save000.sav"));
        EXPECT_FALSE(fileExists(japanese + "\\Install.ini"));
        EXPECT_EQ(recordedVersion(), "absent");
    }
}

// The game installed in an ASCII folder under the program-files folder, on a system with
// per-user save folders: the save folder has the name the game uses, under every code page,
// and Install.ini names it in code page 932.
TEST_F(CodePages, ThePerUserSaveFolderHasTheGamesNameOnEveryCodePage)
{
    for (UINT codePage : kCodePages) {
        SCOPED_TRACE("code page " + std::to_string(codePage));
        freshScene();
        TempFolder local;
        hostSetWindowsVersion(VER_PLATFORM_WIN32_NT, 6);
        hostRegistrySetValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                             "ProgramFilesDir", REG_SZ, game.path() + std::string(1, '\0'));
        hostSetLocalAppData(local.path());
        recordGameFolder();

        runUnder(codePage, {}, {kApply});

        const std::string saveFolder = local.path() + "\\Quelm\\" + kTitleFolder + "\\save";
        EXPECT_TRUE(fileExists(saveFolder)) << "the folder the game looks in";
        EXPECT_EQ(fileContents(game / "Install.ini"), "save=" + saveFolder);
        // Only the three levels were made: no folder under a garbled name.
        std::vector<std::string> made;
        for (const std::string& change : changesMade())
            if (change.rfind("CreateDirectory", 0) == 0)
                made.push_back(change);
        EXPECT_EQ(made, (std::vector<std::string>{
                            "CreateDirectoryW " + local.path() + "\\Quelm",
                            "CreateDirectoryW " + local.path() + "\\Quelm\\" + kTitleFolder,
                            "CreateDirectoryW " + saveFolder}));
        EXPECT_EQ(messagesShown(), std::vector<std::string>{shownMessage("dialog", CAPTION, MB_OK,
                                                                         "更新は完了しました。")});
    }
}
