// The rungs of the replacement, each reached through the host layer's faults: staged, the move
// retried, in place, the old bytes put back; the probe that refuses at once; how the old file
// is kept (in memory, a second name, renamed aside) and how it is put back, in one step, also
// when the put-back is refused; and what a killed run leaves for the next.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "host_control.h"
#include "host_path.h"
#include "replacement.h"
#include "test_files.h"

namespace {

const std::string kOld = patternBytes(3000, 1);
const std::string kNew = patternBytes(2000, 2);
// Larger than the files kept in memory: its old bytes get a second name, or are renamed aside.
const std::string kLargeOld = patternBytes(kKeptSmall + 5000, 3);
// The largest file whose old bytes are still kept in memory.
const std::string kSmallestOld = patternBytes(kKeptSmall, 4);

// The pauses the run made, in order, as "50,100".
std::string sleeps()
{
    std::string text;
    for (const std::string& ms : hostTraceOf(HostCall::Sleep))
        text += (text.empty() ? "" : ",") + ms;
    return text;
}

unsigned opensOf(const std::string& path)
{
    unsigned count = 0;
    for (const std::string& opened : hostTraceOf(HostCall::CreateFileA))
        count += opened == path;
    return count;
}

std::string contentsOrMissing(const std::string& path)
{
    return fileExists(path) ? fileContents(path) : "<missing>";
}

struct Row {
    const char* label;
    bool targetExists;
    std::function<void()> faults;
    int result;
    const char* after;  // "new", "old" or "missing"
    const char* pauses;
    DWORD error;  // the last error after a failure
};

void expectRow(const Row& row, const TempFolder& folder)
{
    const std::string target = folder / "pkadv.exe";
    SetLastError(0xdeadbeef);
    int result = replaceFileContents(target.c_str(), kNew.data(), (DWORD)kNew.size());
    DWORD error = GetLastError();
    hostClearFaults();

    EXPECT_EQ(result, row.result);
    if (row.result == 0) {
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(sleeps(), row.pauses);
    std::string expected = std::string(row.after) == "new"   ? kNew
                           : std::string(row.after) == "old" ? kOld
                                                             : "<missing>";
    std::string contents = contentsOrMissing(target);
    EXPECT_TRUE(contents == expected)
        << "should be " << row.after << "; holds " << contents.size() << " bytes";
    EXPECT_FALSE(fileExists(folder / "pkadv.ex~")) << "staging file left behind";
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!")) << "kept name left behind";
    EXPECT_EQ(hostOpenHandles(), 0u);
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
}

// A replacement of `target` with kNew from memory, prepared; the caller commits and ends it.
Replacement* preparedReplacement(const std::string& target)
{
    ReplaceSource source = {NULL, 0, (DWORD)kNew.size(), NULL, kNew.data(), NULL};
    ReplaceFailure failed;
    Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(prepareReplacement(r, &failed), 1) << "failure " << failed;
    return r;
}

}  // namespace

TEST(FileReplaceLadder, EachFailureTakesTheNextRung)
{
    using HC = HostCall;
    const auto once = FaultRepeat::Once;
    const auto always = FaultRepeat::FromThenOn;
    // CreateFileA in order: the probe, the staging file, the old bytes' read (kept in memory, a
    // small file), then, in place, the write over the target and, to put it back, the write of
    // the old bytes.
    const Row rows[] = {
        {"nothing in the way: staged", true, [] {}, 1, "new", "", 0},
        {"probe refused twice (a scanner reading the target), then allowed: staged", true,
         [&] { hostInjectFaultTimes(HC::CreateFileA, 0, 2, ERROR_SHARING_VIOLATION); }, 1, "new",
         "50,100", 0},
        {"staging file refused: in place", true,
         [&] { hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED); }, 1, "new", "", 0},
        {"move refused once (scanner on the new file), then allowed: staged", true,
         [&] { hostInjectFaultTimes(HC::MoveFileExA, 0, 1, ERROR_SHARING_VIOLATION); }, 1, "new",
         "50", 0},
        {"move refused 4 times (scanner on the target), then allowed: staged", true,
         [&] { hostInjectFaultTimes(HC::MoveFileExA, 0, 4, ERROR_ACCESS_DENIED); }, 1, "new",
         "50,100,200,400", 0},
        {"move refused every time: in place after 1.55 s", true,
         [&] { hostInjectFault(HC::MoveFileExA, 0, always, ERROR_ACCESS_DENIED); }, 1, "new",
         "50,100,200,400,800", 0},
        {"staging file held past the move's tries: in place, removed once let go", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_SHARING_VIOLATION);
             // After the leftovers' two removals (no temporary folder here).
             hostInjectFaultTimes(HC::DeleteFileA, 2, 2, ERROR_SHARING_VIOLATION);
         },
         1, "new", "50,100,200,400,800,50,100", 0},
        {"move not implemented: in place at once", true,
         [&] { hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED); }, 1, "new",
         "", 0},
        {"staging write fails, disk full: in place", true,
         [&] { hostInjectFault(HC::WriteFile, 0, once, ERROR_DISK_FULL); }, 1, "new", "", 0},
        {"staging write short: in place", true,
         [&] { hostInjectShortTransfer(HC::WriteFile, 0, once, 10); }, 1, "new", "", 0},
        {"staging flush fails: in place", true,
         [&] { hostInjectFault(HC::FlushFileBuffers, 0, once, ERROR_WRITE_FAULT); }, 1, "new", "",
         0},
        {"in-place write fails too: old bytes back", true,
         [&] { hostInjectFaultTimes(HC::WriteFile, 0, 2, ERROR_DISK_FULL); }, 0, "old", "",
         ERROR_DISK_FULL},
        {"in-place write short too: old bytes back", true,
         [&] { hostInjectShortTransferTimes(HC::WriteFile, 0, 2, 10); }, 0, "old", "",
         ERROR_WRITE_FAULT},
        {"in-place flush fails: old bytes back", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED);
             hostInjectFault(HC::FlushFileBuffers, 1, once, ERROR_WRITE_FAULT);
         },
         0, "old", "", ERROR_WRITE_FAULT},
        {"no memory and no temporary folder to keep the old bytes: refused, nothing changed", true,
         [&] {
             hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED);
             hostInjectFault(HC::GlobalAlloc, 1, once, ERROR_NOT_ENOUGH_MEMORY);
         },
         0, "old", "", ERROR_PATH_NOT_FOUND},
        {"new target, staging file refused: created in place", false,
         [&] { hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED); }, 1, "new", "", 0},
        {"new target, in-place write fails: no file left", false,
         [&] {
             hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED);
             hostInjectFault(HC::WriteFile, 0, once, ERROR_DISK_FULL);
         },
         0, "missing", "", ERROR_DISK_FULL},
        {"in-place open refused: nothing changed", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED);
             hostInjectFault(HC::CreateFileA, 3, once, ERROR_SHARING_VIOLATION);
         },
         0, "old", "", ERROR_SHARING_VIOLATION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempFolder folder;
        if (row.targetExists)
            writeFile(folder / "pkadv.exe", kOld);
        hostReset();
        row.faults();
        expectRow(row, folder);
    }
}

