// The updpack command as a publisher runs it: exit codes, messages on stderr, no output file
// after a refusal, the listing, and that packing streams: the same bytes as the format
// library's in-memory layout, in memory that does not grow with the payload.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive_format.h"

namespace fs = std::filesystem;

// One run's outcome: the exit code (-1 when the process ended without exiting normally) and
// everything written to stdout and stderr.
struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Reads a whole host file as bytes; a file that cannot be opened reads as an empty string.
static std::string hostFileContents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Makes the parent folders first, so tests can name files in subfolders that do not exist yet.
static void writeHostFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class UpdpackCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder named after gtest's random seed and its own name; anything left
        // there by an earlier run with the same seed is removed first.
        folder_ =
            fs::temp_directory_path() /
            ("updpack-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the tool through the shell from inside the test folder, so relative paths resolve
    // there. Arguments go in unquoted and the shell splits them at spaces. stdout and stderr are
    // captured in files, read back and removed.
    ToolRun run(const std::string& arguments)
    {
        fs::path out = folder_ / "stdout.txt", err = folder_ / "stderr.txt";
        std::string command = std::string("cd '") + folder_.string() + "' && '" UPDPACK_PATH "' " +
                              arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        // std::system gives a wait status; the shell exits with the tool's code because the tool
        // is its last command.
        ToolRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, hostFileContents(out),
                       hostFileContents(err)};
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    fs::path folder_;
};

TEST_F(UpdpackCommand, HelpAndUsageErrors)
{
    ToolRun help = run("--help");
    // Help goes to stdout with exit 0. Each usage error below exits 2 with stdout empty, while
    // later tests show that refusals exit 1.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: updpack pack [--narrow-slots] ARCHIVE FILE..."),
              std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");

    struct Case {
        const char* arguments;
        const char* messagePart;
    } cases[] = {
        {"", "no command given"},        {"unpack x", "unknown command 'unpack'"},
        {"pack", "no ARCHIVE given"},    {"pack --wide out.dat", "unknown option '--wide'"},
        {"list", "exactly one ARCHIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("updpack ") + c.arguments);
        ToolRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
    }
}

TEST_F(UpdpackCommand, PacksFilesUnderTheirBaseNamesAndListsThem)
{
    writeHostFile(folder_ / "payload/pkadv.exe", "program bytes");
    writeHostFile(folder_ / "payload/Archive.dat", "data");
    // The members take the base names of the given paths, pkadv.exe and Archive.dat, without their
    // folder prefix.
    ToolRun packed =
        run("pack --narrow-slots UpdateData.dat payload/pkadv.exe payload/Archive.dat");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(packed.out + packed.err, "");

    std::string expected, error;
    ASSERT_TRUE(packArchive({{"pkadv.exe", "program bytes"}, {"Archive.dat", "data"}}, 16,
                            &expected, &error));
    EXPECT_TRUE(hostFileContents(folder_ / "UpdateData.dat") == expected);
    // No file with the .part suffix is left beside the finished archive.
    EXPECT_FALSE(fs::exists(folder_ / "UpdateData.dat.part"));

    ToolRun listed = run("list UpdateData.dat");
    EXPECT_EQ(listed.exitCode, 0);
    // Two 16-byte slots and two 8-byte records put the data at 16 + 32 + 16 = 64. The 13 + 4 bytes
    // end the file at 81, and Archive.dat starts at 64 + 13 = 77.
    EXPECT_EQ(
        listed.out,
        "UpdateData.dat: 2 members, 16-byte name slots, data area from byte 64, file 81 bytes\n"
        "    offset       size   position  name\n"
        "         0         13         64  \"pkadv.exe\"\n"
        "        13          4         77  \"Archive.dat\"\n");
    EXPECT_EQ(listed.err, "");
}

TEST_F(UpdpackCommand, RefusalWritesNothingAndKeepsAnExistingArchive)
{
    writeHostFile(folder_ / "a/Archive.dat", "one");
    writeHostFile(folder_ / "b/ARCHIVE.DAT", "two");
    writeHostFile(folder_ / "c/empty.dat", "");
    writeHostFile(folder_ / "c/seventeen-bytes.x", "x");
    // A folder under a member's name, so that reading it fails.
    fs::create_directories(folder_ / "d/pkadv.exe");
    struct Case {
        const char* arguments;
        const char* messagePart;
    } cases[] = {
        {"pack new.dat a/Archive.dat b/ARCHIVE.DAT", "repeats \"Archive.dat\""},
        {"pack new.dat c/empty.dat", "is empty"},
        {"pack --narrow-slots new.dat c/seventeen-bytes.x", "at most 15"},
        {"pack new.dat a/missing.dat", "cannot read 'a/missing.dat'"},
        {"pack new.dat a/Archive.dat d/pkadv.exe", "cannot read 'd/pkadv.exe': it is a folder"},
        {"pack new.dat /dev/zero", "cannot read '/dev/zero': not a regular file"},
        {"pack old.dat a/Archive.dat b/ARCHIVE.DAT", "nothing written"},
    };
    // old.dat exists before the loop and only the last case targets it; the check after the loop
    // shows that the refusal leaves it as it was.
    writeHostFile(folder_ / "old.dat", "previous archive");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("updpack ") + c.arguments);
        ToolRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(folder_ / "new.dat"));
    }
    EXPECT_EQ(hostFileContents(folder_ / "old.dat"), "previous archive");
}

