// Payload streams when the platform fails them: every failure yields no stream or a zero
// result, never a wait without end, and leaves no handle or block behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include "archive_format.h"
#include "host_control.h"
#include "host_path.h"
#include "payload_stream.h"
#include "test_files.h"

namespace {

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

class PayloadFaults : public ::testing::Test {
protected:
    PayloadFaults() : current_(folder_.path())
    {
        std::string archive, error;
        EXPECT_TRUE(
            packArchive({{"first.bin", "0123"}, {"pkadv.exe", payload_}}, 32, &archive, &error));
        writeFile(kArchiveName, archive);
        hostReset();
    }
    ~PayloadFaults() override
    {
        hostClearFaults();
        EXPECT_EQ(hostOpenHandles(), 0u) << "handles left open";
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u) << "blocks left allocated";
    }

    TempFolder folder_;
    CurrentDirectory current_;
    std::string payload_ = patternBytes(300, 3);
};

}  // namespace

TEST_F(PayloadFaults, OpenYieldsNoStreamWhenAnyStepFails)
{
    struct Case {
        const char* label;
        HostCall call;
        unsigned succeedFirst;
        DWORD error;
    } cases[] = {
        {"no memory for the record", HostCall::GlobalAlloc, 0, ERROR_NOT_ENOUGH_MEMORY},
        {"no memory for the header", HostCall::GlobalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY},
        {"no memory for the directory", HostCall::GlobalAlloc, 2, ERROR_NOT_ENOUGH_MEMORY},
        {"archive cannot be opened", HostCall::CreateFileA, 1, ERROR_SHARING_VIOLATION},
        {"move to the member's data fails", HostCall::SetFilePointer, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostInjectFault(c.call, c.succeedFirst, FaultRepeat::Once, c.error);
        EXPECT_EQ(openPayload("pkadv.exe", kArchiveName, kTargetPath), nullptr);
        hostClearFaults();
        EXPECT_EQ(hostOpenHandles(), 0u);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }
}

TEST_F(PayloadFaults, LooseFileIsTakenWithoutOpeningTheArchive)
{
    writeFile("pkadv.exe", "loose");
    hostReset();
    PayloadStream* stream = openPayload("pkadv.exe", kArchiveName, kTargetPath);
    ASSERT_NE(stream, nullptr);
    closePayload(stream);
    // The loose file, then the target, to see that the two are not one file; never the archive.
    EXPECT_EQ(hostTraceOf(HostCall::CreateFileA),
              (std::vector<std::string>{"pkadv.exe", kTargetPath}));
    EXPECT_EQ(hostCallCount(HostCall::ReadFile), 0u);
}

// A loose file of 4 GiB or more cannot be had whole: its size is more than the 32 bits a
// payload has, and its low 32 bits would be a cut payload (4 GiB + 100 bytes read as 100). It
// is refused, and the archive's member of its name is not taken in its place. The files are
// sparse: the layer reports their size without holding their bytes.
TEST_F(PayloadFaults, LooseFileOf4GiBOrMoreIsRefused)
{
    const unsigned long long kFourGiB = 4ull << 30;
    struct Case {
        const char* label;
        unsigned long long size;
        bool opens;
    } cases[] = {
        {"4 GiB - 1 byte, the largest payload", kFourGiB - 1, true},
        {"4 GiB", kFourGiB, false},
        {"4 GiB + 100 bytes", kFourGiB + 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string host = hostPathOf(folder_ / "pkadv.exe");
        writeFile("pkadv.exe", "");
        ASSERT_EQ(truncate(host.c_str(), (off_t)c.size), 0);
        PayloadStream* stream = openPayload("pkadv.exe", kArchiveName, kTargetPath);
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream) {
            EXPECT_EQ(sourceOf(stream), kLoose);
            EXPECT_EQ(payloadSize(stream), (DWORD)c.size);
        }
        closePayload(stream);
        DeleteFileA("pkadv.exe");
    }
}
