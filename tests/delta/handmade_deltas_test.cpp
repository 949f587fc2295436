// Deltas written by hand for what xdelta3 never writes: every instruction type and address
// mode of the default code table, combined instruction codes, windows on the new file's
// earlier bytes (VCD_TARGET), checksums and an application header. Each decodes with the
// delta and the old file in memory and in files (the delta as an extent between other bytes).
#include <gtest/gtest.h>

#include "code_table.h"
#include "delta_run.h"
#include "test_files.h"
#include "vcdiff_builder.h"

namespace {

std::string alphabetSource(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += (char)('A' + i % 26 + (i / 26) % 7);
    return bytes;
}

WindowBuilder sourceWindow(const std::string& source, uint64_t position, uint64_t size)
{
    WindowBuilder window;
    window.indicator = 0x01;
    window.segmentPosition = position;
    window.segmentSize = size;
    window.segment = source.substr(position, size);
    return window;
}

void expectDecodes(const std::string& delta, const std::string& source, const std::string& made,
                   const std::vector<DWORD>& windows)
{
    for (Placed placed : {Placed::InMemory, Placed::InFiles}) {
        SCOPED_TRACE(placed == Placed::InMemory ? "in memory" : "in files");
        TempFolder folder;
        Decoded decoded = decodeDelta(folder.path(), delta, source, placed);
        EXPECT_TRUE(decoded.whole) << refusalName(decoded.refusal);
        EXPECT_EQ(decoded.bytes, made);
        EXPECT_EQ(decoded.windows, windows);
    }
}

TEST(HandmadeDeltas, TheRfcExampleOfCopyAddCopyOverlappingCopyAndRun)
{
    const std::string source = "abcdefghijklmnop";
    WindowBuilder window = sourceWindow(source, 0, 16);
    window.copy(4, 0, 0, 0);
    window.add("wxyz");
    window.copy(4, 0, 4, 4);
    window.copy(12, 0, 24, 24);
    window.run(4, 'z');
    ASSERT_EQ(window.made, "abcdwxyzefghefghefghefghzzzz");
    expectDecodes(vcdiffHeader() + windowBytes(window), source, window.made, {28});
}

// Addresses in every mode. The near cache takes each COPY's address in turn (slots 0-3, then
// round again); the same cache keeps it at address % 768, block 0, 1 or 2. Both start empty
// in every window: the second window's same and near modes see zeros.
TEST(HandmadeDeltas, EveryAddressModeAndCachesEmptyAtEachWindow)
{
    const std::string source = alphabetSource(1024);
    WindowBuilder first = sourceWindow(source, 0, 1024);
    const uint64_t s = 1024;
    first.copy(4, 0, 10, 10);          // SELF; near {10}
    first.copy(4, 1, s + 4 - 20, 20);  // HERE: here - 20; near {10,20}
    first.copy(4, 2, 5, 15);           // near[0] + 5; near {10,20,15}
    first.copy(4, 3, 10, 30);          // near[1] + 10; near {10,20,15,30}
    first.copy(4, 4, 2, 17);           // near[2] + 2; near {17,20,15,30}
    first.copy(4, 5, 10, 40);          // near[3] + 10; near {17,40,15,30}
    first.copy(4, 0, 300, 300);        // same block 1, byte 44
    first.copy(4, 0, 600, 600);        // same block 2, byte 88
    first.copy(4, 6, 10, 10);          // same block 0
    first.copy(4, 7, 44, 300);
    first.copy(4, 8, 88, 600);
    const uint64_t here = s + first.made.size();
    first.copy(8, 1, here - (s + 4), s + 4);  // HERE, from the window's own bytes
    first.add("xy");
    first.copy(10, 1, 2, s + first.made.size() - 2);  // overlapping: "xyxyxyxyxy"
    ASSERT_EQ(first.made.substr(first.made.size() - 12), "xyxyxyxyxyxy");

    WindowBuilder second = sourceWindow(source, 100, 200);
    second.copy(4, 2, 7, 7);   // near[0] is 0 again: 0 + 7
    second.copy(4, 6, 10, 0);  // same[10] is 0 again
    second.copy(4, 8, 88, 0);  // same[512 + 88] too
    expectDecodes(vcdiffHeader() + windowBytes(first) + windowBytes(second), source,
                  first.made + second.made, {(DWORD)first.made.size(), (DWORD)second.made.size()});
}

TEST(HandmadeDeltas, CombinedAndFixedSizeCodes)
{
    const std::string source = alphabetSource(64);
    WindowBuilder window = sourceWindow(source, 0, 64);
    auto code = [&](unsigned char c) { window.instructions += (char)c; };

    code(166);  // ADD 2, COPY 4 mode 0
    window.data += "ab";
    window.made += "ab";
    window.addresses += vcdiffInteger(8);
    window.madeByCopy(4, 8);

    code(176);  // ADD 1, COPY 5 mode 1 (HERE)
    window.data += "c";
    window.made += "c";
    window.addresses += vcdiffInteger(64 + window.made.size() - 30);
    window.madeByCopy(5, 30);

    code(236);  // ADD 2, COPY 4 mode 6: same block 0, byte 8 (address 8 above)
    window.data += "de";
    window.made += "de";
    window.addresses += (char)8;
    window.madeByCopy(4, 8);

    code(249);  // COPY 4 mode 2 (near[0] + 3, near[0] being 8), ADD 1
    window.addresses += vcdiffInteger(3);
    window.madeByCopy(4, 11);
    window.data += "f";
    window.made += "f";

    code(5);  // ADD 4
    window.data += "wxyz";
    window.made += "wxyz";

    code(34);  // COPY 18 mode 0
    window.addresses += vcdiffInteger(40);
    window.madeByCopy(18, 40);

    expectDecodes(vcdiffHeader() + windowBytes(window), source, window.made,
                  {(DWORD)window.made.size()});
}

// The code table's lines, checked at both ends of each (RFC 3284, section 5.6).
TEST(HandmadeDeltas, DefaultCodeTableAtTheEndsOfEachLine)
{
    struct Entry {
        int index;
        Instruction first, second;
    };
    const Instruction noop = {0, 0, 0};
    const Entry kEntries[] = {
        {0, {2, 0, 0}, noop},        {1, {1, 0, 0}, noop},        {2, {1, 1, 0}, noop},
        {18, {1, 17, 0}, noop},      {19, {3, 0, 0}, noop},       {20, {3, 4, 0}, noop},
        {34, {3, 18, 0}, noop},      {35, {3, 0, 1}, noop},       {50, {3, 18, 1}, noop},
        {147, {3, 0, 8}, noop},      {162, {3, 18, 8}, noop},     {163, {1, 1, 0}, {3, 4, 0}},
        {164, {1, 1, 0}, {3, 5, 0}}, {165, {1, 1, 0}, {3, 6, 0}}, {166, {1, 2, 0}, {3, 4, 0}},
        {174, {1, 4, 0}, {3, 6, 0}}, {175, {1, 1, 0}, {3, 4, 1}}, {234, {1, 4, 0}, {3, 6, 5}},
        {235, {1, 1, 0}, {3, 4, 6}}, {238, {1, 4, 0}, {3, 4, 6}}, {239, {1, 1, 0}, {3, 4, 7}},
        {246, {1, 4, 0}, {3, 4, 8}}, {247, {3, 4, 0}, {1, 1, 0}}, {255, {3, 4, 8}, {1, 1, 0}},
    };
    for (const Entry& entry : kEntries) {
        Instruction pair[2];
        defaultCodeTableEntry((BYTE)entry.index, pair);
        const Instruction* expected[2] = {&entry.first, &entry.second};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(pair[i].type, expected[i]->type) << "code " << entry.index << " slot " << i;
            EXPECT_EQ(pair[i].size, expected[i]->size) << "code " << entry.index << " slot " << i;
            EXPECT_EQ(pair[i].mode, expected[i]->mode) << "code " << entry.index << " slot " << i;
        }
    }
}

