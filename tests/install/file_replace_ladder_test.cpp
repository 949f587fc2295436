// The rungs of replaceFileContents, each reached through the host layer's faults: staged, the
// move retried, in place, the old bytes put back; and the probe that refuses at once. Each
// ends with nothing beside the target: no staging file, no kept name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "replacement.h"
#include "host_control.h"
#include "host_path.h"
#include "test_files.h"

namespace {

const std::string kOld = patternBytes(3000, 1);
const std::string kNew = patternBytes(2000, 2);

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

struct Row {
    const char* label;
    bool targetExists;
    std::function<void()> faults;
    int result;
    const char* after;         // "new", "old" or "missing"
    unsigned targetOpens;      // 1: probe only (staged); +1 keeping the old bytes, +1 in place,
                               // +1 putting them back
    const char* pauses;
    DWORD error;               // the last error after a failure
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
    EXPECT_EQ(opensOf(target), row.targetOpens);
    EXPECT_EQ(sleeps(), row.pauses);
    std::string expected = std::string(row.after) == "new"   ? kNew
                           : std::string(row.after) == "old" ? kOld
                                                             : "<missing>";
    std::string contents = fileContents(target);
    EXPECT_TRUE(contents == expected) << "should be " << row.after << "; holds "
                                      << contents.size() << " bytes";
    EXPECT_FALSE(fileExists(folder / "pkadv.ex~")) << "staging file left behind";
    EXPECT_FALSE(fileExists(folder / "pkadv.ex!")) << "kept name left behind";
    EXPECT_EQ(hostOpenHandles(), 0u);
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
}

}  // namespace

TEST(FileReplaceLadder, EachFailureTakesTheNextRung)
{
    using HC = HostCall;
    const auto once = FaultRepeat::Once;
    const auto always = FaultRepeat::FromThenOn;
    // CreateFileA in order: the probe, the staging file, (in place:) the old bytes' read, (after
    // a refused move:) the staging file's read, the in-place write, (restore:) the write of the
    // old bytes. DeleteFileA: first the leftovers of a killed run, the staging file and the
    // kept name.
    const Row rows[] = {
        {"nothing in the way: staged", true, [] {}, 1, "new", 1, "", 0},
        {"probe refused twice (a scanner reading the target), then allowed: staged", true,
         [&] { hostInjectFaultTimes(HC::CreateFileA, 0, 2, ERROR_SHARING_VIOLATION); }, 1, "new",
         3, "50,100", 0},
        {"staging file refused: in place", true,
         [&] { hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED); }, 1, "new", 3, "",
         0},
        {"move refused once (scanner on the new file), then allowed: staged", true,
         [&] { hostInjectFaultTimes(HC::MoveFileExA, 0, 1, ERROR_SHARING_VIOLATION); }, 1, "new",
         1, "50", 0},
        {"move refused 4 times (scanner on the target), then allowed: staged", true,
         [&] { hostInjectFaultTimes(HC::MoveFileExA, 0, 4, ERROR_ACCESS_DENIED); }, 1, "new", 1,
         "50,100,200,400", 0},
        {"move refused every time: in place after 1.55 s", true,
         [&] { hostInjectFault(HC::MoveFileExA, 0, always, ERROR_ACCESS_DENIED); }, 1, "new", 3,
         "50,100,200,400,800", 0},
        {"staging file held past the move's tries: in place, removed once let go", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_SHARING_VIOLATION);
             // After the leftovers and the kept name, which goes before the write in place.
             hostInjectFaultTimes(HC::DeleteFileA, 3, 2, ERROR_SHARING_VIOLATION);
         },
         1, "new", 3, "50,100,200,400,800,50,100", 0},
        {"staging file held unreadable past the move's tries: in place from the source", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_SHARING_VIOLATION);
             hostInjectFault(HC::CreateFileA, 3, once, ERROR_SHARING_VIOLATION);
         },
         1, "new", 3, "50,100,200,400,800", 0},
        {"move not implemented: in place at once", true,
         [&] { hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED); }, 1,
         "new", 3, "", 0},
        {"staging write fails, disk full: in place", true,
         [&] { hostInjectFault(HC::WriteFile, 0, once, ERROR_DISK_FULL); }, 1, "new", 3, "", 0},
        {"staging write short: in place", true,
         [&] { hostInjectShortTransfer(HC::WriteFile, 0, once, 10); }, 1, "new", 3, "", 0},
        {"staging flush fails: in place", true,
         [&] { hostInjectFault(HC::FlushFileBuffers, 0, once, ERROR_WRITE_FAULT); }, 1, "new", 3,
         "", 0},
        {"in-place write fails too: old bytes back", true,
         [&] { hostInjectFaultTimes(HC::WriteFile, 0, 2, ERROR_DISK_FULL); }, 0, "old", 4, "",
         ERROR_DISK_FULL},
        {"in-place write short too: old bytes back", true,
         [&] { hostInjectShortTransferTimes(HC::WriteFile, 0, 2, 10); }, 0, "old", 4, "",
         ERROR_WRITE_FAULT},
        {"in-place flush fails: old bytes back", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED);
             hostInjectFault(HC::FlushFileBuffers, 1, once, ERROR_WRITE_FAULT);
         },
         0, "old", 4, "", ERROR_WRITE_FAULT},
        {"no memory to keep the old bytes: in place all the same", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED);
             hostInjectFault(HC::GlobalAlloc, 0, once, ERROR_NOT_ENOUGH_MEMORY);
         },
         1, "new", 3, "", 0},
        {"new target, staging file refused: created in place", false,
         [&] { hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED); }, 1, "new", 2, "",
         0},
        {"new target, in-place write fails: no file left", false,
         [&] {
             hostInjectFault(HC::CreateFileA, 1, once, ERROR_ACCESS_DENIED);
             hostInjectFault(HC::WriteFile, 0, once, ERROR_DISK_FULL);
         },
         0, "missing", 2, "", ERROR_DISK_FULL},
        {"in-place open refused: nothing changed", true,
         [&] {
             hostInjectFault(HC::MoveFileExA, 0, always, ERROR_CALL_NOT_IMPLEMENTED);
             hostInjectFault(HC::CreateFileA, 4, once, ERROR_SHARING_VIOLATION);
         },
         0, "old", 3, "", ERROR_SHARING_VIOLATION},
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
        {"held by the running game", true, false, ERROR_SHARING_VIOLATION, 6,
         "50,100,200,400,800"},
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

