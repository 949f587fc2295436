// A logoff or shutdown while the updater runs: during an Apply the dialog answers "not now" and
// gives Windows its reason, exactly as long as it answers so, and where the session ends all
// the same the update stops with every game file old; before Apply, and once the files are
// written (the final message up), the session may end.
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
        EXPECT_EQ(hostEndSessionReasons(), std::vector<std::string>{vista ? kHoldReason : ""});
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

// The work has written every file and finished, but the session ends before the dialog's
// timer has read it: the outcome is taken all the same, and the completed update recorded.
TEST_F(UpdaterRun, SessionEndingAfterTheWorkEndedButBeforeItsReportRecordsTheUpdate)
{
    recordGameFolder();
    setRecordValue("Version", REG_BINARY, le32(1000));

    run({}, {kApply, kHostRunThreads, kHostForceEndSession});

    EXPECT_EQ(hostEndSessionAnswers(), std::vector<LRESULT>{FALSE});
    EXPECT_EQ(messagesShown(), std::vector<std::string>{}) << "the session ends: nothing to read";
    expectGameFilesUpdated();
    expectSaveDataDeleted();
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
    EXPECT_EQ(hostShutdownBlockReason(), "");
    EXPECT_FALSE(hostDialogHasTimer());
}

TEST_F(UpdaterRun, LogoffBeforeApplyMayGoAhead)
{
    recordGameFolder();

    run({}, {kHostAskEndSession, kApply});

    EXPECT_EQ(hostEndSessionAnswers(), std::vector<LRESULT>{TRUE});
    EXPECT_EQ(hostCallCount(HostCall::ShutdownBlockReasonCreate), 0u);
    expectGameFilesUntouched();
}

// Asked during the apply and during each final message: "not now" only while the files are
// written, with the reason then and only then. (Before the apply: LogoffBeforeApplyMayGoAhead.)
// A "yes" ends the session: only a completed update is recorded then.
TEST_F(UpdaterRun, LogoffIsRefusedWithItsReasonOnlyWhileTheFilesAreWritten)
{
    struct Scene {
        const char* label;
        bool payloadMissing;
        std::vector<int> answers;
        std::vector<std::string> messages;
        const char* recorded;
    };
    const Scene scenes[] = {
        {"completed", false, {kHostLogoffAsked}, {completionMessage()}, "type 3: F2 03 00 00"},
        {"a payload file not written",
         true,
         {IDOK, kHostLogoffAsked},
         {writeErrorMessage("pkadv.exe"), applyFailureMessage()},
         "absent"},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.label);
        hostReset();
        recordGameFolder();
        if (scene.payloadMissing)
            DeleteFileA((delivery / "pkadv.exe").c_str());

        run(scene.answers, {kApply, kHostAskEndSession, kHostRunThreads});

        EXPECT_EQ(hostEndSessionAnswers(), (std::vector<LRESULT>{FALSE, TRUE}))
            << "during the apply, and with the final message up";
        EXPECT_EQ(hostEndSessionReasons(), (std::vector<std::string>{kHoldReason, ""}));
        EXPECT_EQ(messagesShown(), scene.messages);
        EXPECT_EQ(hostShutdownBlockReason(), "");
        EXPECT_EQ(recordedVersion(), scene.recorded);
    }
}

// The files are written and the completion message is up when the session ends: the process
// ends with it, before WinMain would record the update, so the dialog records it.
TEST_F(UpdaterRun, SessionEndingDuringTheCompletionMessageRecordsTheUpdate)
{
    recordGameFolder();
    setRecordValue("Version", REG_BINARY, le32(1000));

    run({kHostLogoffForced}, {kApply});

    EXPECT_EQ(hostEndSessionAnswers(), std::vector<LRESULT>{TRUE});
    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
    expectGameFilesUpdated();
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
    EXPECT_EQ(hostCallCount(HostCall::RegSetValueExA), 1u) << "recorded once, by the dialog";
}
