// Every platform call of a whole updater run with Apply, made to fail in turn: for each kind
// of call and each of its occurrences k in a clean run, a fresh scene is run with that one
// call failing (or, for reads and writes, moving a single byte). Whatever fails, the game
// files stay old or new whole, nothing of the updater's is left behind or held, the user is
// told what happened, and 1010 is recorded only over a complete update.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "apply_scene.h"
#include "kept_bytes.h"

namespace {

struct FaultKind {
    const char* label;
    HostCall call;
    DWORD error;       // the failing call's last error; 0 for a short transfer
    DWORD shortLimit;  // bytes a short read or write moves
};

const FaultKind kFaultKinds[] = {
    {"CreateFileA_in_use", HostCall::CreateFileA, ERROR_SHARING_VIOLATION, 0},
    {"ReadFile_fails", HostCall::ReadFile, ERROR_READ_FAULT, 0},
    {"ReadFile_short", HostCall::ReadFile, 0, 1},
    {"WriteFile_disk_full", HostCall::WriteFile, ERROR_DISK_FULL, 0},
    {"WriteFile_short", HostCall::WriteFile, 0, 1},
    {"SetFilePointer_fails", HostCall::SetFilePointer, ERROR_NEGATIVE_SEEK, 0},
    {"GetFileSize_fails", HostCall::GetFileSize, ERROR_INVALID_HANDLE, 0},
    {"FlushFileBuffers_fails", HostCall::FlushFileBuffers, ERROR_WRITE_FAULT, 0},
    {"CloseHandle_fails", HostCall::CloseHandle, ERROR_INVALID_HANDLE, 0},
    {"DeleteFileA_denied", HostCall::DeleteFileA, ERROR_ACCESS_DENIED, 0},
    {"MoveFileExA_denied", HostCall::MoveFileExA, ERROR_ACCESS_DENIED, 0},
    {"GlobalAlloc_no_memory", HostCall::GlobalAlloc, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"CreateMutexA_fails", HostCall::CreateMutexA, ERROR_ACCESS_DENIED, 0},
    {"GetVersionExA_fails", HostCall::GetVersionExA, ERROR_INVALID_PARAMETER, 0},
    {"RegOpenKeyExA_denied", HostCall::RegOpenKeyExA, ERROR_ACCESS_DENIED, 0},
    {"RegQueryValueExA_denied", HostCall::RegQueryValueExA, ERROR_ACCESS_DENIED, 0},
    {"RegSetValueExA_denied", HostCall::RegSetValueExA, ERROR_ACCESS_DENIED, 0},
    {"DialogBoxParamW_fails", HostCall::DialogBoxParamW, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"MessageBoxW_fails", HostCall::MessageBoxW, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"SHGetMalloc_fails", HostCall::SHGetMalloc, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"SHGetSpecialFolderLocation_fails", HostCall::SHGetSpecialFolderLocation, ERROR_FILE_NOT_FOUND,
     0},
    {"SHGetPathFromIDListW_fails", HostCall::SHGetPathFromIDListW, ERROR_PATH_NOT_FOUND, 0},
    {"RegQueryValueExW_denied", HostCall::RegQueryValueExW, ERROR_ACCESS_DENIED, 0},
    {"CreateDirectoryW_denied", HostCall::CreateDirectoryW, ERROR_ACCESS_DENIED, 0},
    {"GetFileAttributesW_fails", HostCall::GetFileAttributesW, ERROR_FILE_NOT_FOUND, 0},
    {"GetModuleHandleA_fails", HostCall::GetModuleHandleA, ERROR_MOD_NOT_FOUND, 0},
    {"GetProcAddress_fails", HostCall::GetProcAddress, ERROR_PROC_NOT_FOUND, 0},
    {"SetDefaultDllDirectories_fails", HostCall::SetDefaultDllDirectories, ERROR_INVALID_PARAMETER,
     0},
    {"SetDllDirectoryA_fails", HostCall::SetDllDirectoryA, ERROR_INVALID_PARAMETER, 0},
    {"GetSystemDirectoryA_fails", HostCall::GetSystemDirectoryA, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"LoadLibraryExA_fails", HostCall::LoadLibraryExA, ERROR_MOD_NOT_FOUND, 0},
    {"bindSystemDll_fails", HostCall::bindSystemDll, ERROR_PROC_NOT_FOUND, 0},
    {"GetFileInformationByHandle_fails", HostCall::GetFileInformationByHandle, ERROR_INVALID_HANDLE,
     0},
    {"CreateThread_fails", HostCall::CreateThread, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"WaitForSingleObject_fails", HostCall::WaitForSingleObject, ERROR_INVALID_HANDLE, 0},
    {"SetTimer_fails", HostCall::SetTimer, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"KillTimer_fails", HostCall::KillTimer, ERROR_INVALID_PARAMETER, 0},
    {"SendMessageA_fails", HostCall::SendMessageA, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"EnableWindow_fails", HostCall::EnableWindow, ERROR_INVALID_PARAMETER, 0},
    {"MapDialogRect_fails", HostCall::MapDialogRect, ERROR_INVALID_PARAMETER, 0},
    {"CreateWindowExA_fails", HostCall::CreateWindowExA, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"InitCommonControlsEx_fails", HostCall::InitCommonControlsEx, ERROR_NOT_ENOUGH_MEMORY, 0},
    {"CreateHardLinkA_unsupported", HostCall::CreateHardLinkA, ERROR_INVALID_FUNCTION, 0},
    {"GetTempPathA_fails", HostCall::GetTempPathA, ERROR_PATH_NOT_FOUND, 0},
    {"ShutdownBlockReasonCreate_fails", HostCall::ShutdownBlockReasonCreate,
     ERROR_INVALID_PARAMETER, 0},
    {"ShutdownBlockReasonDestroy_fails", HostCall::ShutdownBlockReasonDestroy,
     ERROR_INVALID_PARAMETER, 0},
};

// The calls made only by a released updater: its hash needs nothing from the system, but the
// thread that hashes beside the copy does.
const FaultKind kReleasedOnlyFaultKinds[] = {
    // The hashing thread's semaphores not made: the copy then hashes in series.
    {"CreateSemaphoreA_fails", HostCall::CreateSemaphoreA, ERROR_NOT_ENOUGH_MEMORY, 0},
};

void PrintTo(const FaultKind& kind, std::ostream* out)
{
    *out << kind.label;
}

// Each occurrence of the fault kind failing in turn, in fresh runs.
void sweep(const FaultKind& kind, bool inPlace, bool released = false, bool deltas = false,
           Keeping keeping = Keeping::Usual)
{
    const std::vector<std::string> occurrences =
        cleanRunCalls(inPlace, released, keeping, deltas)[kind.call];
    if (occurrences.empty())
        GTEST_SKIP() << hostCallName(kind.call) << " is not made by a clean run";

    for (unsigned k = 0; k < occurrences.size(); ++k) {
        if (!swept(k, occurrences.size()))
            continue;
        SCOPED_TRACE(std::string(kind.label) + " at occurrence " + std::to_string(k) + " of " +
                     std::to_string(occurrences.size()) + " (" + occurrences[k] + ")");
        ApplyScene scene("", released);
        if (deltas)
            scene.deliverDeltas();
        if (inPlace)
            movesNotImplemented();
        keepAs(scene, keeping);
        if (kind.error != 0)
            hostInjectFault(kind.call, k, FaultRepeat::Once, kind.error);
        else
            hostInjectShortTransfer(kind.call, k, FaultRepeat::Once, kind.shortLimit);
        std::vector<HostTrace> trace = scene.runApply();
        hostClearFaults();
        setKeptInMemoryLimit(kKeptInMemory);
        scene.refuseNewFilesInGame(false);

        unsigned made = 0;
        for (const HostTrace& entry : trace)
            made += entry.call == kind.call;
        ASSERT_GT(made, k) << "the run no longer reaches the call";
        checkApplyOutcome(scene, kind.call, true);
        if (::testing::Test::HasFailure())
            break;  // one failing occurrence says enough; the rest would repeat it
    }
}

class EveryFault : public ::testing::TestWithParam<FaultKind> {};
class EveryFaultWritingInPlace : public ::testing::TestWithParam<FaultKind> {};
class EveryFaultReleased : public ::testing::TestWithParam<FaultKind> {};
class EveryFaultReleasedWritingInPlace : public ::testing::TestWithParam<FaultKind> {};
class EveryFaultDeltaDelivery : public ::testing::TestWithParam<FaultKind> {};
class EveryFaultDeltaDeliveryInPlace : public ::testing::TestWithParam<FaultKind> {};
class EveryFaultDeltaDeliveryWritingInPlace : public ::testing::TestWithParam<FaultKind> {};

// Thousands of whole runs, each flushing its files to the device: on a memory file system,
// where there is one, the flushes cost nothing.
const bool kOnMemoryFileSystem = [] {
    if (std::filesystem::is_directory("/dev/shm"))
        setenv("TMPDIR", "/dev/shm", 0);
    return true;
}();

}  // namespace

