// Two faults in one update: one at each point of the commit, and then one at each point of the
// put-back that follows it (thinned where the commit or the put-back is long), as when the game is
// started while the update runs. After each run either every game file is old and nothing is left,
// or (a put-back refused) every file is whole, each replaced one's old bytes are kept, the player
// is told that the update did not finish, and a second Apply, the faults gone, completes it and
// leaves nothing; also where the files written in place are made from deltas, whose 1.00 bytes
// the second Apply finds in the temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apply_scene.h"

namespace {

struct FaultKind {
    const char* label;
    HostCall call;
    DWORD error;       // the failing call's last error; 0 for a short transfer
    DWORD shortLimit;  // bytes a short read or write moves
};

// The calls of the commit and the put-back.
const FaultKind kFileFaults[] = {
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
};

// One fault: occurrence `k` of a kind's call (counted over the whole run), whose first text
// argument in a run without it was `argument`, with that run's scene folder replaced by "*".
struct FaultPoint {
    const FaultKind* kind;
    unsigned k;
    std::string argument;
};

struct Variant {
    const char* label;
    bool inPlace;
    bool released;
    bool deltas = false;  // Archive.dat and Instdata.pak delivered as deltas from 1.00
};

void PrintTo(const Variant& variant, std::ostream* out)
{
    *out << variant.label;
}

// Files held open by another program (the game started meanwhile) until the run has ended.
std::vector<HANDLE> held;

// The game file whose staging file `path` is, or `path` itself.
std::string targetOf(const std::string& path)
{
    for (const char* name : kGameFiles) {
        std::string file = name;
        std::string staging = file.substr(0, file.size() - 1) + path.back();
        if (path.size() >= staging.size() &&
            path.compare(path.size() - staging.size(), staging.size(), staging) == 0)
            return path.substr(0, path.size() - 1) + file.back();
    }
    return path;
}

// Arms the fault. A refusal (sharing violation, access denied) is a file held by another
// program from that moment on, as by the game: the file the call names (for a move of a
// staging file, its target) is opened for reading with read sharing only, which refuses the
// call and every later try at it. Where that file cannot be held, and for every other failure,
// the call fails once.
void arm(const FaultPoint& point, const ApplyScene& scene)
{
    const FaultKind* kind = point.kind;
    bool refusal = kind->error == ERROR_SHARING_VIOLATION || kind->error == ERROR_ACCESS_DENIED;
    std::string path = point.argument;
    if (!path.empty() && path[0] == '*')
        path = scene.root.path() + path.substr(1);
    if (kind->call == HostCall::MoveFileExA)
        path = targetOf(path);
    hostOnCall(kind->call, point.k, [kind, refusal, path] {
        if (refusal && !path.empty()) {
            HANDLE game = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            if (game != INVALID_HANDLE_VALUE) {
                held.push_back(game);
                return;
            }
        }
        if (kind->error == 0)
            hostInjectShortTransferTimes(kind->call, 0, 1, kind->shortLimit);
        else
            hostInjectFaultTimes(kind->call, 0, 1, kind->error);
    });
}

// The fault points of each kind within entries [from, to) of a run's trace, made in the scene
// folder `root`.
std::vector<FaultPoint> pointsIn(const std::vector<HostTrace>& trace, size_t from, size_t to,
                                 const std::string& root)
{
    std::vector<FaultPoint> points;
    for (const FaultKind& kind : kFileFaults) {
        unsigned k = 0;
        for (size_t i = 0; i < trace.size() && i < to; ++i) {
            if (trace[i].call != kind.call)
                continue;
            std::string argument = trace[i].argument;
            if (argument.compare(0, root.size(), root) == 0)
                argument = "*" + argument.substr(root.size());
            if (i >= from)
                points.push_back(FaultPoint{&kind, k, argument});
            ++k;
        }
    }
    return points;
}

// Where the commit starts: the first move of a staging file over its target.
size_t commitStart(const std::vector<HostTrace>& trace)
{
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string& argument = trace[i].argument;
        if (trace[i].call == HostCall::MoveFileExA && !argument.empty() &&
            (argument.back() == '~' || argument.back() == '#'))
            return i;
    }
    return trace.size();
}

// Where the apply's file work ends: the first message shown, or the save data's first call.
size_t applyEnd(const std::vector<HostTrace>& trace, size_t from)
{
    for (size_t i = from; i < trace.size(); ++i)
        if (trace[i].call == HostCall::MessageBoxW ||
            trace[i].argument.find("\\save") != std::string::npos)
            return i;
    return trace.size();
}

