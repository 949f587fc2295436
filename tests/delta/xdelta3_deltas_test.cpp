// Deltas that xdelta3 makes, at the settings a release may use and at others that change the
// windows it writes, decode to exactly the new file. The files are made here from a seeded
// generator: a program with scattered patches and an insertion, an archive with blocks
// replaced, inserted, removed and moved, a small data file with one region changed, a file
// with nothing in common with its old one, and one cut to its first half.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "delta_run.h"
#include "host_path.h"
#include "test_files.h"

namespace {

std::string randomBytes(std::mt19937* random, size_t count)
{
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = (char)((*random)() & 0xFF);
    return bytes;
}

struct FilePair {
    const char* name;
    std::string old, fresh;
};

std::vector<FilePair> filePairs()
{
    std::mt19937 random(1001);
    std::vector<FilePair> pairs;

    std::string program = randomBytes(&random, 3u << 20);
    std::string patched = program;
    for (int i = 0; i < 40; ++i) {
        size_t at = random() % (patched.size() - 64);
        patched.replace(at, 4 + random() % 60, randomBytes(&random, 4 + random() % 60));
    }
    patched.insert(patched.size() / 3, randomBytes(&random, 8192));
    pairs.push_back({"program", program, patched});

    const size_t block = 64 * 1024;
    std::string archive = randomBytes(&random, 96 * block);
    std::string changed = archive;
    for (int i = 0; i < 3; ++i)
        changed.replace((random() % 90) * block, block, randomBytes(&random, block));
    changed.insert(20 * block, randomBytes(&random, 2 * block));
    changed.erase(50 * block, 3 * block);
    std::string moved = changed.substr(changed.size() - 4 * block);
    changed.erase(changed.size() - 4 * block);
    changed.insert(0, moved);
    pairs.push_back({"archive", archive, changed});

    std::string data = randomBytes(&random, 256 * 1024);
    std::string region = data;
    region.replace(100000, 400, randomBytes(&random, 400));
    pairs.push_back({"data", data, region});

    pairs.push_back({"unrelated", randomBytes(&random, 300000), randomBytes(&random, 200000)});
    pairs.push_back({"cut", archive, archive.substr(0, archive.size() / 2)});
    return pairs;
}

struct Setting {
    const char* label;
    const char* options;  // besides -e -f -S none -A -s OLD NEW DELTA
};

// -B: the source window (512 KiB to 2 GiB; the release gives the old file's size); -W: the
// target window (at most 16 MiB).
const Setting kSettings[] = {
    {"level_9", "-9"},
    {"level_9_without_checksum", "-9 -n"},
    {"level_1", "-1"},
    {"level_0", "-0"},
    {"source_window_whole_old_file", "-9 -B 8388608"},
    {"source_window_512k", "-9 -B 524288"},
    {"target_windows_16k", "-9 -W 16384"},
    {"target_windows_16m", "-9 -W 16777216 -B 16777216"},
    {"small_windows_without_checksum", "-6 -n -W 65536 -B 1048576"},
};

class Xdelta3Deltas : public ::testing::TestWithParam<Setting> {};

void PrintTo(const Setting& setting, std::ostream* out)
{
    *out << setting.label;
}

TEST_P(Xdelta3Deltas, DecodeToTheNewFile)
{
    if (std::system("xdelta3 -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdelta3 is not installed (tools/setup-debian.sh installs it)";
    const Setting& setting = GetParam();
    TempFolder folder;
    for (const FilePair& pair : filePairs()) {
        SCOPED_TRACE(pair.name);
        writeFile(folder / "old", pair.old);
        writeFile(folder / "new", pair.fresh);
        std::string host = hostPathOf(folder.path());
        std::string command = std::string("xdelta3 -e -f -S none -A ") + setting.options + " -s '" +
                              host + "/old' '" + host + "/new' '" + host + "/delta' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string delta;
        ASSERT_TRUE(readFile(folder / "delta", &delta));
        ASSERT_GE(delta.size(), 5u);
        EXPECT_EQ(delta[4], '\0') << "not plain RFC 3284: header indicator " << (int)delta[4];

        Decoded decoded = decodeDeltaFiles(folder.path(), folder / "delta", folder / "old");
        EXPECT_TRUE(decoded.whole) << refusalName(decoded.refusal);
        EXPECT_TRUE(decoded.bytes == pair.fresh)
            << decoded.bytes.size() << " bytes made, " << pair.fresh.size() << " expected";
        for (DWORD window : decoded.windows)
            EXPECT_LE(window, kDeltaLargestWindow);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, Xdelta3Deltas, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