// Windows on the new file: the second reads the first's bytes, the third reads across the
// first two; each read back from the file the new bytes are written to. The delta starts
// with xdelta3's application header, which is skipped, and one window carries an Adler-32.
TEST(HandmadeDeltas, WindowsOnTheNewFilesEarlierBytes)
{
    WindowBuilder first;
    first.add(alphabetSource(100));

    WindowBuilder second;
    second.indicator = 0x02 | 0x04;
    second.segmentPosition = 30;
    second.segmentSize = 50;
    second.segment = first.made.substr(30, 50);
    second.copy(50, 0, 0, 0);
    second.add("end");
    second.copy(20, 1, 50 + 53 - 10, 10);

    std::string earlier = first.made + second.made;
    WindowBuilder third;
    third.indicator = 0x02;
    third.segmentPosition = 90;
    third.segmentSize = 40;
    third.segment = earlier.substr(90, 40);
    third.copy(40, 0, 0, 0);
    third.run(5, '!');

    std::string header = std::string("\xD6\xC3\xC4\x00\x04", 5) + vcdiffInteger(9) + "new//old/";
    expectDecodes(header + windowBytes(first) + windowBytes(second) + windowBytes(third), "",
                  earlier + third.made, {100, (DWORD)second.made.size(), (DWORD)third.made.size()});
}

TEST(HandmadeDeltas, NoWindowsAndAnEmptyWindow)
{
    expectDecodes(vcdiffHeader(), "old", "", {});
    WindowBuilder empty;
    WindowBuilder some;
    some.add("x");
    expectDecodes(vcdiffHeader() + windowBytes(empty) + windowBytes(some), "old", "x", {0, 1});
}

}  // namespace