// Runs the update with `faults` armed and checks what it left; an unfinished one is run again
// without them, which must complete it.
// `root` receives the scene's folder.
void runWith(const Variant& variant, const std::vector<FaultPoint>& faults,
             std::vector<HostTrace>* trace, ApplyOutcome* outcome, std::string* root)
{
    ApplyScene scene("", variant.released);
    if (variant.deltas)
        scene.deliverDeltas();
    *root = scene.root.path();
    scene.writtenInPlace = variant.inPlace;
    if (variant.inPlace)
        movesNotImplemented();
    for (const FaultPoint& point : faults)
        arm(point, scene);
    *trace = scene.runApply();
    hostClearFaults();
    bool filesHeld = !held.empty();
    for (HANDLE game : held)
        CloseHandle(game);
    held.clear();
    // One name may stay where a close or a removal was made to fail.
    HostCall faulted = HostCall::Count;
    for (const FaultPoint& point : faults)
        if (faulted == HostCall::Count || point.kind->call == HostCall::CloseHandle ||
            point.kind->call == HostCall::DeleteFileA)
            faulted = point.kind->call;
    *outcome = checkApplyOutcome(scene, faulted, true, filesHeld);
    // A close made to fail keeps its handle open in the layer (on Windows a valid handle always
    // closes, and a new process holds none of the last one's): no second run after it.
    bool handleKept = false;
    for (const FaultPoint& point : faults)
        handleKept = handleKept || point.kind->call == HostCall::CloseHandle;
    if (!outcome->unfinished) {
        EXPECT_TRUE(outcome->newFiles == 0 || outcome->newFiles == 3);
    }
    if (!handleKept && (outcome->unfinished || (filesHeld && outcome->newFiles < 3))) {
        scene.startAgain();
        scene.runApply();
        ApplyOutcome again = checkApplyOutcome(scene, HostCall::Count, false);
        EXPECT_EQ(again.newFiles, 3) << "the second Apply did not complete the update";
        EXPECT_TRUE(again.completed);
    }
}

// Whether point j of n is run: every one of a short commit or put-back; of a longer one
// (written in place, each reads and writes), the first and last four and every third between,
// each run costing one or two whole updates.
bool thinnedIn(unsigned j, size_t n)
{
    return n <= 16 || j < 4 || j + 4 >= n || j % 3 == 0;
}

std::string describe(const FaultPoint& point)
{
    return std::string(point.kind->label) + " " + std::to_string(point.k);
}

class TwoFaults : public ::testing::TestWithParam<Variant> {};

// Thousands of runs, each flushing its files: on a memory file system, where there is one.
const bool kOnMemoryFileSystem = [] {
    if (std::filesystem::is_directory("/dev/shm"))
        setenv("TMPDIR", "/dev/shm", 0);
    return true;
}();

}  // namespace

TEST_P(TwoFaults, InTheCommitAndThenInThePutBackLeaveAWholeGameAndTheNextApplyCompletes)
{
    const Variant variant = GetParam();
    std::vector<HostTrace> clean;
    ApplyOutcome outcome;
    std::string root;
    runWith(variant, {}, &clean, &outcome, &root);
    ASSERT_EQ(outcome.newFiles, 3);
    size_t start = commitStart(clean);
    ASSERT_LT(start, clean.size()) << "no commit found";
    std::vector<FaultPoint> commitPoints = pointsIn(clean, start, applyEnd(clean, start), root);
    ASSERT_FALSE(commitPoints.empty());

    unsigned pairs = 0, unfinished = 0, firsts = 0;
    for (size_t i = 0; i < commitPoints.size(); ++i) {
        if (!thinnedIn((unsigned)i, commitPoints.size()))
            continue;
        const FaultPoint& first = commitPoints[i];
        ++firsts;
        SCOPED_TRACE("commit: " + describe(first));
        std::vector<HostTrace> trace;
        runWith(variant, {first}, &trace, &outcome, &root);
        if (::testing::Test::HasFailure())
            return;
        if (outcome.newFiles == 3)
            continue;  // the commit went through: nothing to put back
        // The put-back: from the first fault's call to the end of the apply's file work.
        size_t at = 0;
        for (unsigned seen = 0; at < trace.size(); ++at)
            if (trace[at].call == first.kind->call && seen++ == first.k)
                break;
        std::vector<FaultPoint> putBackPoints = pointsIn(trace, at + 1, applyEnd(trace, at), root);
        if (getenv("TWO_FAULTS_DEBUG"))
            std::printf("%s: new %d, at %zu, end %zu, points %zu\n", describe(first).c_str(),
                        outcome.newFiles, at, applyEnd(trace, at), putBackPoints.size());
        for (size_t j = 0; j < putBackPoints.size(); ++j) {
            if (!thinnedIn((unsigned)j, putBackPoints.size()))
                continue;
            // A close made to fail keeps its handle, which the checks allow for one fault only,
            // beside no other that may leave a name (on Windows a valid handle always closes).
            HostCall a = first.kind->call, b = putBackPoints[j].kind->call;
            if ((a == HostCall::CloseHandle && (b == a || b == HostCall::DeleteFileA)) ||
                (b == HostCall::CloseHandle && a == HostCall::DeleteFileA))
                continue;
            SCOPED_TRACE("put-back: " + describe(putBackPoints[j]));
            runWith(variant, {first, putBackPoints[j]}, &trace, &outcome, &root);
            ++pairs;
            unfinished += outcome.unfinished;
            if (::testing::Test::HasFailure())
                return;  // one failing pair says enough
        }
    }
    EXPECT_GT(pairs, 10u);
    std::printf("%s: %u of %u commit fault points, %u pairs, %u of them unfinished\n",
                variant.label, firsts, (unsigned)commitPoints.size(), pairs, unfinished);
}

INSTANTIATE_TEST_SUITE_P(
    ApplySequence, TwoFaults,
    ::testing::Values(Variant{"staged", false, false}, Variant{"staged_released", false, true},
                      Variant{"in_place", true, false}, Variant{"in_place_released", true, true},
                      Variant{"delta_delivery_in_place", true, true, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.label); });