TEST(CleanRun, CompletesAndEveryCallKindItMakesIsSwept)
{
    ApplyScene scene;
    std::vector<HostTrace> trace = scene.runApply();
    ApplyOutcome outcome = checkApplyOutcome(scene, HostCall::Count, false);
    EXPECT_EQ(outcome.newFiles, 3);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.versionRecorded);
    EXPECT_EQ(fileContents(scene.game + "\\Install.ini"), "save=" + scene.perUserSaveFolder())
        << "the scene takes the per-user branch, so the shell and HKLM are on the path";

    for (const HostTrace& entry : trace) {
        bool swept = false;
        for (const FaultKind& kind : kFaultKinds)
            swept = swept || kind.call == entry.call;
        EXPECT_TRUE(swept) << hostCallName(entry.call) << " is made but never made to fail";
    }
}

// A released run's calls are those of a plain run and the hashing thread's: the hash itself
// calls nothing (no CryptoAPI), so nothing is left unswept.
TEST(CleanRun, ReleasedMakesNoCallThatIsNotSwept)
{
    ApplyScene scene("", true);
    std::vector<HostTrace> trace = scene.runApply();
    ApplyOutcome outcome = checkApplyOutcome(scene, HostCall::Count, false);
    EXPECT_TRUE(outcome.completed);

    for (const HostTrace& entry : trace) {
        bool swept = false;
        for (const FaultKind& kind : kFaultKinds)
            swept = swept || kind.call == entry.call;
        for (const FaultKind& kind : kReleasedOnlyFaultKinds)
            swept = swept || kind.call == entry.call;
        EXPECT_TRUE(swept) << hostCallName(entry.call) << " is made but never made to fail";
    }
}

