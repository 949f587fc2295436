// Apply: the payload files, then the save data, then the message, then the record; and what
// a failure on the way leaves behind.
#include "updater_run.h"

#include "archive_format.h"
#include "released_payload.h"
#include "test_digest.h"

// Position in the trace of the first (or last) call of `call` whose argument contains `part`;
// -1 when there is none.
static long traced(const std::vector<HostTrace>& trace, HostCall call, const std::string& part,
                   bool last = false)
{
    long found = -1;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].call == call && trace[i].argument.find(part) != std::string::npos) {
            found = static_cast<long>(i);
            if (!last)
                break;
        }
    }
    return found;
}

TEST_F(UpdaterRun, ApplyWritesThePayloadThenResetsSavesThenRecords)
{
    recordGameFolder();

    run({}, {kApply});

    expectGameFilesUpdated();
    expectSaveDataDeleted();
    EXPECT_EQ(fileContents(game / "Install.ini"), "save=" + game.path() + "\\save");
    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});

    auto at = [&](HostCall call, const std::string& part, bool last = false) {
        return traced(runTrace, call, part, last);
    };
    // The last file call on a payload target, or on its staging file beside it (the target's
    // name with its last byte replaced).
    long lastPayloadWrite = -1;
    for (size_t i = 0; i < runTrace.size(); ++i) {
        if (runTrace[i].call != HostCall::CreateFileA && runTrace[i].call != HostCall::MoveFileExA)
            continue;
        for (const char* stem : {"pkadv.ex", "Archive.da", "Instdata.pa"}) {
            if (runTrace[i].argument.rfind(game / stem, 0) == 0)
                lastPayloadWrite = static_cast<long>(i);
        }
    }
    struct Step {
        const char* what;
        long at;
    };
    const Step steps[] = {
        {"last payload file written", lastPayloadWrite},
        {"first save file deleted", at(HostCall::DeleteFileA, game / "save\\")},
        {"save folder chosen", at(HostCall::GetVersionExA, "")},
        {"Install.ini written", at(HostCall::CreateFileA, "Install.ini")},
        {"completion shown", at(HostCall::MessageBoxW, "")},
        {"record written", at(HostCall::RegSetValueExA, "Version")},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        EXPECT_GE(steps[i].at, 0) << steps[i].what << ": not in the trace";
        if (i > 0) {
            EXPECT_LT(steps[i - 1].at, steps[i].at)
                << steps[i - 1].what << " before " << steps[i].what;
        }
    }
    // The record is opened afresh after the dialog: it is not held while the dialog runs.
    EXPECT_EQ(hostTraceOf(HostCall::RegOpenKeyExA),
              (std::vector<std::string>{RECORD_KEY, RECORD_KEY}));
    EXPECT_LT(at(HostCall::DialogBoxParamW, ""), at(HostCall::RegOpenKeyExA, "", true));
}

TEST_F(UpdaterRun, PayloadWriteFailureShowsBothReportsAndLeavesSavesAndRecord)
{
    recordGameFolder();
    setRecordValue("Version", REG_BINARY, le32(1000));
    // The second target cannot be written: a folder stands in its place.
    DeleteFileA((game / "Archive.dat").c_str());
    makeFolder(game / "Archive.dat");

    run({}, {kApply});

    EXPECT_EQ(messagesShown(),
              (std::vector<std::string>{writeErrorMessage("Archive.dat"), applyFailureMessage()}));
    EXPECT_EQ(fileContents(game / "pkadv.exe"), oldContentsOf("pkadv.exe"))
        << "one update: nothing replaced";
    EXPECT_EQ(fileContents(game / "Instdata.pak"), oldContentsOf("Instdata.pak"));
    expectSaveDataUntouched();
    EXPECT_FALSE(fileExists(game / "Install.ini"));
    EXPECT_EQ(hostCallCount(HostCall::GetVersionExA), 0u) << "the save folder was prepared";
    EXPECT_EQ(recordedVersion(), "type 3: E8 03 00 00");
}

TEST_F(UpdaterRun, SaveFolderThatCannotBeMadeStillCompletesWithoutInstallIni)
{
    recordGameFolder();
    // The per-user branch (installed under the program-files folder on a major version 6),
    // with a local application-data folder that does not exist: no level can be created.
    hostSetWindowsVersion(VER_PLATFORM_WIN32_NT, 6);
    hostRegistrySetValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                         "ProgramFilesDir", REG_SZ, game.path() + '\0');
    hostSetLocalAppData(game / "NoSuchFolder");

    run({}, {kApply});

    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
    expectGameFilesUpdated();
    expectSaveDataDeleted();
    EXPECT_FALSE(fileExists(game / "Install.ini"));
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
}