TEST(FileReplaceLadder, ProbeRefusesBeforeAnythingIsWritten)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    struct Case {
        const char* label;
        bool held;  // by the game, without write sharing
        bool readOnly;
        DWORD error;
        unsigned probes;
        const char* pauses;
    } cases[] = {
        // Held for longer than the pauses: a reader that is not let go is the running game.
        {"held by the running game", true, false, ERROR_SHARING_VIOLATION, 6, "50,100,200,400,800"},
        {"read-only", false, true, ERROR_ACCESS_DENIED, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(target, kOld);
        HANDLE game = c.held ? CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)
                             : INVALID_HANDLE_VALUE;
        if (c.readOnly)
            chmod(hostPathOf(target).c_str(), 0444);
        hostReset();
        SetLastError(0xdeadbeef);
        EXPECT_EQ(replaceFileContents(target.c_str(), kNew.data(), (DWORD)kNew.size()), 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(hostCallCount(HostCall::CreateFileA), c.probes) << "only the probe";
        EXPECT_EQ(hostCallCount(HostCall::WriteFile), 0u);
        EXPECT_EQ(sleeps(), c.pauses);
        if (c.held)
            CloseHandle(game);
        chmod(hostPathOf(target).c_str(), 0644);
        EXPECT_EQ(fileContents(target), kOld);
    }
}

