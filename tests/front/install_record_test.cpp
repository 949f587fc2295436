// What the installation record yields: the version and folder the dialog shows, the re-apply
// question, and the InstallFolder data that count as "not installed".
#include "resource.h"
#include "updater_run.h"

// One recorded Version value, the text the version control should then show, and whether the
// re-apply question is expected; the code is shown as thousandths, so 1010 shows "1.010" and 999
// shows "0.999".
struct VersionCase {
    const char* label;
    DWORD type;        // REG_NONE: no Version value
    std::string data;  // Version's bytes
    const char* shown;
    bool asks;  // the re-apply question comes before the dialog
};

// Google Test prints a failing parameter through PrintTo; only the label is printed, so a failure
// names its case rather than dumping the bytes.
static void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.label;
}

class RecordedVersion : public UpdaterRun, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RecordedVersion, IsShownAndDecidesTheQuestion)
{
    const VersionCase& c = GetParam();
    // The folder is recorded first so the run gets past the not-installed check and reaches the
    // dialog.
    recordGameFolder();
    if (c.type != REG_NONE)
        setRecordValue("Version", c.type, c.data);

    // IDOK accepts the re-apply question wherever it is asked, so the dialog opens in every case
    // and Exit then ends the run without applying.
    run({IDOK}, {kExit});

    EXPECT_EQ(hostControlText(IDC_VERSION), c.shown);
    EXPECT_EQ(hostControlText(IDC_FOLDER), game.path());
    // The question comes only when the recorded code is at least 1010: 1009 is not asked, while
    // 1010 and 10000 are.
    EXPECT_EQ(messagesShown(),
              c.asks ? std::vector<std::string>{reapplyQuestion()} : std::vector<std::string>());
}

// Cases: no Version value shows 1.000 and is not asked, while a value with no bytes shows 0.000;
// REG_DWORD and REG_BINARY are read alike; fewer than four bytes are the low bytes with the rest
// zero, so the single byte 7 shows 0.007; more than four bytes are treated like no value;
// 0xFFFFFFFF is 4294967295 thousandths, shown as 4294967.295, and is asked, so the code is
// compared as unsigned.
INSTANTIATE_TEST_SUITE_P(
    , RecordedVersion,
    ::testing::Values(VersionCase{"NoValue", REG_NONE, "", "1.000", false},
                      VersionCase{"Code1000", REG_BINARY, le32(1000), "1.000", false},
                      VersionCase{"Code1009", REG_BINARY, le32(1009), "1.009", false},
                      VersionCase{"Code1010", REG_BINARY, le32(1010), "1.010", true},
                      VersionCase{"Code999", REG_BINARY, le32(999), "0.999", false},
                      VersionCase{"Code0", REG_BINARY, le32(0), "0.000", false},
                      VersionCase{"Code10000", REG_BINARY, le32(10000), "10.000", true},
                      VersionCase{"LargestCodeComparedUnsigned", REG_BINARY, le32(0xFFFFFFFF),
                                  "4294967.295", true},
                      VersionCase{"DwordCode1010", REG_DWORD, le32(1010), "1.010", true},
                      VersionCase{"NoData", REG_BINARY, "", "0.000", false},
                      VersionCase{"OneByteIsTheLowByte", REG_BINARY, "\x07", "0.007", false},
                      VersionCase{"TwoBytes", REG_BINARY, "\xF2\x03", "1.010", true},
                      VersionCase{"ThreeBytes", REG_BINARY, std::string("\xA0\x86\x01", 3),
                                  "100.000", true},
                      VersionCase{"FiveBytesAreTooMany", REG_BINARY,
                                  le32(1010) + std::string(1, '\0'), "1.000", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
        // The label becomes the test name, so labels must stay unique and use only letters, digits
        // and underscores.
        return std::string(info.param.label);
    });

// One InstallFolder setup and the folder the dialog must show, or null where the run must refuse
// it as not installed.
struct FolderCase {
    const char* label;
    DWORD type;         // REG_NONE: no InstallFolder value
    std::string data;   // InstallFolder's bytes
    const char* shown;  // null: not installed
};

static void PrintTo(const FolderCase& c, std::ostream* out)
{
    *out << c.label;
}

class RecordedFolder : public UpdaterRun, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RecordedFolder, IsShownWholeOrRefusedAsNotInstalled)
{
    const FolderCase& c = GetParam();
    // The key is created bare, so InstallFolder holds only what the case writes, or nothing.
    hostRegistryCreateKey(HKEY_CURRENT_USER, RECORD_KEY);
    if (c.type != REG_NONE)
        setRecordValue("InstallFolder", c.type, c.data);
    // Code 1000 is below 1010, so no re-apply question comes and no answers are needed.
    setRecordValue("Version", REG_BINARY, le32(1000));

    // With no answers and only Exit, a refused folder must end the run before the dialog opens.
    run({}, {kExit});

    if (c.shown) {
        EXPECT_EQ(hostControlText(IDC_FOLDER), c.shown);
        EXPECT_EQ(messagesShown(), std::vector<std::string>());
    } else {
        EXPECT_EQ(messagesShown(), std::vector<std::string>{notInstalledMessage()});
        EXPECT_EQ(hostCallCount(HostCall::DialogBoxParamW), 0u) << "the dialog ran";
    }
    // Reading the record, whether the folder is accepted or refused, never writes it.
    EXPECT_EQ(hostCallCount(HostCall::RegSetValueExA), 0u) << "the record was written";
}

static const std::string kFolder = "D:\\Games\\ぴこぺこらんど";
// "D:\" plus 256 characters is 259 bytes, the longest folder accepted; with its terminator that is
// 260 bytes, and one byte more, terminated or not, is refused.
static const std::string kFolderOf259Bytes = "D:\\" + std::string(256, 'x');

// The value's type is not checked, and the terminator may be left off when the path fits; a
// missing value, an empty string and zero bytes all count as not installed.
INSTANTIATE_TEST_SUITE_P(
    , RecordedFolder,
    ::testing::Values(FolderCase{"TerminatedPath", REG_SZ, kFolder + '\0', kFolder.c_str()},
                      FolderCase{"TypeIsNotExamined", REG_BINARY, kFolder + '\0', kFolder.c_str()},
                      FolderCase{"StoredWithoutTerminator", REG_SZ, kFolder, kFolder.c_str()},
                      FolderCase{"LongestPathIsShownWhole", REG_SZ, kFolderOf259Bytes + '\0',
                                 kFolderOf259Bytes.c_str()},
                      FolderCase{"Missing", REG_NONE, "", nullptr},
                      FolderCase{"Empty", REG_SZ, std::string(1, '\0'), nullptr},
                      FolderCase{"NoData", REG_SZ, "", nullptr},
                      FolderCase{"OneByteTooLong", REG_SZ, kFolderOf259Bytes + "y" + '\0', nullptr},
                      FolderCase{"FullBufferWithoutTerminator", REG_SZ, kFolderOf259Bytes + "y",
                                 nullptr}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });
