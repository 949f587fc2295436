// Payload streams over loose files and archive members in the current directory.
#include <gtest/gtest.h>

#include "archive_format.h"
#include "payload_stream.h"
#include "piece_copy.h"
#include "test_files.h"

namespace {

const int Copied = 0;
const char kArchiveName[] = "UpdateData.dat";
// The file the payload is to replace, as the install folder names it: not there yet, so a
// loose payload file is never taken for it.
const char kTargetPath[] = "installed\\pkadv.exe";

// Where an open payload comes from: a loose file is read from its first byte, an archive
// member from after the archive's header.
const DWORD kLoose = 0, kArchived = 1;
DWORD sourceOf(const PayloadStream* stream)
{
    return stream->dataOffset == 0 ? kLoose : kArchived;
}

// Reads the stream's extent whole, as the file replacement does: in pieces into memory.
// 0 when read whole, otherwise the copy's failure.
int readStream(PayloadStream* stream, std::string* bytes)
{
    bytes->assign(stream->size, '\0');
    PieceEnd from = {NULL, stream->file, stream->dataOffset};
    PieceEnd to = {&(*bytes)[0], NULL, 0};
    CopyFailure failed;
    return copyPieces(&from, &to, stream->size, NULL, NULL, &failed) ? Copied : failed.failure;
}

// A test's current directory, with the archive below in it unless a test removes it.
class PayloadStreamTest : public ::testing::Test {
protected:
    PayloadStreamTest() : current_(folder_.path())
    {
        std::string error;
        EXPECT_TRUE(packArchive({{"first.bin", "0123456789"}, {"pkadv.exe", archived_}}, 32,
                                &archive_, &error))
            << error;
        writeFile(kArchiveName, archive_);
    }

    // Opens, reads and checks the counts of a stream that must yield `expected` whole.
    void expectWholePayload(const char* name, DWORD source, const std::string& expected)
    {
        PayloadStream* stream = openPayload(name, kArchiveName, kTargetPath);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(sourceOf(stream), source);
        EXPECT_EQ(payloadSize(stream), expected.size());
        std::string bytes;
        EXPECT_EQ(readStream(stream, &bytes), Copied);
        closePayload(stream);
        EXPECT_TRUE(bytes == expected) << "bytes of " << name;
    }

    // True when nobody holds the file: an exclusive open succeeds.
    static bool nobodyHolds(const char* path)
    {
        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    }

    TempFolder folder_;
    CurrentDirectory current_;
    std::string archived_ = patternBytes(5000, 7);
    std::string archive_;
};

}  // namespace

TEST_F(PayloadStreamTest, ArchivedMemberIsReadFromItsDataPosition)
{
    PayloadStream* stream = openPayload("pkadv.exe", kArchiveName, kTargetPath);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->dataOffset, 16u + 2 * 40 + 10);
    closePayload(stream);
    expectWholePayload("pkadv.exe", kArchived, archived_);
    EXPECT_TRUE(nobodyHolds(kArchiveName));
}

TEST_F(PayloadStreamTest, LooseFileTakesThePlaceOfTheMember)
{
    writeFile("pkadv.exe", "loose bytes");
    expectWholePayload("pkadv.exe", kLoose, "loose bytes");

    makeFolder("sub");
    writeFile("sub\\first.bin", "from the folder");
    expectWholePayload("sub\\first.bin", kLoose, "from the folder");
    expectWholePayload((folder_.path() + "\\nowhere\\first.bin").c_str(), kArchived, "0123456789");
}

TEST_F(PayloadStreamTest, LooseFileOfZeroBytesIsAStreamOfSizeZero)
{
    writeFile("pkadv.exe", "");
    expectWholePayload("pkadv.exe", kLoose, "");
}

TEST_F(PayloadStreamTest, NoStreamWithoutAPayload)
{
    std::string withEmptyMember = layOutArchive(0x32, {{"empty.bin", 0, 0}}, "x");
    writeFile("Empty.dat", withEmptyMember);
    struct {
        const char* label;
        const char* name;
        const char* archive;
        bool archiveExists;
    } cases[] = {
        {"member absent", "missing.bin", kArchiveName, true},
        {"member of size 0", "empty.bin", "Empty.dat", true},
        {"neither loose file nor archive", "pkadv.exe", "NoArchive.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(openPayload(c.name, c.archive, kTargetPath), nullptr);
        if (c.archiveExists) {
            EXPECT_TRUE(nobodyHolds(c.archive)) << "the archive is closed again";
        }
    }
    EXPECT_EQ(payloadSize(nullptr), 0u);
}

TEST_F(PayloadStreamTest, MemberRunningPastTheEndOfTheFileReadsShort)
{
    // The member runs 1000 bytes past the end of the file: its copy fails as a short read.
    writeFile(kArchiveName, archive_.substr(0, archive_.size() - 1000));
    PayloadStream* stream = openPayload("pkadv.exe", kArchiveName, kTargetPath);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(payloadSize(stream), archived_.size());
    std::string bytes;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(readStream(stream, &bytes), SourceUnreadable);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
    closePayload(stream);
}

// Started from the install folder, each loose "payload" is the installed file itself: it is
// passed over, whatever the spelling of its path, and the archive member is taken; without
// one there is no payload. A file of equal bytes that is another file is a payload.
TEST_F(PayloadStreamTest, LooseFileThatIsItsOwnTargetIsPassedOver)
{
    writeFile("pkadv.exe", "the installed program");
    makeFolder(folder_ / "sub");
    writeFile(folder_ / "sub\\copy.exe", "the installed program");
    struct Case {
        const char* label;
        std::string target;
        bool archive;
        DWORD source;  // kLoose, kArchived, or ~0u: none
    } cases[] = {
        {"the target by the same path", folder_ / "pkadv.exe", true, kArchived},
        {"the target by another spelling", folder_ / "sub\\..\\pkadv.exe", true, kArchived},
        {"no archive to take it from", folder_ / "pkadv.exe", false, ~0u},
        {"another file with the same bytes", folder_ / "sub\\copy.exe", true, kLoose},
        {"a target that does not exist yet", folder_ / "sub\\pkadv.exe", true, kLoose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.archive)
            writeFile(kArchiveName, archive_);
        else
            DeleteFileA(kArchiveName);
        PayloadStream* stream = openPayload("pkadv.exe", kArchiveName, c.target.c_str());
        if (c.source == ~0u) {
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(sourceOf(stream), c.source);
        EXPECT_EQ(payloadSize(stream), c.source == kArchived ? archived_.size() : 21u);
        closePayload(stream);
    }
    EXPECT_TRUE(nobodyHolds("pkadv.exe"));
}