// A path the names beside it cannot be made from is refused before anything is asked of the
// system, with the error that says so.
TEST(FileReplaceLadder, PathThatCannotBeNamedIsRefused)
{
    for (const std::string& path : {std::string(), std::string(MAX_PATH, 'a')}) {
        SCOPED_TRACE(path.size());
        hostReset();
        SetLastError(0xdeadbeef);
        EXPECT_EQ(replaceFileContents(path.c_str(), kNew.data(), (DWORD)kNew.size()), 0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        EXPECT_EQ(hostCallCount(HostCall::CreateFileA), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
}

// A folder of another account, whose files the user may write: the layer refuses the staging
// file itself, as Windows and Wine do for such a user, and the write goes in place.
TEST(FileReplaceLadder, FolderThatRefusesNewFilesIsWrittenInPlace)
{
    TempFolder folder;
    makeFolder(folder / "game");
    const std::string target = folder / "game\\pkadv.exe";
    writeFile(target, kOld);
    chmod(hostPathOf(folder / "game").c_str(), 0555);
    hostReset();

    EXPECT_EQ(replaceFileContents(target.c_str(), kNew.data(), (DWORD)kNew.size()), 1);
    EXPECT_EQ(opensOf(folder / "game\\pkadv.ex~"), 1u) << "the staged write was tried first";

    chmod(hostPathOf(folder / "game").c_str(), 0755);
    EXPECT_TRUE(fileContents(target) == kNew);
    EXPECT_FALSE(fileExists(folder / "game\\pkadv.ex~"));
    EXPECT_EQ(hostOpenHandles(), 0u);
}

// The old file is kept by the cheapest means there is: a small file's bytes in memory (a second
// name is one a folder may let the user make but not remove); a larger one's second name; where
// the file system has none, the old file renamed aside at the commit. Each is put back in one
// step, and released once the target holds it again.
TEST(FileReplaceLadder, OldFileKeptByTheCheapestMeansAndPutBackInOneStep)
{
    struct Case {
        const char* label;
        const std::string* old;
        bool secondNames;
        unsigned links;    // CreateHardLinkA calls
        unsigned renames;  // moves of the target aside, at the commit
    } cases[] = {
        {"small: in memory", &kOld, true, 0, 0},
        {"as large as a small file gets: in memory", &kSmallestOld, true, 0, 0},
        {"large: a second name", &kLargeOld, true, 1, 0},
        {"large, no second names (FAT): renamed aside", &kLargeOld, false, 1, 1},
    };
    for (const Case& c : cases) {
        for (bool revert : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (revert ? ", put back" : ", completed"));
            TempFolder folder;
            const std::string target = folder / "pkadv.exe";
            writeFile(target, *c.old);
            hostReset();
            if (!c.secondNames)
                hostInjectFault(HostCall::CreateHardLinkA, 0, FaultRepeat::FromThenOn,
                                ERROR_INVALID_FUNCTION);
            Replacement* r = preparedReplacement(target);
            ReplaceFailure failed;
            ASSERT_EQ(commitReplacement(r, &failed), 1);
            EXPECT_TRUE(fileContents(target) == kNew);
            if (revert) {
                EXPECT_EQ(revertReplacement(r), 1);
                EXPECT_TRUE(fileContents(target) == *c.old);
            }
            endReplacement(r, !revert);
            unsigned renames = 0;
            for (const std::string& from : hostTraceOf(HostCall::MoveFileExA))
                renames += from == target;
            EXPECT_EQ(hostCallCount(HostCall::CreateHardLinkA), c.links);
            EXPECT_EQ(renames, c.renames);
            EXPECT_EQ(hostCallCount(HostCall::WriteFile), revert && c.links == 0 ? 2u : 1u)
                << "the staging copy, and a small file's old bytes put back beside it";
            EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
            EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
            EXPECT_EQ(hostOpenHandles(), 0u);
            EXPECT_EQ(hostCallCount(HostCall::CloseHandle), hostCallCount(HostCall::CreateFileA))
                << "every file opened is closed once";
            EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
        }
    }
}

// The game started after the target was replaced holds it (a running image, read sharing
// only): the put-back is refused. The target stays whole and new, the old file is kept beside
// it under the kept name whatever kept it (a small file's copy written beside the target
// stays under the staging name where it cannot be renamed), and only there; the end of the
// replacement leaves it, and the next replacement, the game closed, removes it.
TEST(FileReplaceLadder, RefusedPutBackKeepsTheOldFile)
{
    struct Case {
        const char* label;
        const std::string* old;
        bool secondNames;
        const char* keptAs;
    } cases[] = {
        {"small: in memory", &kOld, true, "pkadv.ex!"},
        {"small, its copy beside not renamed either: under the staging name", &kOld, true,
         "pkadv.ex~"},
        {"large: a second name", &kLargeOld, true, "pkadv.ex!"},
        {"large, no second names: renamed aside", &kLargeOld, false, "pkadv.ex!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, *c.old);
        makeFolder(folder / "Temp");
        hostReset();
        hostSetTempFolder(folder / "Temp");
        if (!c.secondNames)
            hostInjectFault(HostCall::CreateHardLinkA, 0, FaultRepeat::FromThenOn,
                            ERROR_INVALID_FUNCTION);
        Replacement* r = preparedReplacement(target);
        ReplaceFailure failed;
        ASSERT_EQ(commitReplacement(r, &failed), 1);
        HANDLE game = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(game, INVALID_HANDLE_VALUE);
        // The copy's move over the target is refused six times (by the game); the next move
        // is its rename to the kept name.
        if (std::string(c.keptAs) == "pkadv.ex~")
            hostInjectFault(HostCall::MoveFileExA, 6, FaultRepeat::Once, ERROR_ACCESS_DENIED);
        EXPECT_EQ(revertReplacement(r), 0);
        endReplacement(r, 0);
        hostClearFaults();
        CloseHandle(game);
        EXPECT_TRUE(fileContents(target) == kNew) << "the target is whole";
        EXPECT_TRUE(contentsOrMissing(folder / c.keptAs) == *c.old)
            << "the old file is kept beside it";
        EXPECT_EQ(folderEntries(folder.path()), 3u) << "the target, the kept file and Temp only";
        EXPECT_EQ(folderEntries(folder / "Temp"), 0u);
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);

        hostReset();
        EXPECT_EQ(replaceFileContents(target.c_str(), kNew.data(), (DWORD)kNew.size()), 1);
        EXPECT_FALSE(fileExists(folder / c.keptAs)) << "the next run removes it";
    }
}

// Written in place (no move on the system), a target whose old bytes cannot be written back
// (or flushed) is cut, but its old bytes last: beside it, or, where nothing can be written
// there, in the temporary folder.
TEST(FileReplaceLadder, FailedPutBackInPlaceMakesTheOldBytesLast)
{
    struct Case {
        const char* label;
        HostCall failing;
        bool besideRefused;
    } cases[] = {
        {"write fails: kept beside", HostCall::WriteFile, false},
        {"write fails: kept in the temporary folder", HostCall::WriteFile, true},
        {"flush fails: kept beside", HostCall::FlushFileBuffers, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool besideRefused = c.besideRefused;
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, kOld);
        makeFolder(folder / "Temp");
        hostReset();
        hostSetTempFolder(folder / "Temp");
        hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn,
                        ERROR_CALL_NOT_IMPLEMENTED);
        Replacement* r = preparedReplacement(target);
        ReplaceFailure failed;
        ASSERT_EQ(commitReplacement(r, &failed), 1);
        // Put back: the write over the target fails, and so does (where refused) the copy
        // beside it.
        hostInjectFault(c.failing, 0, FaultRepeat::Once, ERROR_WRITE_FAULT);
        if (besideRefused)
            hostInjectFault(HostCall::CreateFileA, 1, FaultRepeat::Once, ERROR_ACCESS_DENIED);
        EXPECT_EQ(revertReplacement(r), 0);
        endReplacement(r, 0);
        hostClearFaults();
        std::string lasting =
            besideRefused ? folder / "Temp\\QXUPDATE-kept-pkadv.exe" : folder / "pkadv.ex!";
        EXPECT_TRUE(contentsOrMissing(lasting) == kOld) << lasting;
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);

        hostReset();
        hostSetTempFolder(folder / "Temp");
        EXPECT_EQ(replaceFileContents(target.c_str(), kNew.data(), (DWORD)kNew.size()), 1);
        EXPECT_FALSE(fileExists(lasting)) << "the next run removes it";
    }
}