// The delta deliveries the sweeps below start from complete: usually made beside the targets;
// where nothing can be added there, made into a temporary file from the old bytes kept.
TEST(CleanRun, DeltaDeliveryCompletes)
{
    for (Keeping keeping : {Keeping::Usual, Keeping::TemporaryFiles}) {
        SCOPED_TRACE(keeping == Keeping::Usual ? "usual" : "temporary files");
        ApplyScene scene("", true);
        scene.deliverDeltas();
        keepAs(scene, keeping);
        std::vector<HostTrace> trace = scene.runApply();
        setKeptInMemoryLimit(kKeptInMemory);
        scene.refuseNewFilesInGame(false);
        ApplyOutcome outcome = checkApplyOutcome(scene, HostCall::Count, false);
        EXPECT_EQ(outcome.newFiles, 3);
        EXPECT_TRUE(outcome.completed);
        bool madeInTemp = false;
        for (const HostTrace& entry : trace)
            madeInTemp = madeInTemp ||
                         (entry.call == HostCall::CreateFileA &&
                          entry.argument.find("QXUPDATE-new-Archive.dat") != std::string::npos);
        EXPECT_EQ(madeInTemp, keeping == Keeping::TemporaryFiles);
    }
}

TEST_P(EveryFault, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), false);
}