TEST_F(UpdaterRun, CommandsCountOnlyWithNotificationCodeZero)
{
    recordGameFolder();

    // Exit with a notification code is ignored; so is Apply with one; then Apply is clicked.
    run({}, {MAKEWPARAM(IDCANCEL, 1), MAKEWPARAM(IDOK, 0x0300), kApply});

    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
    expectGameFilesUpdated();
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
}

// The bar's messages, in order: "range <low> <high>" and "position <n>".
static std::vector<std::string> barMessages()
{
    std::vector<std::string> shown;
    for (const HostControlMessage& sent : hostControlMessages()) {
        if (sent.controlId != 1002)
            continue;
        if (sent.message == PBM_SETRANGE32)
            shown.push_back("range " + std::to_string(sent.wParam) + " " +
                            std::to_string(sent.lParam));
        else
            shown.push_back("position " + std::to_string(sent.wParam));
    }
    return shown;
}

// A tick of the dialog's timers whenever the work is about to write a file: the dialog reads
// the work's record while the work goes on, as its thread does on Windows.
static void tickAtEveryWrite()
{
    hostOnCall(HostCall::WriteFile, 0, [] {
        hostTickTimers();
        tickAtEveryWrite();
    });
}

// The apply runs on a thread of its own (the host layer runs it where the script says): before
// it ends, Exit, Apply again, Enter, Escape and the close box (which the platform delivers as
// the first two) change nothing; Apply and Exit are disabled and the bar, made in the band
// between the notices' frame and the buttons, follows the bytes written to its end, as the
// dialog reads them on its timer.
TEST_F(UpdaterRun, WhileTheApplyRunsNoCommandCountsAndTheBarFollowsIt)
{
    recordGameFolder();
    tickAtEveryWrite();

    run({}, {kApply, kHostTimerTick, kExit, kApply, kExit, kHostRunThreads});

    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
    expectGameFilesUpdated();
    expectSaveDataDeleted();
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
    EXPECT_FALSE(hostControlEnabled(IDOK));
    EXPECT_FALSE(hostControlEnabled(IDCANCEL));
    EXPECT_FALSE(hostDialogHasTimer()) << "the timer ends with the work";

    ASSERT_EQ(hostCreatedControls().size(), 1u);
    const HostCreatedControl& bar = hostCreatedControls()[0];
    EXPECT_EQ(bar.className, "msctls_progress32");
    EXPECT_EQ(bar.id, 1002);
    EXPECT_EQ(bar.style, (DWORD)(WS_CHILD | WS_VISIBLE));
    // The host's dialog units are 2 pixels each way: the notices' frame ends at 128 units, the
    // buttons start at 143, and the frames span 7 to 188.
    EXPECT_GE(bar.y, 2 * 128);
    EXPECT_LE(bar.y + bar.height, 2 * 143);
    EXPECT_EQ(bar.x, 2 * 7);
    EXPECT_EQ(bar.x + bar.width, 2 * 188);

    // Each payload is one piece: a tick before the second and the third payload's write finds
    // the bytes of those before, in thousandths of their sum, and a later one the whole. A
    // tick that finds nothing new (the one before the work started, the one before the first
    // write) moves nothing.
    std::vector<std::string> expected = {"range 0 1000"};
    size_t total = 0, done = 0;
    for (const char* name : {"pkadv.exe", "Archive.dat", "Instdata.pak"})
        total += payloadOf(name).size();
    for (const char* name : {"pkadv.exe", "Archive.dat", "Instdata.pak"}) {
        done += payloadOf(name).size();
        expected.push_back("position " + std::to_string(done * 1000 / total));
    }
    EXPECT_EQ(barMessages(), expected);
}

