// A logoff or shutdown while the updater runs: during an Apply the dialog answers "not now" and
// gives Windows its reason, and where the session ends all the same the update stops with
// every game file old; before Apply, or after it, the session may end.
#include "updater_run.h"

namespace {

const char kHoldReason[] = "ゲームを更新しています。終わるまでお待ち下さい。";

}  // namespace

TEST_F(UpdaterRun, LogoffDuringTheApplyIsHeldBackAndTheUpdateCompletes)
{
    for (bool vista : {true, false}) {
        SCOPED_TRACE(vista ? "Windows Vista on: the reason is shown" : "Windows XP: no reason");
        hostReset();
        recordGameFolder();
        hostSetWindowsVersion(VER_PLATFORM_WIN32_NT, 5);
        hostSetShutdownBlockReasonCalls(vista);

        run({}, {kApply, kHostAskEndSession, kHostRunThreads});

        EXPECT_EQ(hostEndSessionAnswers(), std::vector<LRESULT>{FALSE});
        EXPECT_EQ(hostTraceOf(HostCall::ShutdownBlockReasonCreate),
                  vista ? std::vector<std::string>{kHoldReason} : std::vector<std::string>{});
        EXPECT_EQ(hostCallCount(HostCall::ShutdownBlockReasonDestroy), vista ? 1u : 0u);
        EXPECT_EQ(hostShutdownBlockReason(), "") << "the reason is taken back at the end";
        EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
        expectGameFilesUpdated();
        EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
    }
}

TEST_F(UpdaterRun, SessionEndingAnywayDuringTheApplyStopsItWithEveryFileOld)
{
    recordGameFolder();
    setRecordValue("Version", REG_BINARY, le32(1000));

    run({}, {kApply, kHostForceEndSession});

    EXPECT_EQ(hostEndSessionAnswers(), std::vector<LRESULT>{FALSE});
    EXPECT_EQ(messagesShown(), std::vector<std::string>{}) << "the session ends: nothing to read";
    expectGameFilesUntouched();
    expectSaveDataUntouched();
    EXPECT_EQ(recordedVersion(), "type 3: E8 03 00 00");
    for (const char* name : {"pkadv.ex~", "pkadv.ex!", "Archive.da~", "Instdata.pa~"})
        EXPECT_FALSE(fileExists(game / name)) << name << " left behind";
}

TEST_F(UpdaterRun, LogoffBeforeApplyMayGoAhead)
{
    recordGameFolder();

    run({}, {kHostAskEndSession, kApply});

    EXPECT_EQ(hostEndSessionAnswers(), std::vector<LRESULT>{TRUE});
    EXPECT_EQ(hostCallCount(HostCall::ShutdownBlockReasonCreate), 0u);
    expectGameFilesUntouched();
}