// The same where no file can be moved over its target, so every one is written in its place
// with its old bytes kept: a fault there must leave the old bytes whole as well.
TEST_P(EveryFaultWritingInPlace, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), true);
}

// A released updater, which checks every payload against its digest before it replaces any
// game file: whatever fails, no game file is replaced by unchecked bytes or before the check.
TEST_P(EveryFaultReleased, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), false, true);
}

TEST_P(EveryFaultReleasedWritingInPlace, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), true, true);
}

// A released updater given deltas for two of the files: each game file is checked against the
// delta's old file and made from it; whatever fails, the game files stay old or new whole.
TEST_P(EveryFaultDeltaDelivery, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), false, true, true);
}

// The same where nothing can be added beside the game files: each delta is made from the old
// bytes kept in a temporary file, into another.
TEST_P(EveryFaultDeltaDeliveryInPlace, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), false, true, true, Keeping::TemporaryFiles);
}

// Made beside the game files, but with no move on the system: each is written over its target
// in place, once its 1.00 bytes are in a lasting copy.
TEST_P(EveryFaultDeltaDeliveryWritingInPlace, AtEachOccurrenceKeepsTheInvariants)
{
    sweep(GetParam(), true, true, true);
}

std::string labelOf(const ::testing::TestParamInfo<FaultKind>& info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFault, ::testing::ValuesIn(kFaultKinds), labelOf);

// The calls of the file replacement, where writing in place makes more of them.
std::vector<FaultKind> fileFaultKinds()
{
    std::vector<FaultKind> kinds;
    for (const FaultKind& kind : kFaultKinds)
        if (kind.call <= HostCall::DeleteFileA || kind.call == HostCall::GlobalAlloc ||
            kind.call == HostCall::CreateHardLinkA || kind.call == HostCall::GetTempPathA)
            kinds.push_back(kind);
    return kinds;
}
INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFaultWritingInPlace,
                         ::testing::ValuesIn(fileFaultKinds()), labelOf);

// Every kind, with those made only while checking. Writing in
// place, the threads' calls as well: each copy that checks hashes beside a thread of its own.
std::vector<FaultKind> releasedFaultKinds(bool fileCallsOnly)
{
    std::vector<FaultKind> kinds =
        fileCallsOnly ? fileFaultKinds()
                      : std::vector<FaultKind>(std::begin(kFaultKinds), std::end(kFaultKinds));
    for (const FaultKind& kind : kFaultKinds)
        if (fileCallsOnly &&
            (kind.call == HostCall::CreateThread || kind.call == HostCall::WaitForSingleObject))
            kinds.push_back(kind);
    kinds.insert(kinds.end(), std::begin(kReleasedOnlyFaultKinds),
                 std::end(kReleasedOnlyFaultKinds));
    return kinds;
}
INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFaultReleased,
                         ::testing::ValuesIn(releasedFaultKinds(false)), labelOf);
INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFaultReleasedWritingInPlace,
                         ::testing::ValuesIn(releasedFaultKinds(true)), labelOf);
INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFaultDeltaDelivery,
                         ::testing::ValuesIn(releasedFaultKinds(true)), labelOf);
INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFaultDeltaDeliveryInPlace,
                         ::testing::ValuesIn(releasedFaultKinds(true)), labelOf);
INSTANTIATE_TEST_SUITE_P(ApplySequence, EveryFaultDeltaDeliveryWritingInPlace,
                         ::testing::ValuesIn(releasedFaultKinds(true)), labelOf);
