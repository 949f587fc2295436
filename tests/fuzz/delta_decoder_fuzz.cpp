// The VCDIFF decoder over arbitrary deltas, as the delta delivery will run it: the delta read
// from memory and from an extent of a file, the old file from memory and from a file, each
// window written to the new file, which VCD_TARGET windows read back.
//
// Input: a control byte, the old file's length (two bytes, little-endian, cut to what
// follows), the old file, then the delta. The control byte chooses whether the decoder is
// given the new file to read back (bit 0) and one fault at the platform (bits 1-2: none, a
// short read, a block refused, none; bits 3-5: after how many calls).
//
// Without a fault, the delta decodes the same in memory as in files: the same windows, bytes
// and refusal. Every window is at most kDeltaLargestWindow bytes, and the count of bytes made
// is their sum. With a fault, the decoder may refuse, with DeltaReadFailed or DeltaNoMemory
// only where the clean run did not refuse otherwise first. Every block and handle is
// released either way.
#include <string>
#include <vector>

#include "delta_decoder.h"
#include "fuzz_support.h"
#include "host_control.h"

static const char kTarget[] = "delta_decoder";
// Beyond this many new bytes a run stops: a small delta can announce gigabytes of RUNs.
static const DWORD kLargestRun = 64u << 20;

namespace {

struct Outcome {
    int end;  // 0: the delta's end, -1: refused, 1: stopped at kLargestRun
    DeltaRefusal refusal;
    std::vector<DWORD> windows;
    std::string bytes;
};

HANDLE openFile(const std::string& path, DWORD access, DWORD creation)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, NULL, creation, FILE_ATTRIBUTE_NORMAL,
                       NULL);
}

Outcome decode(DeltaInput* input, bool readBack)
{
    Outcome outcome = {-1, DeltaOk, {}, ""};
    HANDLE target =
        openFile(writeFuzzFile("new.bin", ""), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    input->targetFile = readBack ? target : NULL;
    input->targetOffset = 0;
    DeltaDecoder* decoder = openDeltaDecoder(input, &outcome.refusal);
    while (decoder) {
        const BYTE* bytes = NULL;
        DWORD count = 0;
        int got = nextDeltaWindow(decoder, &bytes, &count);
        if (got <= 0) {
            outcome.end = got;
            outcome.refusal = deltaRefusal(decoder);
            break;
        }
        FUZZ_EXPECT(kTarget, count <= kDeltaLargestWindow, "a window beyond the largest");
        outcome.windows.push_back(count);
        outcome.bytes.append((const char*)bytes, count);
        FUZZ_EXPECT(kTarget, deltaBytesMade(decoder) == outcome.bytes.size(), "bytes made");
        LONG high = 0;
        DWORD written = 0;
        SetFilePointer(target, (LONG)(outcome.bytes.size() - count), &high, FILE_BEGIN);
        WriteFile(target, bytes, count, &written, NULL);
        if (outcome.bytes.size() > kLargestRun) {
            outcome.end = 1;
            break;
        }
    }
    closeDeltaDecoder(decoder);
    CloseHandle(target);
    return outcome;
}

}  // namespace

int fuzzDeltaDecoder(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t control = data[0];
    const size_t sourceLength = std::min<size_t>(data[1] | data[2] << 8, size - 3);
    const std::string source((const char*)data + 3, sourceLength);
    const std::string delta((const char*)data + 3 + sourceLength, size - 3 - sourceLength);
    const bool readBack = (control & 0x01) != 0;
    const unsigned faultKind = (control >> 1) & 3;
    const unsigned faultAt = (control >> 3) & 7;

    hostReset();
    DeltaInput inMemory = {};
    inMemory.delta = {delta.data(), NULL, 0, (DWORD)delta.size()};
    inMemory.source = {source.data(), NULL, 0, (DWORD)source.size()};
    Outcome clean = decode(&inMemory, readBack);

    // The delta as an archive member between other bytes; the old file whole.
    const std::string before = "before";
    HANDLE archive = openFile(writeFuzzFile("UpdateData.dat", before + delta + "after"),
                              GENERIC_READ, OPEN_EXISTING);
    HANDLE old = openFile(writeFuzzFile("old.bin", source), GENERIC_READ, OPEN_EXISTING);
    DeltaInput inFiles = {};
    inFiles.delta = {NULL, archive, (DWORD)before.size(), (DWORD)delta.size()};
    inFiles.source = {NULL, old, 0, (DWORD)source.size()};
    if (faultKind == 1)
        hostInjectShortTransfer(HostCall::ReadFile, faultAt, FaultRepeat::Once, faultAt);
    else if (faultKind == 2)
        hostInjectFault(HostCall::GlobalAlloc, faultAt, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
    Outcome filed = decode(&inFiles, readBack);
    hostClearFaults();

    if (faultKind == 0 || faultKind == 3) {
        FUZZ_EXPECT(kTarget, filed.end == clean.end, "another end in files than in memory");
        FUZZ_EXPECT(kTarget, filed.refusal == clean.refusal,
                    "refused in files for " + std::to_string(filed.refusal) + ", in memory for " +
                        std::to_string(clean.refusal));
        FUZZ_EXPECT(kTarget, filed.windows == clean.windows, "other windows in files");
        FUZZ_EXPECT(kTarget, filed.bytes == clean.bytes, "other bytes in files");
    } else if (filed.refusal != clean.refusal) {
        FUZZ_EXPECT(kTarget, filed.refusal == DeltaReadFailed || filed.refusal == DeltaNoMemory,
                    "a fault refused as " + std::to_string(filed.refusal));
        FUZZ_EXPECT(kTarget, clean.bytes.compare(0, filed.bytes.size(), filed.bytes) == 0,
                    "a fault changed the bytes made before it");
    }
    CloseHandle(archive);
    CloseHandle(old);
    FUZZ_EXPECT(kTarget, hostLiveGlobalBlocks() == 0, "a block left allocated");
    FUZZ_EXPECT(kTarget, hostOpenHandles() == 0, "a handle left open");
    return 0;
}