// The bar moves only forward and the end is reported once, however the ticks fall: none
// while the work runs (the bar then jumps to its end), many, and ticks that come while the
// final message is up, where the timer could not be killed too.
TEST_F(UpdaterRun, TheBarNeverGoesBackAndTheEndIsReportedOnce)
{
    struct Scene {
        const char* label;
        bool tickWhileWriting;
        bool killRefused;
    };
    const Scene scenes[] = {
        {"no tick while the work runs", false, false},
        {"a tick at every write", true, false},
        {"the timer not killed", true, true},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.label);
        hostReset();
        recordGameFolder();
        if (scene.tickWhileWriting)
            tickAtEveryWrite();
        if (scene.killRefused)
            hostInjectFault(HostCall::KillTimer, 0, FaultRepeat::FromThenOn,
                            ERROR_INVALID_PARAMETER);
        unsigned ticksDuringMessage = 0;
        hostOnCall(HostCall::MessageBoxW, 0, [&ticksDuringMessage] {
            ticksDuringMessage += hostTickTimers();
            ticksDuringMessage += hostTickTimers();
        });

        run({}, {kApply, kHostTimerTick, kHostTimerTick, kHostRunThreads});

        EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
        EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
        EXPECT_EQ(hostCallCount(HostCall::RegSetValueExA), 1u);
        EXPECT_EQ(ticksDuringMessage, scene.killRefused ? 2u : 0u);
        std::vector<std::string> bar = barMessages();
        ASSERT_GE(bar.size(), 2u);
        EXPECT_EQ(bar.back(), "position 1000");
        long last = -1;
        for (size_t i = 1; i < bar.size(); ++i) {
            long position = std::stol(bar[i].substr(sizeof "position"));
            EXPECT_GT(position, last) << "went back or stood still at message " << i;
            last = position;
        }
        if (!scene.tickWhileWriting) {
            EXPECT_EQ(bar.size(), 2u) << "from empty to full at the end";
        }
    }
}

// A released updater writes only its payload: one that is other than released is refused with
// one message of its own (not the apply-failure message, which would send the player after a
// running game), and nothing at all changes.
class ReleasedRun : public UpdaterRun {
protected:
    // Hashed before SetUp, which makes any call into a DLL not bound by the run a failure.
    ReleasedRun()
    {
        for (int i = 0; i < 3; ++i) {
            payloadDigests[i] = sha256Of(payloadOf(kNames[i]));
            otherDigests[i] = sha256Of(oldContentsOf(kNames[i]));
        }
    }
    // The digests built into the updater: those of the payloads, but for `otherName`'s, which
    // is that of other bytes.
    void release(const char* otherName)
    {
        for (int i = 0; i < 3; ++i) {
            bool other = otherName && std::string(kNames[i]) == otherName;
            const std::string& digest = other ? otherDigests[i] : payloadDigests[i];
            std::copy(digest.begin(), digest.end(), digests[i].bytes);
        }
        releasedPayload = digests;
    }
    void expectNothingChanged()
    {
        expectGameFilesUntouched();
        expectSaveDataUntouched();
        EXPECT_EQ(hostCallCount(HostCall::GetVersionExA), 0u) << "the save folder was prepared";
        EXPECT_EQ(recordedVersion(), "absent");
        for (const char* staging : {"pkadv.ex~", "Archive.da~", "Instdata.pa~"})
            EXPECT_FALSE(fileExists(game / staging)) << staging;
    }
    const char* const kNames[3] = {"pkadv.exe", "Archive.dat", "Instdata.pak"};
    std::string payloadDigests[3], otherDigests[3];
    PayloadDigest digests[3];
};

TEST_F(ReleasedRun, EveryPayloadTheReleasedOneCompletes)
{
    release(nullptr);
    recordGameFolder();
    run({}, {kApply});
    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
    expectGameFilesUpdated();
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
}

TEST_F(ReleasedRun, PayloadOtherThanReleasedIsRefusedWithOneMessageAndNothingChanges)
{
    release("Instdata.pak");
    recordGameFolder();
    run({}, {kApply});
    EXPECT_EQ(messagesShown(), std::vector<std::string>{notReleasedMessage("Instdata.pak")});
    expectNothingChanged();
}

// A player who copied the update into the game's folder and started it there: each loose
// "payload" is the installed file itself, and the archive's members are applied instead.
TEST_F(UpdaterRun, StartedFromTheInstallFolderAppliesTheArchiveMembers)
{
    recordGameFolder();
    std::vector<PackMember> members;
    for (const char* name : {"pkadv.exe", "Archive.dat", "Instdata.pak"})
        members.push_back({name, payloadOf(name)});
    std::string archive, error;
    ASSERT_TRUE(packArchive(members, 32, &archive, &error)) << error;
    writeFile(game / "UpdateData.dat", archive);

    run({}, {kApply}, game.path());

    EXPECT_EQ(messagesShown(), std::vector<std::string>{completionMessage()});
    expectGameFilesUpdated();
    EXPECT_EQ(recordedVersion(), "type 3: F2 03 00 00");
}
