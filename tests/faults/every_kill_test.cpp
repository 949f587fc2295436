// A run killed at every platform call of a whole update with Apply, as by kill -9 or a power
// cut: for each kind of call and each of its occurrences k in a clean run, a child process
// runs the update and ends itself on entering that call, its files kept. Then the game files
// must be whole (staged, each old or new), and the next run's Apply, on what was left, must
// complete the update and leave nothing behind: no staging file, no kept name, no temporary
// file. Also over a released delivery of deltas, where the next run finds the files the killed
// one committed already new and makes only the rest from their old contents; there, a file
// cut while written in place has its 1.00 bytes in the temporary folder, where the next run
// finds them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apply_scene.h"
#include "host_path.h"

namespace {

const int kKilled = 77;
const int kRanToTheEnd = 78;

struct Variant {
    const char* label;
    bool inPlace;
    bool released;
    // How the old and new bytes are kept while the kill lands: in temporary files, or (no
    // second names) the program renamed aside.
    Keeping keeping = Keeping::Usual;
    // Archive.dat and Instdata.pak delivered as deltas from their old contents: a file the
    // killed run committed is already new, and the next run leaves it and makes the rest.
    bool deltas = false;
    // The run starts from what a run killed while writing Archive.dat in place left: the kills
    // also land while its 1.00 bytes are written back.
    bool leftCut = false;
};

void PrintTo(const Variant& variant, std::ostream* out)
{
    *out << variant.label;
}

// A file of the install folder read past the layer.
std::string gameFile(const ApplyScene& scene, const std::string& name)
{
    std::string path = scene.game + "\\" + name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string gameFile(const ApplyScene& scene, int file)
{
    return gameFile(scene, kGameFiles[file]);
}

// A file of the temporary folder read past the layer; "<missing>" when there is none.
std::string tempFile(const ApplyScene& scene, const std::string& name)
{
    std::string path = scene.temp + "\\" + name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (!std::filesystem::exists(path))
        return "<missing>";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name a delta's 1.00 bytes last under in the temporary folder while its target is
// written in place.
std::string lastingNameOf(int file)
{
    return std::string("QXUPDATE-kept-") + kGameFiles[file];
}

bool gameFileExists(const ApplyScene& scene, const std::string& name)
{
    std::string path = scene.game + "\\" + name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return std::filesystem::exists(path);
}

// The name a game file's old bytes are kept under beside it.
std::string keptNameOf(const std::string& name)
{
    return name.substr(0, name.size() - 1) + "!";
}

// Runs the update in a child that ends itself on entering occurrence k of `call`; true when it
// was ended there.
bool killedAt(ApplyScene& scene, const Variant& variant, HostCall call, unsigned k)
{
    pid_t child = fork();
    if (child == 0) {
        if (variant.inPlace)
            movesNotImplemented();
        keepAs(scene, variant.keeping);
        hostOnCall(call, k, [] { _exit(kKilled); });
        scene.runApply();
        _exit(kRanToTheEnd);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

class EveryKill : public ::testing::TestWithParam<Variant> {};

// Thousands of runs, each flushing its files: on a memory file system, where there is one.
const bool kOnMemoryFileSystem = [] {
    if (std::filesystem::is_directory("/dev/shm"))
        setenv("TMPDIR", "/dev/shm", 0);
    return true;
}();

}  // namespace

TEST_P(EveryKill, LeavesWholeFilesAndTheNextApplyCompletes)
{
    const Variant variant = GetParam();
    unsigned runs = 0;
    unsigned cut = 0;  // kills that cut a file made from a delta
    const auto calls = cleanRunCalls(variant.inPlace, variant.released, variant.keeping,
                                     variant.deltas, variant.leftCut);
    for (const auto& kind : calls) {
        const size_t occurrences = kind.second.size();
        for (unsigned k = 0; k < occurrences; ++k) {
            if (!swept(k, occurrences))
                continue;
            SCOPED_TRACE(std::string("killed entering ") + hostCallName(kind.first) + " " +
                         std::to_string(k) + " of " + std::to_string(occurrences) + " (" +
                         kind.second[k] + ")");
            ApplyScene scene("", variant.released);
            if (variant.deltas)
                scene.deliverDeltas();
            if (variant.leftCut)
                scene.leaveCutByAKill(1);
            ASSERT_TRUE(killedAt(scene, variant, kind.first, k)) << "the run no longer gets there";
            ++runs;
            // Written in place, a file is cut while it is written; beside, never. Renamed aside,
            // its name is empty between the two renames, and the old file is under the kept
            // name, where the next run finds it.
            for (int i = 0; i < 3 && !variant.inPlace; ++i) {
                std::string contents = gameFile(scene, i);
                bool renamedAside =
                    variant.keeping == Keeping::NoSecondNames &&
                    !gameFileExists(scene, kGameFiles[i]) &&
                    gameFile(scene, keptNameOf(kGameFiles[i])) == scene.oldContentsOf(i);
                EXPECT_TRUE(contents == scene.payloadOf(i) || contents == scene.oldContentsOf(i) ||
                            renamedAside)
                    << kGameFiles[i] << " is neither old nor new: " << contents.size() << " bytes";
            }
            // A file made from a delta may be cut only where its 1.00 bytes last for the next
            // run (the program, delivered whole, is written again from its payload).
            for (int i = 1; i < 3 && variant.inPlace && variant.deltas; ++i) {
                std::string contents = gameFile(scene, i);
                cut += contents != scene.payloadOf(i) && contents != scene.oldContentsOf(i);
                EXPECT_TRUE(contents == scene.payloadOf(i) || contents == scene.oldContentsOf(i) ||
                            tempFile(scene, lastingNameOf(i)) == scene.oldContentsOf(i))
                    << kGameFiles[i] << " is cut and its 1.00 bytes are gone: " << contents.size()
                    << " bytes";
            }
            // The system deletes a temporary copy at its last close, a kill's included; only a
            // delta's 1.00 bytes last, kept for a write in place.
            size_t lasting = 0;
            for (int i = 1; i < 3 && variant.inPlace && variant.deltas; ++i)
                lasting += tempFile(scene, lastingNameOf(i)) != "<missing>";
            EXPECT_EQ(folderEntries(scene.temp), lasting) << "a temporary copy outlived the kill";
            // This process has run nothing yet: its layer (the registry among it) is as the
            // scene laid it out; only the files show what the killed run did.
            scene.runApply();
            ApplyOutcome outcome = checkApplyOutcome(scene, HostCall::Count, false);
            EXPECT_EQ(outcome.newFiles, 3);
            EXPECT_TRUE(outcome.completed);
            if (::testing::Test::HasFailure())
                return;  // one failing kill says enough; the rest would repeat it
        }
    }
    EXPECT_GT(runs, 100u);
    if (variant.inPlace && variant.deltas) {
        EXPECT_GT(cut, 0u) << "no kill landed while a file made from a delta was written";
    }
    std::printf("%s: killed at %u calls of %zu kinds\n", variant.label, runs, calls.size());
}

INSTANTIATE_TEST_SUITE_P(
    ApplySequence, EveryKill,
    ::testing::Values(
        Variant{"staged", false, false}, Variant{"staged_released", false, true},
        Variant{"in_place", true, false}, Variant{"in_place_released", true, true},
        Variant{"temporary_copies", true, true, Keeping::TemporaryFiles},
        Variant{"no_second_names", false, true, Keeping::NoSecondNames},
        Variant{"delta_delivery", false, true, Keeping::Usual, true},
        Variant{"delta_delivery_no_second_names", false, true, Keeping::NoSecondNames, true},
        // Made beside the targets and written over them in place (no move).
        Variant{"delta_delivery_in_place", true, true, Keeping::Usual, true},
        // Nothing can be added beside the targets: made in temporary files.
        Variant{"delta_delivery_temporary_copies", true, true, Keeping::TemporaryFiles, true},
        // Killed again while the first kill's cut file gets its 1.00 bytes back.
        Variant{"delta_delivery_cut_by_a_kill", true, true, Keeping::Usual, true, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.label); });