// Where the old bytes cannot be kept, nothing can put them back: the target is written in place
// only when the volume has room for the new bytes, so that a full disk cannot cut it.
TEST(FileReplaceLadder, InPlaceWithoutTheOldBytesNeedsRoomForTheNew)
{
    using HC = HostCall;
    const std::string bigger = patternBytes(5000, 3);  // the old file is 3000 bytes
    struct Case {
        const char* label;
        ULONGLONG freeBytes;
        unsigned refusedOpens;  // from the second: the staging file, then the old bytes' read
        bool askable;           // GetDiskFreeSpaceExA answers
        const char* after;
        DWORD error;
    } cases[] = {
        {"free space plus the old size short of the new size: refused", 1999, 1, true, "old",
         ERROR_DISK_FULL},
        {"just enough room: written in place", 2000, 1, true, "new", 0},
        {"old size unknown (unreadable): the whole new size must be free", 4999, 2, true, "old",
         ERROR_DISK_FULL},
        {"room cannot be asked: refused", 1u << 30, 1, false, "old", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const std::string target = folder / "pkadv.exe";
        writeFile(target, kOld);
        hostReset();
        // The staging file is refused (the probe is the first open), and then there is no memory
        // for the old bytes.
        hostInjectFaultTimes(HC::CreateFileA, 1, c.refusedOpens, ERROR_ACCESS_DENIED);
        hostInjectFault(HC::GlobalAlloc, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
        hostSetDiskFreeBytes(c.freeBytes);
        if (!c.askable)
            hostInjectFault(HC::GetDiskFreeSpaceExA, 0, FaultRepeat::Once, ERROR_PATH_NOT_FOUND);
        SetLastError(0xdeadbeef);
        int result = replaceFileContents(target.c_str(), bigger.data(), (DWORD)bigger.size());
        DWORD error = GetLastError();
        hostClearFaults();
        bool written = std::string(c.after) == "new";
        EXPECT_EQ(result, written ? 1 : 0);
        if (!written) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_TRUE(fileContents(target) == (written ? bigger : kOld))
            << "holds " << fileContents(target).size() << " bytes";
        EXPECT_EQ(hostOpenHandles(), 0u);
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
