// Install.ini: its exact bytes, and that a failed write leaves the earlier file whole.
#include <gtest/gtest.h>

#include <string>

#include "host_control.h"
#include "save_data.h"
#include "savedata_state.h"
#include "test_files.h"

namespace {

// CRLF lines and a second section; a successful write replaces all of it with the single save
// line.
const char kOldIni[] = "save=D:\\Old\\place\\of\\the\\saves\r\n[other]\r\nkey=value\r\n";

class InstallIni : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears faults, registry, drives and traces left by any earlier test.
        hostReset();
        std::string host = temp_.path();
        for (char& c : host)
            if (c == '\\')
                c = '/';
        // The host path is passed with forward slashes, and D: then names the temporary folder.
        hostMapDrive('D', host);
        makeFolder("D:\\Game");
        makeFolder("D:\\Program Files");
        makeFolder("D:\\Program Files\\Game");
        makeFolder("D:\\Local");
    }
    // Reset again so nothing set here carries into the next test.
    void TearDown() override { hostReset(); }

    TempFolder temp_;
};

}  // namespace

TEST_F(InstallIni, HoldsExactlyTheSaveEntryInPlaceOfWhatWasThere)
{
    struct Case {
        const char* label;
        const char* installFolder;
        DWORD majorVersion;
        const char* expected;
    } cases[] = {
        {"fallback: the 17 bytes of D:\\Game", "D:\\Game", 5, "save=D:\\Game\\save"},
        {"install folder ending in a backslash, kept as built", "D:\\Game\\", 5,
         "save=D:\\Game\\\\save"},
        {"per-user folder, in code page 932", "D:\\Program Files\\Game", 6,
         "save=D:\\Local\\Quelm\\" TITLE_FOLDER_NAME "\\save"},
    };
    // The value is 17 bytes: the 16 characters of "D:\Program Files" and its terminator.
    hostRegistryCreateKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion");
    hostRegistrySetValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                         "ProgramFilesDir", REG_SZ, std::string("D:\\Program Files", 17));
    hostSetLocalAppData("D:\\Local");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string ini = std::string(c.installFolder) + "\\Install.ini";
        // Rewritten every pass so that each case replaces the same earlier content.
        writeFile(ini, kOldIni);
        // Major version 5 leads to the fallback folder; version 6, with the install folder inside
        // Program Files, leads to the per-user folder.
        hostSetWindowsVersion(VER_PLATFORM_WIN32_NT, c.majorVersion);
        setInstallFolder(c.installFolder);
        // This fills saveFolder, the path writeInstallIni writes after "save=".
        ASSERT_EQ(prepareSaveFolder("Quelm", TITLE_FOLDER_NAME), 1);

        EXPECT_EQ(writeInstallIni(), 1);

        // Exact bytes: no CRLF and no trailing newline after the save entry.
        EXPECT_EQ(fileContents(ini), c.expected);
        // Install.in~, the content written beside the file, must not remain whatever the outcome.
        EXPECT_FALSE(fileExists(std::string(c.installFolder) + "\\Install.in~"));
        EXPECT_EQ(hostOpenHandles(), 0u);
    }
}

// A step of the writing that fails once is ridden out (beside the file, then in its place);
// one that fails again in place leaves the earlier content whole, not an empty or cut file.
TEST_F(InstallIni, FailedWriteLeavesTheEarlierFileWhole)
{
    const std::string newIni = "save=D:\\Game\\save";
    struct Case {
        const char* label;
        HostCall call;
        // The calls that succeed before faults begin, so 1 with CreateFileA lets the original open
        // through and fails the next one.
        unsigned succeedFirst;
        unsigned times;  // calls in a row that fail
        bool shortWrite;
        int result;
    } cases[] = {
        {"the file cannot be opened for writing", HostCall::CreateFileA, 0, 1, false, 0},
        {"the new content cannot be created beside it", HostCall::CreateFileA, 1, 1, false, 1},
        {"the write fails once", HostCall::WriteFile, 0, 1, false, 1},
        {"the write fails beside it and in its place", HostCall::WriteFile, 0, 2, false, 0},
        {"the write comes up short twice", HostCall::WriteFile, 0, 2, true, 0},
        {"the flush fails twice", HostCall::FlushFileBuffers, 0, 2, false, 0},
        {"the replacement is refused throughout", HostCall::MoveFileExA, 0, 6, false, 1},
    };
    setInstallFolder("D:\\Game");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile("D:\\Game\\Install.ini", kOldIni);
        // saveFolder is set directly, bypassing prepareSaveFolder, so only the writing steps are
        // exercised; the path matches newIni.
        wsprintfA(saveFolder, "%s", "D:\\Game\\save");
        if (c.shortWrite)
            hostInjectShortTransferTimes(c.call, c.succeedFirst, c.times, 3);
        else
            hostInjectFaultTimes(c.call, c.succeedFirst, c.times, ERROR_ACCESS_DENIED);

        EXPECT_EQ(writeInstallIni(), c.result);

        // Faults are cleared before reading back so that fileContents is not hit by them.
        hostClearFaults();
        // Result 1 means the new entry is in place; result 0 means kOldIni is still there byte for
        // byte.
        EXPECT_EQ(fileContents("D:\\Game\\Install.ini"), c.result ? newIni : kOldIni);
        EXPECT_FALSE(fileExists("D:\\Game\\Install.in~"));
        EXPECT_EQ(hostOpenHandles(), 0u);
        // Failures are reported only through the result, never by a message box.
        EXPECT_TRUE(hostMessageBoxes().empty());
    }
}