TEST_F(UpdpackCommand, ListWarnsOnStderrWhereAMemberRunsPastTheEnd)
{
    // One 32-byte slot and one record put the data at 56, and 40 data bytes end the file at 96,
    // while a size of 100 reaches byte 156.
    writeHostFile(folder_ / "cut.dat",
                  layOutArchive(0x32, {{"pkadv.exe", 0, 100}}, std::string(40, 'x')));
    ToolRun r = run("list cut.dat");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("         0        100         56  \"pkadv.exe\""), std::string::npos)
        << r.out;
    // The overrun is only a warning: exit 0, the listing on stdout, and the warning alone on
    // stderr.
    EXPECT_EQ(r.err,
              "updpack: warning: cut.dat: member 0 \"pkadv.exe\": bytes 56 to 156 run past the "
              "end of the file (96 bytes)\n");

    ToolRun missing = run("list nowhere.dat");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read 'nowhere.dat'"), std::string::npos) << missing.err;
}

// Members are copied in pieces of 4 MiB: sizes on either side of one and two pieces, in both
// slot widths, must come out as the format library lays them out whole.
TEST_F(UpdpackCommand, StreamedArchiveEqualsTheInMemoryLayoutAcrossPieceBoundaries)
{
    const size_t piece = 4u << 20;
    std::vector<PackMember> members = {{"a.bin", "x"},
                                       {"pkadv.exe", std::string()},
                                       {"Archive.dat", std::string()},
                                       {"Instdata.pak", std::string()},
                                       {"two-pieces.dat", std::string()}};
    size_t sizes[] = {1, piece - 1, piece, piece + 1, 2 * piece + 3};
    std::string files;
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].bytes.resize(sizes[i]);
        for (size_t at = 0; at < sizes[i]; ++at)
            members[i].bytes[at] = (char)((at * 131 + i * 7 + at / 4093) & 0xFF);
        writeHostFile(folder_ / "in" / members[i].name, members[i].bytes);
        files += " in/" + members[i].name;
    }
    struct Case {
        const char* option;
        unsigned slotWidth;
        size_t count;
    } cases[] = {{"", kWideSlotWidth, 3}, {"--narrow-slots ", kNarrowSlotWidth, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slotWidth) + "-byte slots");
        std::vector<PackMember> packed;
        std::string arguments = std::string("pack ") + c.option + "out.dat";
        for (size_t i = 0; i < c.count; ++i) {
            // Wide slots pack members 1 to 3 (one piece − 1, one piece, one piece + 1); narrow
            // slots pack all five, which adds the 1-byte member and the two-piece member.
            size_t at = c.slotWidth == kWideSlotWidth ? i + 1 : i;
            packed.push_back(members[at]);
            arguments += " in/" + members[at].name;
        }
        ToolRun r = run(arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string expected, error;
        ASSERT_TRUE(packArchive(packed, c.slotWidth, &expected, &error)) << error;
        std::string written = hostFileContents(folder_ / "out.dat");
        // Sizes are compared separately so that a length mismatch shows as numbers; the byte
        // comparison uses EXPECT_TRUE so that megabytes of bytes are not printed.
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the archive's bytes differ from the in-memory layout";
    }
}

// The peak resident memory of one updpack run, in KiB. The kernel counts into a child's peak
// what its memory held before the exec: with fork that is this process's current size, small
// next to the payloads below (posix_spawn would count this process's own peak instead).
static long updpackPeakKiB(const std::vector<std::string>& arguments)
{
    // argv points into `arguments`, which outlives the exec because the exec happens inside this
    // call; execv takes non-const pointers, hence the casts.
    std::vector<char*> argv = {const_cast<char*>(UPDPACK_PATH)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(UPDPACK_PATH, argv.data());
        // Reached only when execv fails; _exit leaves the child without running exit handlers
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 also fills in the child's resource usage. A failed fork, a failed wait, a signal or a
    // non-zero exit all give -1.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

TEST_F(UpdpackCommand, PeakMemoryDoesNotGrowWithThePayload)
{
    writeHostFile(folder_ / "small/pkadv.exe", "x");
    writeHostFile(folder_ / "small/Archive.dat", "y");
    writeHostFile(folder_ / "small/Instdata.pak", "z");
    // 192 MiB without writing them: files of holes, read back as zeros.
    const uintmax_t large = 64u << 20;
    for (const char* name : {"pkadv.exe", "Archive.dat", "Instdata.pak"}) {
        writeHostFile(folder_ / "large" / name, "");
        fs::resize_file(folder_ / "large" / name, large);
    }
    // Packs the three files of one payload folder into <payload>.dat, removes the archive again
    // and returns the peak in KiB.
    auto peak = [&](const char* payload) {
        fs::path in = folder_ / payload;
        long kib = updpackPeakKiB({"pack", (folder_ / (std::string(payload) + ".dat")).string(),
                                   (in / "pkadv.exe").string(), (in / "Archive.dat").string(),
                                   (in / "Instdata.pak").string()});
        fs::remove(folder_ / (std::string(payload) + ".dat"));
        return kib;
    };
    // The two runs differ only in member sizes, 3 bytes against 192 MiB, so the difference between
    // their peaks is memory that grows with the payload; 8 × 1024 KiB is 8 MiB.
    long small = peak("small"), big = peak("large");
    ASSERT_GT(small, 0);
    ASSERT_GT(big, 0);
    // One piece's buffer is the allowance; holding a member whole would take 64 MiB more.
    EXPECT_LT(big - small, 8 * 1024)
        << "peak " << small << " KiB for 3 bytes, " << big << " KiB for 192 MiB";
}
