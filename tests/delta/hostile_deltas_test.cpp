// Malformed deltas, each refused with its reason, whether the delta and the old file are in
// memory or in files; and nothing read or written outside the decoder's buffers (the
// sanitizer builds run the same table).
#include <gtest/gtest.h>

#include "delta_run.h"
#include "test_files.h"
#include "vcdiff_builder.h"

namespace {

const std::string kSource = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";

std::string header(unsigned char indicator)
{
    return std::string("\xD6\xC3\xC4\x00", 4) + (char)indicator;
}

WindowBuilder onSource(uint64_t position = 0, uint64_t size = 64)
{
    WindowBuilder window;
    window.indicator = 0x01;
    window.segmentPosition = position;
    window.segmentSize = size;
    window.segment = kSource.substr(position, size);
    return window;
}

// A window on the whole old file with the given sections, its target length `length`.
std::string sourceWindow(uint64_t length, const std::string& data, const std::string& instructions,
                         const std::string& addresses, unsigned char deltaIndicator = 0)
{
    std::string rest = data + instructions + addresses;
    std::string lengths = vcdiffInteger(length) + (char)deltaIndicator +
                          vcdiffInteger(data.size()) + vcdiffInteger(instructions.size()) +
                          vcdiffInteger(addresses.size());
    return std::string(1, '\x01') + vcdiffInteger(64) + vcdiffInteger(0) +
           vcdiffInteger(lengths.size() + rest.size()) + lengths + rest;
}

std::string withCopy(size_t size, unsigned mode, const std::string& address)
{
    return sourceWindow(size, "", (char)copyCode(mode) + vcdiffInteger(size), address);
}

std::string validWindow()
{
    WindowBuilder window = onSource();
    window.copy(10, 0, 5, 5);
    window.add("added");
    return windowBytes(window);
}

std::string withoutLastByte(const std::string& bytes)
{
    return bytes.substr(0, bytes.size() - 1);
}

struct Hostile {
    const char* label;
    std::string delta;
    DeltaRefusal refusal;
    bool withTargetFile;
};

std::vector<Hostile> hostileDeltas()
{
    const std::string plain = vcdiffHeader();
    const std::string beyond32 = vcdiffInteger(1ull << 32);
    WindowBuilder checked = onSource();
    checked.indicator |= 0x04;
    checked.add("sum");
    std::string badSum = windowBytes(checked);
    badSum[badSum.size() - 5] ^= 0x20;  // the added bytes: "sUm"
    WindowBuilder onNew;
    onNew.indicator = 0x02;
    onNew.segmentSize = 1;
    onNew.add("x");

    return {
        {"not VCDIFF", std::string("\xD6\xC3\xC5\x00\x00", 5) + validWindow(), DeltaNotVcdiff,
         true},
        {"another VCDIFF version", std::string("\xD6\xC3\xC4\x01\x00", 5), DeltaNotVcdiff, true},
        {"header cut in its magic", "\xD6\xC3\xC4", DeltaTruncated, true},
        {"header without indicator", std::string("\xD6\xC3\xC4\x00", 4), DeltaTruncated, true},
        {"secondary compression", header(0x01) + "\x02" + validWindow(), DeltaSecondaryCompression,
         true},
        {"custom code table", header(0x02) + vcdiffInteger(3) + "abc" + validWindow(),
         DeltaCustomCodeTable, true},
        {"header indicator bit 3", header(0x08) + validWindow(), DeltaUnknownIndicator, true},
        {"application header past the end", header(0x04) + vcdiffInteger(100) + "abc",
         DeltaTruncated, true},
        {"window on source and target", plain + "\x03" + validWindow().substr(1),
         DeltaUnknownIndicator, true},
        {"window indicator bit 3", plain + "\x09" + validWindow().substr(1), DeltaUnknownIndicator,
         true},
        {"segment past the old file", plain + windowBytes(onSource(10, 60)),
         DeltaSegmentOutsideSource, true},
        {"segment size beyond 32 bits", plain + "\x01" + beyond32 + vcdiffInteger(0),
         DeltaSizeOverflow, true},
        {"segment end beyond 32 bits",
         plain + "\x01" + vcdiffInteger(0x20) + vcdiffInteger(0xFFFFFFF0u) + "\x05",
         DeltaSizeOverflow, true},
        {"window on new bytes not yet made", plain + windowBytes(onNew), DeltaSegmentOutsideTarget,
         true},
        {"window on the new file, none to read it from", plain + validWindow() + windowBytes(onNew),
         DeltaNoTargetFile, false},
        {"delta encoding past the end", withoutLastByte(plain + validWindow()), DeltaTruncated,
         true},
        {"window cut after its indicator", plain + validWindow() + "\x01", DeltaTruncated, true},
        {"target window beyond 16 MiB",
         plain + sourceWindow(kDeltaLargestWindow + 1, "x",
                              (char)kCodeRun + vcdiffInteger(kDeltaLargestWindow + 1), ""),
         DeltaWindowTooLarge, true},
        {"target length beyond 32 bits",
         plain + std::string(1, '\0') + vcdiffInteger(11) + beyond32 + std::string(6, '\0'),
         DeltaSizeOverflow, true},
        {"sections compressed", plain + sourceWindow(1, "x", "\x02", "", 0x01),
         DeltaSecondaryCompression, true},
        {"delta indicator bit 3", plain + sourceWindow(1, "x", "\x02", "", 0x08),
         DeltaUnknownIndicator, true},
        {"section lengths beyond the encoding", plain + rawWindow(0, "", 6, 1, 0, 2, 1, 0, "x\x02"),
         DeltaBadLengths, true},
        {"section lengths short of the encoding",
         plain + rawWindow(0, "", 8, 1, 0, 1, 1, 0, "x\x02?"), DeltaBadLengths, true},
        {"encoding ends inside its lengths",
         plain + std::string("\x00\x02\x01\x00", 4) + validWindow(), DeltaBadLengths, true},
        {"ADD past the data", plain + sourceWindow(10, "12345", "\x01\x0A", ""), DeltaDataOverrun,
         true},
        {"RUN without its byte", plain + sourceWindow(4, "", std::string("\x00\x04", 2), ""),
         DeltaDataOverrun, true},
        {"COPY without its address", plain + withCopy(4, 0, ""), DeltaAddressOverrun, true},
        {"same-cache COPY without its byte", plain + withCopy(4, 7, ""), DeltaAddressOverrun, true},
        {"COPY address beyond 32 bits", plain + withCopy(4, 0, beyond32), DeltaSizeOverflow, true},
        {"COPY from where it writes", plain + withCopy(4, 0, vcdiffInteger(64)), DeltaBadAddress,
         true},
        {"COPY from bytes not yet made", plain + withCopy(4, 0, vcdiffInteger(70)), DeltaBadAddress,
         true},
        {"HERE before address 0", plain + withCopy(4, 1, vcdiffInteger(65)), DeltaBadAddress, true},
        {"near address beyond 32 bits",
         plain + sourceWindow(
                     8, "", std::string(1, (char)copyCode(0)) + "\x04" + (char)copyCode(2) + "\x04",
                     vcdiffInteger(5) + vcdiffInteger(0xFFFFFFFFu)),
         DeltaBadAddress, true},
        {"COPY across the end of the segment", plain + withCopy(8, 0, vcdiffInteger(60)),
         DeltaBadAddress, true},
        {"instruction without its size", plain + sourceWindow(1, "x", "\x01", ""),
         DeltaBadInstruction, true},
        {"instructions past the window", plain + sourceWindow(4, "12345", "\x01\x05", ""),
         DeltaWindowOverrun, true},
        {"COPY of 4 GiB - 1 bytes",
         plain +
             sourceWindow(4, "", (char)copyCode(0) + vcdiffInteger(0xFFFFFFFFu), vcdiffInteger(0)),
         DeltaWindowOverrun, true},
        {"instructions short of the window", plain + sourceWindow(10, "12345", "\x01\x05", ""),
         DeltaWindowShort, true},
        {"data left unused", plain + sourceWindow(5, "123456", "\x01\x05", ""), DeltaWindowShort,
         true},
        {"addresses left unused", plain + sourceWindow(5, "12345", "\x01\x05", "\x07"),
         DeltaWindowShort, true},
        {"checksum of other bytes", plain + badSum, DeltaChecksumMismatch, true},
    };
}

TEST(HostileDeltas, EachIsRefusedWithItsReason)
{
    for (const Hostile& hostile : hostileDeltas()) {
        for (Placed placed : {Placed::InMemory, Placed::InFiles}) {
            SCOPED_TRACE(std::string(hostile.label) +
                         (placed == Placed::InMemory ? ", in memory" : ", in files"));
            TempFolder folder;
            Decoded decoded =
                decodeDelta(folder.path(), hostile.delta, kSource, placed, hostile.withTargetFile);
            EXPECT_FALSE(decoded.whole);
            EXPECT_EQ(decoded.refusal, hostile.refusal);
        }
    }
}

// The boundaries the refusals above stand beside: the largest window, and a COPY ending at
// the segment's last byte.
TEST(HostileDeltas, TheLargestWindowAndACopyToTheSegmentsEndDecode)
{
    TempFolder folder;
    std::string largest =
        vcdiffHeader() + sourceWindow(kDeltaLargestWindow, "x",
                                      (char)kCodeRun + vcdiffInteger(kDeltaLargestWindow), "");
    Decoded decoded = decodeDelta(folder.path(), largest, kSource, Placed::InFiles);
    EXPECT_TRUE(decoded.whole) << refusalName(decoded.refusal);
    EXPECT_EQ(decoded.bytes, std::string(kDeltaLargestWindow, 'x'));

    decoded = decodeDelta(folder.path(), vcdiffHeader() + withCopy(8, 0, vcdiffInteger(56)),
                          kSource, Placed::InFiles);
    EXPECT_TRUE(decoded.whole) << refusalName(decoded.refusal);
    EXPECT_EQ(decoded.bytes, kSource.substr(56));
}

// A file shorter than its extent says: the delta's (refused as its header is read), or the
// old file's (refused at the COPY that reads past its end).
TEST(HostileDeltas, FilesShorterThanTheirExtentsAreReadFailures)
{
    TempFolder folder;
    WindowBuilder window;
    window.indicator = 0x01;
    window.segmentSize = 164;
    window.instructions = (char)copyCode(0) + vcdiffInteger(10);
    window.addresses = vcdiffInteger(100);
    std::string delta = vcdiffHeader() + windowBytes(window, 10);
    writeFile(folder / "delta", delta);
    writeFile(folder / "old", kSource);
    HANDLE deltaFile = CreateFileA((folder / "delta").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    HANDLE old = CreateFileA((folder / "old").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);

    DeltaInput input = {};
    input.delta = {NULL, deltaFile, 0, (DWORD)delta.size() + 100};
    input.source = {NULL, old, 0, (DWORD)kSource.size()};
    DeltaRefusal refusal = DeltaOk;
    EXPECT_EQ(openDeltaDecoder(&input, &refusal), nullptr);
    EXPECT_EQ(refusal, DeltaReadFailed);

    input.delta.size = (DWORD)delta.size();
    input.source.size = 164;
    DeltaDecoder* decoder = openDeltaDecoder(&input, &refusal);
    ASSERT_NE(decoder, nullptr) << refusalName(refusal);
    const BYTE* bytes;
    DWORD count;
    EXPECT_EQ(nextDeltaWindow(decoder, &bytes, &count), -1);
    EXPECT_EQ(deltaRefusal(decoder), DeltaReadFailed);
    closeDeltaDecoder(decoder);
    CloseHandle(deltaFile);
    CloseHandle(old);
}

}  // namespace