// Where no old bytes can be kept at all, no target is replaced: with no second names, renaming
// aside refused, and neither memory nor a temporary folder, the commit fails with the target as
// it was.
TEST(FileReplaceLadder, TargetWhoseOldBytesCanBeKeptNowhereIsNotReplaced)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(target, kLargeOld);
    hostReset();
    hostInjectFault(HostCall::CreateHardLinkA, 0, FaultRepeat::FromThenOn, ERROR_INVALID_FUNCTION);
    Replacement* r = preparedReplacement(target);
    hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_ACCESS_DENIED);
    hostInjectFault(HostCall::GlobalAlloc, 0, FaultRepeat::FromThenOn, ERROR_NOT_ENOUGH_MEMORY);
    ReplaceFailure failed;
    EXPECT_EQ(commitReplacement(r, &failed), 0);
    EXPECT_EQ(failed, CannotWrite);
    endReplacement(r, 0);
    hostClearFaults();
    EXPECT_TRUE(fileContents(target) == kLargeOld);
    EXPECT_EQ(hostCallCount(HostCall::WriteFile), 1u) << "only the staging copy";
    EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    EXPECT_EQ(hostOpenHandles(), 0u);
}

// A run killed between the two renames of a target renamed aside leaves its name empty and the
// old file under the kept name: the next run puts it back under its name first.
TEST(FileReplaceLadder, TargetRenamedAsideByAKilledRunIsFoundAgain)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(folder / "pkadv.ex!", kLargeOld);
    writeFile(folder / "pkadv.ex~", "a cut staging copy");
    hostReset();
    Replacement* r = preparedReplacement(target);
    ReplaceFailure failed;
    EXPECT_EQ(commitReplacement(r, &failed), 1);
    EXPECT_EQ(revertReplacement(r), 1);
    endReplacement(r, 0);
    EXPECT_TRUE(fileContents(target) == kLargeOld) << "the old file came back under its name";
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
}

