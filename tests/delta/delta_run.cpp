#include "delta_run.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

HANDLE openForReading(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    return file;
}

DWORD sizeOf(HANDLE file)
{
    return GetFileSize(file, NULL);
}

Decoded run(const std::string& folder, DeltaInput* input, bool withTargetFile)
{
    Decoded result = {false, DeltaOk, "", {}};
    std::string targetPath = folder + "\\new.bin";
    HANDLE target = CreateFileA(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(target, INVALID_HANDLE_VALUE);
    // The new file's bytes start after a few of other content, so that its offset counts.
    const DWORD targetOffset = 3;
    DWORD written = 0;
    WriteFile(target, "pre", targetOffset, &written, NULL);
    input->targetFile = withTargetFile ? target : NULL;
    input->targetOffset = targetOffset;

    DeltaRefusal refusal;
    DeltaDecoder* decoder = openDeltaDecoder(input, &refusal);
    if (!decoder) {
        result.refusal = refusal;
        CloseHandle(target);
        return result;
    }
    for (;;) {
        const BYTE* bytes = NULL;
        DWORD count = 0;
        int got = nextDeltaWindow(decoder, &bytes, &count);
        if (got <= 0) {
            result.whole = got == 0;
            result.refusal = deltaRefusal(decoder);
            EXPECT_EQ(nextDeltaWindow(decoder, &bytes, &count), got) << "a second call differs";
            break;
        }
        result.windows.push_back(count);
        result.bytes.append((const char*)bytes, count);
        LONG high = 0;
        SetFilePointer(target, (LONG)(targetOffset + result.bytes.size() - count), &high,
                       FILE_BEGIN);
        EXPECT_TRUE(WriteFile(target, bytes, count, &written, NULL) && written == count);
    }
    EXPECT_EQ(deltaBytesMade(decoder), result.bytes.size());
    closeDeltaDecoder(decoder);
    CloseHandle(target);
    return result;
}

}  // namespace

Decoded decodeDelta(const std::string& folder, const std::string& delta, const std::string& source,
                    Placed placed, bool withTargetFile)
{
    DeltaInput input = {};
    if (placed == Placed::InMemory) {
        input.delta = {delta.data(), NULL, 0, (DWORD)delta.size()};
        input.source = {source.data(), NULL, 0, (DWORD)source.size()};
        return run(folder, &input, withTargetFile);
    }
    // The delta between other bytes, as a member among members; the old file whole.
    const std::string before = "member before", after = "member after";
    writeFile(folder + "\\UpdateData.dat", before + delta + after);
    writeFile(folder + "\\old.bin", source);
    HANDLE archive = openForReading(folder + "\\UpdateData.dat");
    HANDLE old = openForReading(folder + "\\old.bin");
    input.delta = {NULL, archive, (DWORD)before.size(), (DWORD)delta.size()};
    input.source = {NULL, old, 0, (DWORD)source.size()};
    Decoded result = run(folder, &input, withTargetFile);
    CloseHandle(archive);
    CloseHandle(old);
    return result;
}

Decoded decodeDeltaFiles(const std::string& folder, const std::string& deltaPath,
                         const std::string& sourcePath)
{
    HANDLE delta = openForReading(deltaPath);
    HANDLE old = openForReading(sourcePath);
    DeltaInput input = {};
    input.delta = {NULL, delta, 0, sizeOf(delta)};
    input.source = {NULL, old, 0, sizeOf(old)};
    Decoded result = run(folder, &input, true);
    CloseHandle(delta);
    CloseHandle(old);
    return result;
}

const char* refusalName(DeltaRefusal refusal)
{
    static const char* const kNames[] = {
        "DeltaOk",
        "DeltaNoMemory",
        "DeltaReadFailed",
        "DeltaNotVcdiff",
        "DeltaSecondaryCompression",
        "DeltaCustomCodeTable",
        "DeltaUnknownIndicator",
        "DeltaTruncated",
        "DeltaSizeOverflow",
        "DeltaWindowTooLarge",
        "DeltaSegmentOutsideSource",
        "DeltaSegmentOutsideTarget",
        "DeltaNoTargetFile",
        "DeltaBadLengths",
        "DeltaBadInstruction",
        "DeltaDataOverrun",
        "DeltaAddressOverrun",
        "DeltaBadAddress",
        "DeltaWindowOverrun",
        "DeltaWindowShort",
        "DeltaChecksumMismatch",
    };
    return (unsigned)refusal < sizeof kNames / sizeof kNames[0] ? kNames[refusal] : "?";
}
