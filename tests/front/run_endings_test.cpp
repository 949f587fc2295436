// Every way a run ends: what the user is told, what the record and the game's files hold
// afterwards, and that the exit code is 0 and the single-instance name is free again.
#include "updater_run.h"

// The single-instance name; tests hold it or create it again to learn whether a run has left it
// taken.
static const char kMutexName[] = "QXUPDATE Ver1.31";
// recordedVersion() text for a REG_BINARY (type 3) Version holding code 1000 or 1010, in the byte
// order le32 writes.
static const char kRecorded1000[] = "type 3: E8 03 00 00";
static const char kRecorded1010[] = "type 3: F2 03 00 00";

TEST_F(UpdaterRun, AnotherUpdaterRunningEndsSilentlyWithoutTouchingAnything)
{
    recordGameFolder();
    setRecordValue("Version", REG_BINARY, le32(1000));
    // The test owns the name first, so the run sees another updater and must end before opening
    // the record or the dialog.
    HANDLE first = CreateMutexA(nullptr, TRUE, kMutexName);
    ASSERT_NE(first, nullptr);

    run({}, {kApply});

    EXPECT_EQ(messagesShown(), std::vector<std::string>());
    EXPECT_EQ(hostCallCount(HostCall::RegOpenKeyExA), 0u) << "the record was opened";
    EXPECT_EQ(hostCallCount(HostCall::DialogBoxParamW), 0u) << "the dialog ran";
    EXPECT_EQ(recordedVersion(), kRecorded1000);
    expectGameFilesUntouched();
    expectSaveDataUntouched();

    // The first updater still holds the name.
    HANDLE again = CreateMutexA(nullptr, TRUE, kMutexName);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(again);
    // Both handles are closed so the name is free again for the next test.
    CloseHandle(first);
}

// One way a run ends: a setup, the message-box answers and dialog commands fed in order, and what
// must follow: the messages, the Version text ("absent" when there is no value), whether the
// dialog ran, and the state of the files.
struct Ending {
    const char* label;
    // Called on the fixture before the run, to record the folder or a version and to inject host
    // faults.
    void (*prepare)(UpdaterRun& run);
    std::vector<int> answers;
    std::vector<WPARAM> commands;
    std::vector<std::string> messages;
    std::string version;  // in the record afterwards
    // True when DialogBoxParamW was called, even where that call failed.
    bool dialogRuns;
    bool updated;  // the game's files replaced; otherwise they and the save data are untouched
};

static void PrintTo(const Ending& c, std::ostream* out)
{
    *out << c.label;
}

class RunEnding : public UpdaterRun, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunEnding, TellsTheUserAndRecordsAsExpected)
{
    const Ending& ending = GetParam();
    ending.prepare(*this);

    run(ending.answers, ending.commands);

    EXPECT_EQ(messagesShown(), ending.messages);
    EXPECT_EQ(recordedVersion(), ending.version);
    // Whenever the dialog runs it is created from template #101.
    EXPECT_EQ(hostTraceOf(HostCall::DialogBoxParamW),
              ending.dialogRuns ? std::vector<std::string>{"#101"} : std::vector<std::string>())
        << "dialog template";
    if (ending.updated) {
        expectGameFilesUpdated();
    } else {
        expectGameFilesUntouched();
        expectSaveDataUntouched();
    }
    // GetLastError 0 means the name was created fresh, so no handle to it outlives the run,
    // however the run ended.
    HANDLE next = CreateMutexA(nullptr, TRUE, kMutexName);
    EXPECT_EQ(GetLastError(), 0u) << "the single-instance name is still held";
    CloseHandle(next);
}

// A missing key and a record that exists but can only be read both count as not installed, before
// the dialog. A recorded 1010, or a REG_DWORD 5000, brings the question: declining leaves the
// record alone, accepting writes 1010 as REG_BINARY over the higher code. Exit records nothing,
// and a dialog that cannot be created ends the run silently.
INSTANTIATE_TEST_SUITE_P(
    , RunEnding,
    ::testing::Values(Ending{"NoRecordKey",
                             [](UpdaterRun&) {},
                             {},
                             {kApply},
                             {notInstalledMessage()},
                             "absent",
                             false,
                             false},
                      Ending{"RecordTheUserMayOnlyRead",
                             [](UpdaterRun& run) {
                                 // The key exists with the folder in it, yet the run must still
                                 // refuse it as not installed.
                                 hostRegistryCreateKey(HKEY_CURRENT_USER, RECORD_KEY,
                                                       /*readOnly=*/true);
                                 run.recordGameFolder();
                             },
                             {},
                             {kApply},
                             {notInstalledMessage()},
                             "absent",
                             false,
                             false},
                      Ending{"ReapplyDeclined",
                             [](UpdaterRun& run) {
                                 run.recordGameFolder();
                                 run.setRecordValue("Version", REG_BINARY, le32(1010));
                             },
                             {IDCANCEL},
                             {kApply},
                             {reapplyQuestion()},
                             kRecorded1010,
                             false,
                             false},
                      Ending{"ReapplyAcceptedOverAHigherDwordCode",
                             [](UpdaterRun& run) {
                                 run.recordGameFolder();
                                 run.setRecordValue("Version", REG_DWORD, le32(5000));
                             },
                             {IDOK},
                             {kApply},
                             {reapplyQuestion(), completionMessage()},
                             kRecorded1010,
                             true,
                             true},
                      Ending{"Exit",
                             [](UpdaterRun& run) { run.recordGameFolder(); },
                             {},
                             {kExit},
                             {},
                             "absent",
                             true,
                             false},
                      Ending{"DialogCannotBeCreated",
                             [](UpdaterRun& run) {
                                 run.recordGameFolder();
                                 // Every DialogBoxParamW fails from the first call on, so no later
                                 // attempt can open the dialog.
                                 hostInjectFault(HostCall::DialogBoxParamW, 0,
                                                 FaultRepeat::FromThenOn, ERROR_NOT_ENOUGH_MEMORY);
                             },
                             {},
                             {kApply},
                             {},
                             "absent",
                             true,
                             false},
                      Ending{"Completed",
                             [](UpdaterRun& run) { run.recordGameFolder(); },
                             {},
                             {kApply},
                             {completionMessage()},
                             kRecorded1010,
                             true,
                             true},
                      Ending{"CompletedButTheRecordCannotBeReopened",
                             [](UpdaterRun& run) {
                                 run.recordGameFolder();
                                 run.setRecordValue("Version", REG_BINARY, le32(1000));
                                 // Index 1 fails only the second open, the one that would record
                                 // the update; the first, which reads the record, succeeds, so the
                                 // files are updated while the record keeps 1000 and a registry
                                 // error follows the completion message.
                                 hostInjectFault(HostCall::RegOpenKeyExA, 1, FaultRepeat::Once,
                                                 ERROR_ACCESS_DENIED);
                             },
                             {},
                             {kApply},
                             {completionMessage(), registryErrorMessage()},
                             kRecorded1000,
                             true,
                             true},
                      Ending{"SingleInstanceMutexCannotBeCreated",
                             [](UpdaterRun& run) {
                                 run.recordGameFolder();
                                 // The first CreateMutexA fails, yet the update still runs to
                                 // completion and is recorded.
                                 hostInjectFault(HostCall::CreateMutexA, 0, FaultRepeat::Once,
                                                 ERROR_ACCESS_DENIED);
                             },
                             {},
                             {kApply},
                             {completionMessage()},
                             kRecorded1010,
                             true,
                             true}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.label); });