// The staging copy, checked, is held against writers until it is moved: another program may
// read it, not change it.
TEST(FileReplaceLadder, CheckedCopyIsHeldAgainstWritersUntilMoved)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(target, kOld);
    hostReset();
    Replacement* r = preparedReplacement(target);
    const std::string staging = folder / "pkadv.ex~";
    HANDLE writer = CreateFileA(staging.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    HANDLE reader = CreateFileA(staging.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    ReplaceFailure failed;
    EXPECT_EQ(commitReplacement(r, &failed), 1);
    endReplacement(r, 1);
    EXPECT_TRUE(fileContents(target) == kNew);
    EXPECT_EQ(hostOpenHandles(), 0u);
}

// Contents too large for memory are kept in temporary files named after the target's file
// name, which the system deletes at their close; a double-byte character whose second byte is
// a backslash's belongs to that name.
TEST(FileReplaceLadder, TemporaryCopiesAreNamedForTheTargetAndGoAtTheirClose)
{
    for (const char* name : {"pkadv.exe", "\x97\x5c.dat"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        makeFolder(folder / "game");
        makeFolder(folder / "Temp");
        const std::string target = folder / "game\\" + name;
        writeFile(target, kOld);
        chmod(hostPathOf(folder / "game").c_str(), 0555);
        hostReset();
        hostSetTempFolder(folder / "Temp");
        setKeptInMemoryLimit(100);
        ReplaceSource source = {NULL, 0, (DWORD)kNew.size(), NULL, kNew.data(), NULL};
        ReplaceFailure failed;
        Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
        EXPECT_EQ(prepareReplacement(r, &failed), 1);
        EXPECT_EQ(opensOf(folder / "Temp\\QXUPDATE-old-" + name), 1u);
        EXPECT_EQ(folderEntries(folder / "Temp"), 0u) << "deleted at their close, gone for a kill";
        EXPECT_EQ(commitReplacement(r, &failed), 1);
        endReplacement(r, 1);
        setKeptInMemoryLimit(kKeptInMemory);
        chmod(hostPathOf(folder / "game").c_str(), 0755);
        EXPECT_TRUE(fileContents(target) == kNew);
        EXPECT_EQ(hostOpenHandles(), 0u);
    }
}

// A staging copy that failed is removed before the preparation goes on: a cut copy would hold
// room the write in place needs, and an unchecked one has no place beside the target.
TEST(FileReplaceLadder, FailedStagingCopyIsRemovedAtOnce)
{
    using HC = HostCall;
    struct Case {
        const char* label;
        std::function<void()> faults;
        int prepared;
    } cases[] = {
        {"disk full: in place",
         [] { hostInjectFault(HC::WriteFile, 0, FaultRepeat::Once, ERROR_DISK_FULL); }, 1},
        {"flush fails: in place",
         [] { hostInjectFault(HC::FlushFileBuffers, 0, FaultRepeat::Once, ERROR_WRITE_FAULT); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, kOld);
        hostReset();
        c.faults();
        ReplaceSource source = {NULL, 0, (DWORD)kNew.size(), NULL, kNew.data(), NULL};
        ReplaceFailure failed;
        Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
        EXPECT_EQ(prepareReplacement(r, &failed), c.prepared);
        EXPECT_FALSE(fileExists(folder / "pkadv.ex~")) << "the failed copy is gone";
        endReplacement(r, 0);
        hostClearFaults();
        EXPECT_TRUE(fileContents(target) == kOld);
    }
}

// NoRoom is the failure only where the target's volume lacks room for the copy beside it, and
// says how much more it needs; with room enough, the same failure is CannotWrite.
TEST(FileReplaceLadder, NoRoomOnlyWhereTheVolumeLacksRoomForTheCopy)
{
    using HC = HostCall;
    const DWORD size = (DWORD)kNew.size();
    struct Case {
        ULONGLONG free;
        ReplaceFailure failure;
        DWORD error;
        ULONGLONG roomShort;
    } cases[] = {
        {size - 1, NoRoom, ERROR_DISK_FULL, 1},
        {size, CannotWrite, ERROR_PATH_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, kOld);
        hostReset();
        hostSetDiskFreeBytes(c.free);
        // The staging copy runs out of room; the old bytes can be kept neither in memory nor
        // in a temporary folder, so the write in place is refused too.
        hostInjectFault(HC::WriteFile, 0, FaultRepeat::Once, ERROR_DISK_FULL);
        hostInjectFault(HC::GlobalAlloc, 1, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
        ReplaceSource source = {NULL, 0, size, NULL, kNew.data(), NULL};
        ReplaceFailure failed;
        Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
        EXPECT_EQ(prepareReplacement(r, &failed), 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(failed, c.failure);
        EXPECT_EQ(replacementRoomShort(r), c.roomShort);
        endReplacement(r, 0);
        hostClearFaults();
        EXPECT_TRUE(fileContents(target) == kOld);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
}

// Each step is taken once and in its order; one taken again or early is refused and changes
// nothing, and a put-back before any commit has nothing to do.
TEST(FileReplaceLadder, StepOutOfOrderIsRefusedAndChangesNothing)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(target, kOld);
    hostReset();
    ReplaceSource source = {NULL, 0, (DWORD)kNew.size(), NULL, kNew.data(), NULL};
    ReplaceFailure failed = NotPutBack;
    Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(commitReplacement(r, &failed), 0) << "committed before it was prepared";
    EXPECT_EQ(failed, CannotWrite);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    ASSERT_EQ(prepareReplacement(r, &failed), 1);
    failed = NotPutBack;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(prepareReplacement(r, &failed), 0) << "prepared twice";
    EXPECT_EQ(failed, CannotWrite);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(revertReplacement(r), 1) << "nothing to put back yet";
    EXPECT_TRUE(fileContents(target) == kOld);
    EXPECT_EQ(commitReplacement(r, &failed), 1);
    failed = NotPutBack;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(commitReplacement(r, &failed), 0) << "committed twice";
    EXPECT_EQ(failed, CannotWrite);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(fileContents(target) == kNew);
    EXPECT_EQ(revertReplacement(r), 1);
    EXPECT_EQ(revertReplacement(r), 1) << "put back already";
    endReplacement(r, 0);
    EXPECT_TRUE(fileContents(target) == kOld);
    EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
    EXPECT_EQ(hostOpenHandles(), 0u);
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
}

// A target the probe found missing that is there after all (made meanwhile by another
// program) is not replaced by a kept name a killed run left: it keeps its own bytes, and the
// leftover goes.
TEST(FileReplaceLadder, TargetFoundAfterAllIsNotReplacedByAKeptName)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(target, kOld);
    writeFile(folder / "pkadv.ex!", kLargeOld);
    hostReset();
    hostInjectFault(HostCall::CreateFileA, 0, FaultRepeat::Once, ERROR_FILE_NOT_FOUND);
    Replacement* r = preparedReplacement(target);
    EXPECT_TRUE(fileContents(target) == kOld);
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    endReplacement(r, 0);
    EXPECT_TRUE(fileContents(target) == kOld);
}

// The move stays refused (a scanner holds the target past the move's tries): the staging copy
// is written in place. A large old file's bytes are kept apart first, for its second name
// would share the new ones (and goes, at the end where it was held), or it cannot be renamed
// aside; they are put back from there.
TEST(FileReplaceLadder, MoveRefusedWritesInPlaceWithTheOldBytesKeptApart)
{
    struct Case {
        const char* label;
        bool secondNames;
        bool keptNameHeld;  // its removal refused past its tries
    } cases[] = {
        {"a second name", true, false},
        {"a second name held for a while", true, true},
        {"no second names: not renamed aside", false, false},
    };
    for (const Case& c : cases) {
        for (bool revert : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (revert ? ", put back" : ", completed"));
            TempFolder folder;
            const std::string target = folder / "pkadv.exe";
            writeFile(target, kLargeOld);
            hostReset();
            if (!c.secondNames)
                hostInjectFault(HostCall::CreateHardLinkA, 0, FaultRepeat::FromThenOn,
                                ERROR_INVALID_FUNCTION);
            Replacement* r = preparedReplacement(target);
            hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_ACCESS_DENIED);
            if (c.keptNameHeld)
                hostInjectFaultTimes(HostCall::DeleteFileA, 0, 6, ERROR_ACCESS_DENIED);
            // Whatever the caller's variable held before.
            ReplaceFailure failed = NotPutBack;
            EXPECT_EQ(commitReplacement(r, &failed), 1);
            EXPECT_TRUE(fileContents(target) == kNew);
            if (revert) {
                EXPECT_EQ(revertReplacement(r), 1);
                EXPECT_TRUE(fileContents(target) == kLargeOld);
            }
            endReplacement(r, !revert);
            hostClearFaults();
            EXPECT_TRUE(fileContents(target) == (revert ? kLargeOld : kNew));
            EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
            EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
            EXPECT_EQ(hostOpenHandles(), 0u);
            EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
        }
    }
}

// No second names: the old file renamed aside, the staging file's move in under the target's
// name refused past its tries. Moved back, the old file is written over in place; where it
// cannot be moved back either, it lasts under the kept name (the target's name empty) and the
// next run puts it back.
TEST(FileReplaceLadder, RenamedAsideButNotMovedIn)
{
    using HC = HostCall;
    struct Case {
        const char* label;
        std::function<void()> faults;
        int committed;
    } cases[] = {
        {"moved back: written in place",
         [] { hostInjectFaultTimes(HC::MoveFileExA, 1, 6, ERROR_ACCESS_DENIED); }, 1},
        {"not moved back: kept under the kept name",
         [] { hostInjectFault(HC::MoveFileExA, 1, FaultRepeat::FromThenOn, ERROR_ACCESS_DENIED); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, kLargeOld);
        hostReset();
        hostInjectFault(HC::CreateHardLinkA, 0, FaultRepeat::FromThenOn, ERROR_INVALID_FUNCTION);
        Replacement* r = preparedReplacement(target);
        c.faults();
        ReplaceFailure failed = CannotWrite;
        EXPECT_EQ(commitReplacement(r, &failed), c.committed);
        if (c.committed) {
            EXPECT_TRUE(fileContents(target) == kNew);
            EXPECT_EQ(revertReplacement(r), 1);
            EXPECT_TRUE(fileContents(target) == kLargeOld);
        } else {
            EXPECT_EQ(failed, NotPutBack);
            EXPECT_EQ(revertReplacement(r), 0);
        }
        endReplacement(r, 0);
        hostClearFaults();
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
        if (!c.committed) {
            EXPECT_FALSE(fileExists(target));
            EXPECT_TRUE(contentsOrMissing(folder / "pkadv.ex!") == kLargeOld)
                << "the old file lasts under the kept name";
            hostReset();
            EXPECT_EQ(replaceFileContents(target.c_str(), kNew.data(), (DWORD)kNew.size()), 1);
        }
        EXPECT_TRUE(fileContents(target) == (c.committed ? kLargeOld : kNew));
        EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
        EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    }
}

// Ended committed but with the update not completed (and not put back), a replacement keeps
// the old file under the kept name, whatever kept it: nothing else holds it then.
TEST(FileReplaceLadder, UnfinishedUpdateKeepsTheOldFileOfATargetNotPutBack)
{
    struct Case {
        const char* label;
        const std::string* old;
        bool secondNames;
    } cases[] = {
        {"small: in memory", &kOld, true},
        {"large: a second name", &kLargeOld, true},
        {"large, no second names: renamed aside", &kLargeOld, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, *c.old);
        hostReset();
        if (!c.secondNames)
            hostInjectFault(HostCall::CreateHardLinkA, 0, FaultRepeat::FromThenOn,
                            ERROR_INVALID_FUNCTION);
        Replacement* r = preparedReplacement(target);
        ReplaceFailure failed;
        ASSERT_EQ(commitReplacement(r, &failed), 1);
        endReplacement(r, 0);
        EXPECT_TRUE(fileContents(target) == kNew);
        EXPECT_TRUE(contentsOrMissing(folder / "pkadv.ex!") == *c.old);
        EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
}

// Written in place, the target is put back with the sharing its write in place had: a program
// holding it that the write let through (another writer that lets others write too) does not
// stop its put-back.
TEST(FileReplaceLadder, PutBackInPlaceSharesAsTheWriteInPlace)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(target, kOld);
    hostReset();
    hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_CALL_NOT_IMPLEMENTED);
    HANDLE holder = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Replacement* r = preparedReplacement(target);
    ReplaceFailure failed;
    ASSERT_EQ(commitReplacement(r, &failed), 1);
    EXPECT_EQ(revertReplacement(r), 1);
    CloseHandle(holder);
    endReplacement(r, 0);
    hostClearFaults();
    EXPECT_TRUE(fileContents(target) == kOld);
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    EXPECT_EQ(hostOpenHandles(), 0u);
}

// A temporary copy's name that would not fit in MAX_PATH is never asked for: the copy is then
// kept nowhere, as with no temporary folder. One byte shorter, it fits.
TEST(FileReplaceLadder, TemporaryNameThatDoesNotFitIsNeverUsed)
{
    const std::string tail = "\\QXUPDATE-old-pkadv.exe";
    for (size_t length : {size_t(MAX_PATH - 1), size_t(MAX_PATH)}) {
        SCOPED_TRACE(length);
        TempFolder folder;
        makeFolder(folder / "game");
        const std::string target = folder / "game\\pkadv.exe";
        writeFile(target, kOld);
        std::string temp = folder / "";
        temp += std::string(length - tail.size() - temp.size(), 't');
        makeFolder(temp);
        chmod(hostPathOf(folder / "game").c_str(), 0555);
        hostReset();
        hostSetTempFolder(temp);
        setKeptInMemoryLimit(100);
        ReplaceSource source = {NULL, 0, (DWORD)kNew.size(), NULL, kNew.data(), NULL};
        ReplaceFailure failed;
        Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
        int prepared = prepareReplacement(r, &failed);
        endReplacement(r, 0);
        setKeptInMemoryLimit(kKeptInMemory);
        chmod(hostPathOf(folder / "game").c_str(), 0755);
        EXPECT_EQ(prepared, length < MAX_PATH ? 1 : 0);
        EXPECT_EQ(opensOf(temp + tail), length < MAX_PATH ? 1u : 0u);
        for (const std::string& opened : hostTraceOf(HostCall::CreateFileA))
            EXPECT_LT(opened.size(), (size_t)MAX_PATH) << opened;
        EXPECT_TRUE(fileContents(target) == kOld);
        EXPECT_EQ(hostOpenHandles(), 0u);
    }
}

// A preparation that fails after keeping the new bytes releases them once: the end of the
// replacement leaves alone the block the program has been given since.
TEST(FileReplaceLadder, KeptBytesReleasedByAFailedPreparationAreNotReleasedAgain)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    const std::string payload = folder / "payload.bin";
    const std::string fresh = patternBytes(100, 5);
    writeFile(target, kOld);
    writeFile(payload, fresh);
    hostReset();
    HANDLE file = CreateFileA(payload.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ReplaceSource source = {file, 0, (DWORD)fresh.size(), NULL, NULL, NULL};
    ReplaceFailure failed;
    Replacement* r = newReplacement(target.c_str(), &source, NULL, &failed);
    // The staging file refused; the new bytes kept in memory, the old ones nowhere.
    hostInjectFault(HostCall::CreateFileA, 1, FaultRepeat::Once, ERROR_ACCESS_DENIED);
    hostInjectFault(HostCall::GlobalAlloc, 1, FaultRepeat::FromThenOn, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(prepareReplacement(r, &failed), 0);
    EXPECT_EQ(failed, CannotWrite);
    hostClearFaults();
    // A block of the same size, which the heap may give at the address just released.
    void* other = GlobalAlloc(GMEM_FIXED, fresh.size());
    ASSERT_NE(other, nullptr);
    endReplacement(r, 0);
    EXPECT_EQ(GlobalHandle(other), other) << "still the program's";
    GlobalFree(other);
    EXPECT_TRUE(fileContents(target) == kOld);
    EXPECT_EQ(hostOpenHandles(), 0u);
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
}

// A target that did not exist is put back by removing it.
TEST(FileReplaceLadder, NewTargetIsPutBackByRemovingIt)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    hostReset();
    Replacement* r = preparedReplacement(target);
    ReplaceFailure failed;
    ASSERT_EQ(commitReplacement(r, &failed), 1);
    EXPECT_TRUE(fileContents(target) == kNew);
    EXPECT_EQ(revertReplacement(r), 1);
    endReplacement(r, 0);
    EXPECT_FALSE(fileExists(target));
    EXPECT_FALSE(fileExists(folder / "pkadv.ex~"));
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    EXPECT_EQ(hostOpenHandles(), 0u);
}

// With no memory for its record, a replacement still takes its source over: the file is
// closed.
TEST(FileReplaceLadder, ReplacementWithoutMemoryClosesItsSource)
{
    TempFolder folder;
    writeFile(folder / "payload.bin", kNew);
    hostReset();
    HANDLE file = CreateFileA((folder / "payload.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ReplaceSource source = {file, 0, (DWORD)kNew.size(), NULL, NULL, NULL};
    hostInjectFault(HostCall::GlobalAlloc, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
    ReplaceFailure failed = NotPutBack;
    EXPECT_EQ(newReplacement((folder / "pkadv.exe").c_str(), &source, NULL, &failed), nullptr);
    EXPECT_EQ(failed, CannotWrite);
    hostClearFaults();
    EXPECT_EQ(hostOpenHandles(), 0u);
}

// A write in place whose open is refused changed nothing: CannotWrite, the target as it was.
TEST(FileReplaceLadder, InPlaceOpenRefusedIsCannotWrite)
{
    TempFolder folder;
    const std::string target = folder / "pkadv.exe";
    writeFile(target, kOld);
    hostReset();
    hostInjectFault(HostCall::MoveFileExA, 0, FaultRepeat::FromThenOn, ERROR_CALL_NOT_IMPLEMENTED);
    Replacement* r = preparedReplacement(target);
    hostInjectFault(HostCall::CreateFileA, 0, FaultRepeat::Once, ERROR_SHARING_VIOLATION);
    ReplaceFailure failed = NotPutBack;
    EXPECT_EQ(commitReplacement(r, &failed), 0);
    EXPECT_EQ(failed, CannotWrite);
    endReplacement(r, 0);
    hostClearFaults();
    EXPECT_TRUE(fileContents(target) == kOld);
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!"));
    EXPECT_EQ(hostOpenHandles(), 0u);
}
