// The delta member's header and name, and how the members sit in an archive beside ordinary
// ones: a game file's own name finds no delta member, and the delta member's name finds it.
#include <gtest/gtest.h>

#include <cstring>

#include "archive.h"
#include "archive_format.h"
#include "delta_member.h"
#include "delta_run.h"
#include "test_files.h"
#include "vcdiff_builder.h"

namespace {

std::string le32(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += (char)((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A header with old digest bytes 0x10.., new digest bytes 0x80.., and the given sizes.
std::string memberHeader(const char* magic = "UPDDELTA", uint32_t version = 1,
                         uint32_t oldSize = 0x01020304, uint32_t newSize = 0xFFFFFFF0u)
{
    std::string oldDigest, newDigest;
    for (int i = 0; i < 32; ++i) {
        oldDigest += (char)(0x10 + i);
        newDigest += (char)(0x80 + i);
    }
    return std::string(magic, 8) + le32(version) + oldDigest + le32(oldSize) + newDigest +
           le32(newSize);
}

TEST(DeltaMember, HeaderFieldsAtTheirPlaces)
{
    std::string member = memberHeader() + "\xD6\xC3\xC4";
    member += '\0';
    ASSERT_EQ(memberHeader().size(), kDeltaMemberHeaderSize);
    DeltaMemberHeader header;
    ASSERT_EQ(readDeltaMemberHeader((const BYTE*)member.data(), kDeltaMemberHeaderSize,
                                    (DWORD)member.size(), &header),
              DeltaMemberOk);
    EXPECT_EQ(header.oldSize, 0x01020304u);
    EXPECT_EQ(header.newSize, 0xFFFFFFF0u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(header.oldSha256[i], 0x10 + i);
        EXPECT_EQ(header.newSha256[i], 0x80 + i);
    }
}

TEST(DeltaMember, RefusedHeadersLeaveTheRecordAsItWas)
{
    struct Case {
        const char* label;
        std::string bytes;
        DWORD count;
        DWORD memberSize;
        DeltaMemberCheck check;
    };
    const Case kCases[] = {
        {"header cut", memberHeader(), kDeltaMemberHeaderSize - 1, 200, DeltaMemberTooShort},
        {"no room for a VCDIFF header", memberHeader(), kDeltaMemberHeaderSize,
         kDeltaMemberHeaderSize + 3, DeltaMemberTooShort},
        {"another magic", memberHeader("UPDDELTB"), kDeltaMemberHeaderSize, 200,
         DeltaMemberNotOurs},
        {"a whole game file", std::string("MZ") + std::string(82, '\0'), kDeltaMemberHeaderSize,
         200, DeltaMemberNotOurs},
        {"layout version 2", memberHeader("UPDDELTA", 2), kDeltaMemberHeaderSize, 200,
         DeltaMemberOtherVersion},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        DeltaMemberHeader header;
        memset(&header, 0xAB, sizeof header);
        EXPECT_EQ(
            readDeltaMemberHeader((const BYTE*)c.bytes.data(), c.count, c.memberSize, &header),
            c.check);
        EXPECT_EQ(header.oldSize, 0xABABABABu);
        EXPECT_EQ(header.newSha256[0], 0xAB);
    }
}

TEST(DeltaMember, NamesFromGameFileNames)
{
    char name[32];
    ASSERT_TRUE(deltaMemberName("pkadv.exe", name, sizeof name));
    EXPECT_STREQ(name, "pkadv.exe.vcdiff");
    ASSERT_TRUE(deltaMemberName("C:\\Games\\Pikopeko\\Instdata.pak", name, sizeof name));
    EXPECT_STREQ(name, "Instdata.pak.vcdiff");
    EXPECT_TRUE(deltaMemberName("pkadv.exe", name, 17));
    EXPECT_FALSE(deltaMemberName("pkadv.exe", name, 16));
}

// The engine asks for the game file's own member first, and for its delta member where that
// is absent; an old archive's lookups are untouched. The delta member found decodes through
// the extent findDeltaMember gives.
TEST(DeltaMember, FoundBesideOrdinaryMembersAndDecodedWhereItLies)
{
    WindowBuilder window;
    window.indicator = 0x01;
    window.segmentSize = 3;
    window.segment = "old";
    window.copy(3, 0, 0, 0);
    window.add(" and new");
    const std::string vcdiff = vcdiffHeader() + windowBytes(window);
    std::string archive, error;
    ASSERT_TRUE(packArchive({{"Archive.dat", "whole new file"},
                             {"pkadv.exe.vcdiff", memberHeader() + vcdiff},
                             {"Instdata.pak.vcdiff", "MZ" + std::string(100, '\0')}},
                            kWideSlotWidth, &archive, &error))
        << error;
    EXPECT_NE(packRefusal({{"Instdata.pak.vcdiff", "x"}}, kNarrowSlotWidth), "");
    TempFolder folder;
    writeFile(folder / "UpdateData.dat", archive);
    writeFile(folder / "old", "old");
    HANDLE file = CreateFileA((folder / "UpdateData.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD position = 0;
    EXPECT_EQ(findArchiveMember(file, "pkadv.exe", &position), 0u);

    struct Lookup {
        const char* name;
        DeltaMemberCheck check;
    };
    for (Lookup lookup : {Lookup{"Archive.dat", DeltaMemberAbsent},
                          Lookup{"C:\\Game\\Instdata.pak", DeltaMemberNotOurs},
                          Lookup{"a-name-too-long-for-any-slot.exe", DeltaMemberAbsent}}) {
        DeltaMemberHeader header;
        DeltaExtent extent;
        EXPECT_EQ(findDeltaMember(file, lookup.name, &header, &extent), lookup.check)
            << lookup.name;
    }

    DeltaMemberHeader header;
    DeltaExtent extent;
    ASSERT_EQ(findDeltaMember(file, "pkadv.exe", &header, &extent), DeltaMemberOk);
    EXPECT_EQ(header.oldSize, 0x01020304u);
    EXPECT_EQ(extent.file, file);
    EXPECT_EQ(extent.size, vcdiff.size());
    HANDLE old = CreateFileA((folder / "old").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DeltaInput input = {extent, {NULL, old, 0, 3}, NULL, 0};
    DeltaRefusal refusal;
    DeltaDecoder* decoder = openDeltaDecoder(&input, &refusal);
    ASSERT_NE(decoder, nullptr) << refusalName(refusal);
    const BYTE* bytes = NULL;
    DWORD count = 0;
    ASSERT_EQ(nextDeltaWindow(decoder, &bytes, &count), 1) << refusalName(deltaRefusal(decoder));
    EXPECT_EQ(std::string((const char*)bytes, count), "old and new");
    EXPECT_EQ(nextDeltaWindow(decoder, &bytes, &count), 0);
    closeDeltaDecoder(decoder);
    CloseHandle(old);
    CloseHandle(file);
}

}  // namespace
