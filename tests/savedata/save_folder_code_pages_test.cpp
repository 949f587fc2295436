// The save folder and Install.ini on systems of code page 932, 1252 and UTF-8 (65001): the game
// reads Install.ini in code page 932 on every one of them, so its bytes are the same, and the
// folder made is the one they name, on both branches of the choice. A folder that code page
// 932 cannot name takes the per-user branch, or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_control.h"
#include "save_data.h"
#include "savedata_state.h"
#include "test_files.h"

namespace {

const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char kPerUserSave[] = "D:\\Local\\Quelm\\" TITLE_FOLDER_NAME "\\save";

// "D:\Café": a name code pages 1252 and UTF-8 hold and code page 932 lacks.
std::string cafeIn(UINT codePage)
{
    return codePage == 1252 ? "D:\\Caf\xE9" : "D:\\Caf\xC3\xA9";
}

// A text from one code page into another, through the layer's own conversions.
std::string recoded(const std::string& text, UINT from, UINT to)
{
    WCHAR wide[MAX_PATH];
    char bytes[MAX_PATH * 3];
    MultiByteToWideChar(from, 0, text.c_str(), -1, wide, MAX_PATH);
    WideCharToMultiByte(to, 0, wide, -1, bytes, sizeof bytes, NULL, NULL);
    return bytes;
}

class SaveFolderCodePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostReset();
        std::string host = temp_.path();
        for (char& c : host)
            if (c == '\\')
                c = '/';
        hostMapDrive('D', host);
        for (const char* folder : {"D:\\Program Files", "D:\\Program Files\\ゲーム", "D:\\ゲーム",
                                   "D:\\Games", "D:\\Local"})
            makeFolder(folder);
        hostRegistryCreateKey(HKEY_LOCAL_MACHINE, kCurrentVersionKey, true);
        hostRegistrySetValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProgramFilesDir", REG_SZ,
                             std::string("D:\\Program Files") + '\0');
        hostSetLocalAppData("D:\\Local");
    }
    void TearDown() override { hostReset(); }

    // prepareSaveFolder and, when it succeeds, writeInstallIni, under `codePage` with
    // installFolder in that code page's bytes; the folders requested, in code page 932.
    int prepareAndWrite(UINT codePage, DWORD majorVersion, const std::string& folder,
                        std::vector<std::string>* requested)
    {
        hostSetWindowsVersion(VER_PLATFORM_WIN32_NT, majorVersion);
        hostSetCodePage(codePage);
        setInstallFolder(folder);
        size_t before = hostTrace().size();
        int prepared = prepareSaveFolder("Quelm", TITLE_FOLDER_NAME);
        if (prepared)
            writeInstallIni();
        hostSetCodePage(932);
        for (size_t i = before; i < hostTrace().size(); ++i) {
            const HostTrace& call = hostTrace()[i];
            if (call.call == HostCall::CreateDirectoryA)
                requested->push_back(recoded(call.argument, codePage, 932) + " (A)");
            else if (call.call == HostCall::CreateDirectoryW)
                requested->push_back(call.argument + " (W)");
        }
        return prepared;
    }

    TempFolder temp_;
};

}  // namespace

TEST_F(SaveFolderCodePages, InstallIniNamesTheFolderMadeInCodePage932OnBothBranches)
{
    struct Case {
        const char* label;
        DWORD majorVersion;
        std::string folder;  // in code page 932
        std::vector<std::string> made;
        std::string saveFolder;
    };
    const std::string perUserLevels[] = {"D:\\Local\\Quelm (W)",
                                         "D:\\Local\\Quelm\\" TITLE_FOLDER_NAME " (W)",
                                         std::string(kPerUserSave) + " (W)"};
    const Case cases[] = {
        {"fallback, ASCII name", 6, "D:\\Games", {"D:\\Games\\save (A)"}, "D:\\Games\\save"},
        {"fallback, Japanese name", 6, "D:\\ゲーム", {"D:\\ゲーム\\save (A)"}, "D:\\ゲーム\\save"},
        {"per-user, Japanese name in Program Files",
         6,
         "D:\\Program Files\\ゲーム",
         {perUserLevels[0], perUserLevels[1], perUserLevels[2]},
         kPerUserSave},
    };
    for (UINT codePage : {932u, 1252u, 65001u}) {
        for (const Case& c : cases) {
            // Code page 1252 holds no Japanese name: the front leaves such a folder alone.
            if (codePage == 1252 && c.folder != "D:\\Games")
                continue;
            SCOPED_TRACE(std::string(c.label) + " under code page " + std::to_string(codePage));
            std::vector<std::string> made;

            int prepared =
                prepareAndWrite(codePage, c.majorVersion, recoded(c.folder, 932, codePage), &made);

            EXPECT_EQ(prepared, 1);
            EXPECT_EQ(made, c.made);
            EXPECT_TRUE(fileExists(c.saveFolder)) << "the folder the game looks in";
            EXPECT_EQ(saveFolder, c.saveFolder);
            EXPECT_EQ(fileContents(c.folder + "\\Install.ini"), "save=" + c.saveFolder);
        }
    }
}

TEST_F(SaveFolderCodePages, AFolderCodePage932CannotNameTakesThePerUserBranchOrNone)
{
    for (UINT codePage : {1252u, 65001u}) {
        SCOPED_TRACE("code page " + std::to_string(codePage));
        std::vector<std::string> made;
        EXPECT_EQ(prepareAndWrite(codePage, 6, cafeIn(codePage), &made), 1)
            << "outside Program Files, on a system with per-user folders";
        EXPECT_EQ(saveFolder, std::string(kPerUserSave));
        EXPECT_EQ(made.size(), 3u);
        EXPECT_TRUE(fileExists(kPerUserSave));

        made.clear();
        EXPECT_EQ(prepareAndWrite(codePage, 5, cafeIn(codePage), &made), 0)
            << "no per-user folders: no folder the game could be told of";
        EXPECT_EQ(saveFolder, std::string());
        EXPECT_EQ(made, std::vector<std::string>());
    }
}
