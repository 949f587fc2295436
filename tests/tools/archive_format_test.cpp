// The packer's format library: the layout it writes, what it refuses, how it lists, and that
// the updater's own lookup finds what it packed.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_format.h"
#include "test_files.h"

static uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | (unsigned char)bytes.at(at + i);
    return value;
}

TEST(ArchiveFormat, LaysOutThreeMembersAtTheDocumentedPositions)
{
    // Layout: a 16-byte header, one name slot per member, one 8-byte extent record (offset, then
    // size) per member, then the data. With 32-byte slots the extents begin at 16 + 3 × 32 = 112
    // and the data at 112 + 3 × 8 = 136; with 16-byte slots they begin at 64 and 88.
    struct Case {
        unsigned slotWidth;
        unsigned char formatDigit;
        size_t slots[3];
        size_t extents[3];
        size_t dataArea;
    } cases[] = {
        {32, 0x32, {16, 48, 80}, {112, 120, 128}, 136},
        {16, 0x31, {16, 32, 48}, {64, 72, 80}, 88},
    };
    std::vector<PackMember> members = {
        {"pkadv.exe", "AAAA"}, {"Archive.dat", "BBBBBB"}, {"Instdata.pak", "C"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("slot width " + std::to_string(c.slotWidth));
        std::string archive, error;
        ASSERT_TRUE(packArchive(members, c.slotWidth, &archive, &error)) << error;
        EXPECT_EQ((unsigned char)archive[11], c.formatDigit);
        EXPECT_EQ(le32(archive, 12), 3u);
        // The members' 4 + 6 + 1 bytes sum to 11, so the file ends right after the last member's
        // data.
        EXPECT_EQ(archive.size(), c.dataArea + 11);
        // Offsets count from the data area and add up member by member: 0, 4, then 10.
        uint32_t expectedOffset = 0;
        for (int i = 0; i < 3; ++i) {
            std::string slot = archive.substr(c.slots[i], c.slotWidth);
            EXPECT_EQ(std::string(slot.c_str()), members[i].name) << "slot " << i;
            EXPECT_EQ(slot.find_first_not_of('\0', members[i].name.size()), std::string::npos)
                << "slot " << i << " is NUL-padded";
            EXPECT_EQ(le32(archive, c.extents[i]), expectedOffset) << "offset of member " << i;
            EXPECT_EQ(le32(archive, c.extents[i] + 4), members[i].bytes.size()) << "member " << i;
            EXPECT_EQ(archive.substr(c.dataArea + expectedOffset, members[i].bytes.size()),
                      members[i].bytes);
            expectedOffset += (uint32_t)members[i].bytes.size();
        }
    }
}

TEST(ArchiveFormat, RefusesWhatTheUpdaterCouldNeverFindOrRead)
{
    struct Case {
        const char* label;
        unsigned slotWidth;
        std::vector<PackMember> members;
        const char* messagePart;
    } cases[] = {
        {"name of 32 bytes in 32-byte slots", 32, {{std::string(32, 'n'), "x"}}, "at most 31"},
        {"name of 16 bytes in 16-byte slots", 16, {{"abcdefghijk.dat2", "x"}}, "at most 15"},
        {"empty name", 32, {{"pkadv.exe", "x"}, {"", "x"}}, "empty name"},
        {"backslash", 32, {{"data\\pkadv.exe", "x"}}, "backslash"},
        {"second byte 0x5C of a double-byte character", 32, {{"\x97\x5C.dat", "x"}}, "backslash"},
        {"NUL inside the name", 32, {{std::string("a\0b", 3), "x"}}, "NUL"},
        {"duplicate ignoring case",
         32,
         {{"Archive.dat", "x"}, {"ARCHIVE.DAT", "y"}},
         "repeats \"Archive.dat\""},
        {"empty member", 32, {{"Instdata.pak", ""}}, "empty"},
        {"slot width other than 16 or 32", 24, {{"pkadv.exe", "x"}}, "32 or 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The output starts as a sentinel, so each refusal can be seen to leave it untouched;
        // messagePart is a fragment that the error must contain.
        std::string archive = "untouched", error;
        EXPECT_FALSE(packArchive(c.members, c.slotWidth, &archive, &error));
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << "message: " << error;
        EXPECT_EQ(archive, "untouched");
    }
    std::string archive, error;
    // These check the accepting side of the boundary: 31 bytes fit a 32-byte slot and 15 fit a
    // 16-byte slot, one below the refused lengths.
    EXPECT_TRUE(packArchive({{std::string(31, 'n'), "x"}}, 32, &archive, &error)) << error;
    EXPECT_TRUE(packArchive({{std::string(15, 'n'), "x"}}, 16, &archive, &error)) << error;
}

// By their sizes alone, so that the 32-bit limits are reached without gigabytes of bytes.
TEST(ArchiveFormat, PlannedMembersReachingBeyondThirtyTwoBitPositionsAreRefused)
{
    // The single member's data starts after the header, one 32-byte slot and one extent record,
    // which is 16 + 32 + 8 = 56 bytes by the layout above. The first two sizes put its end at
    // 0xFFFFFFFF and at 2^32.
    const uint64_t oneWideMemberStart = kArchiveHeaderBytes + kWideSlotWidth + kExtentRecordBytes;
    // The cases sit on both sides of two limits: a member's end in the file must fit in 32 bits,
    // and its offset into the data area must stay below 2^31.
    struct Case {
        const char* label;
        std::vector<PlannedMember> members;
        const char* messagePart;  // nullptr: accepted
    } cases[] = {
        {"a member ending on byte 4294967295",
         {{"pkadv.exe", 0xFFFFFFFFull - oneWideMemberStart}},
         nullptr},
        {"a member ending one byte later",
         {{"pkadv.exe", 0x100000000ull - oneWideMemberStart}},
         "would end beyond byte 4294967295"},
        {"a second member at offset 2^31 - 1",
         {{"pkadv.exe", 0x7FFFFFFF}, {"Archive.dat", 1}},
         nullptr},
        {"a second member at offset 2^31",
         {{"pkadv.exe", 0x80000000ull}, {"Archive.dat", 1}},
         "\"Archive.dat\" would start 2147483648 bytes into the data area"},
        {"an empty member", {{"pkadv.exe", 1}, {"Instdata.pak", 0}}, "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string laidOut = "untouched", error;
        bool accepted = layOutDirectory(c.members, kWideSlotWidth, &laidOut, &error);
        if (!c.messagePart) {
            ASSERT_TRUE(accepted) << error;
            // Header, then slots, then extent records; the first record's second word is the first
            // member's size, hence extents + 4.
            size_t extents = kArchiveHeaderBytes + c.members.size() * kWideSlotWidth;
            EXPECT_EQ(laidOut.size(), extents + c.members.size() * kExtentRecordBytes);
            EXPECT_EQ(le32(laidOut, extents + 4), (uint32_t)c.members[0].size);
            continue;
        }
        EXPECT_FALSE(accepted);
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << "message: " << error;
        EXPECT_EQ(laidOut, "untouched");
    }
}

TEST(ArchiveFormat, ListsMembersAndWarnsWhereTheyRunPastTheEnd)
{
    // layOutArchive writes the given name, offset and size entries as they are, even ones
    // packArchive refuses. Three 32-byte slots put the data at 136 and six data bytes end the file
    // at 142. Archive.dat at offset 2 with size 10 covers bytes 138 to 148, past the end, and the
    // third name fills its slot with no NUL.
    std::string archive = layOutArchive(
        0x32, {{"pkadv.exe", 0, 4}, {"Archive.dat", 2, 10}, {std::string(32, 'X'), 4, 0}},
        "ABCDEF");
    ArchiveListing listing;
    std::string error;
    ASSERT_TRUE(listArchive(archive, &listing, &error)) << error;
    ASSERT_EQ(listing.members.size(), 3u);
    EXPECT_EQ(listing.dataAreaStart, 136u);
    EXPECT_FALSE(listing.members[0].runsPastEnd);
    EXPECT_TRUE(listing.members[1].runsPastEnd);
    EXPECT_EQ(listing.members[1].dataPosition, 138u);
    EXPECT_FALSE(listing.members[2].nameHasNul);
    // The clean first member adds no warning; the overrun comes before the unterminated name.
    ASSERT_EQ(listing.warnings.size(), 2u);
    EXPECT_NE(listing.warnings[0].find("\"Archive.dat\": bytes 138 to 148 run past the end of "
                                       "the file (142 bytes)"),
              std::string::npos)
        << listing.warnings[0];
    EXPECT_NE(listing.warnings[1].find("holds no NUL"), std::string::npos) << listing.warnings[1];
    std::string expectedStart =
        "3 members, 32-byte name slots, data area from byte 136, file 142 bytes\n"
        "    offset       size   position  name\n"
        "         0          4        136  \"pkadv.exe\"\n"
        "         2         10        138  \"Archive.dat\"\n";
    std::string text = formatListing(listing);
    // Only the heading and the first two rows are compared; the third row, with its 32-byte name,
    // is left unpinned.
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart) << text;
}

TEST(ArchiveFormat, ListingHoldsToWhatTheFileSupplies)
{
    ArchiveListing listing;
    std::string error;
    ASSERT_TRUE(listArchive("short", &listing, &error));
    EXPECT_EQ(listing.memberCount, 0u);
    ASSERT_EQ(listing.warnings.size(), 1u);
    EXPECT_NE(listing.warnings[0].find("shorter than the 16-byte header"), std::string::npos);

    // With 16-byte slots each member takes 16 + 8 = 24 directory bytes, and the total still fits
    // in 32 bits, so listing proceeds instead of failing.
    std::string huge = layOutArchive(0x31, 0x0A000000, {}, "");  // 0xF0000000 directory bytes
    ASSERT_TRUE(listArchive(huge, &listing, &error)) << error;
    EXPECT_LT(listing.members.size(), 3u) << "a count the file cannot hold is not listed whole";

    // With 32-byte slots each member takes 40 directory bytes: 0x10000000 × 40 = 0x280000000,
    // which needs more than 32 bits, so listing fails instead of warning.
    std::string tooLong = layOutArchive(0x32, 0x10000000, {}, "");
    EXPECT_FALSE(listArchive(tooLong, &listing, &error));
    EXPECT_NE(error.find("more than 32 bits"), std::string::npos) << error;
}

TEST(ArchiveFormat, UpdaterFindsEveryPackedMember)
{
    // patternBytes gives each member different, reproducible bytes, so data read from the wrong
    // place would not match. The 15-byte name is the longest that a 16-byte slot takes.
    std::vector<PackMember> members = {{"pkadv.exe", patternBytes(3000, 1)},
                                       {"Archive.dat", patternBytes(17, 2)},
                                       {std::string(15, 'n'), patternBytes(1, 3)}};
    for (unsigned slotWidth : {kWideSlotWidth, kNarrowSlotWidth}) {
        SCOPED_TRACE("slot width " + std::to_string(slotWidth));
        std::string archive, error;
        ASSERT_TRUE(packArchive(members, slotWidth, &archive, &error)) << error;
        TempFolder folder;
        writeFile(folder / "UpdateData.dat", archive);
        for (const PackMember& member : members) {
            SCOPED_TRACE(member.name);
            HANDLE file =
                CreateFileA((folder / "UpdateData.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            DWORD position = 0;
            // findArchiveMember returns the member's size, gives its absolute position in the file
            // through the pointer, and leaves the file pointer at the member's data, as the three
            // checks below show.
            DWORD size = findArchiveMember(file, member.name.c_str(), &position);
            std::string bytes(size, '\0');
            DWORD read = 0;
            if (size)
                ReadFile(file, &bytes[0], size, &read, NULL);
            CloseHandle(file);
            EXPECT_EQ(size, member.bytes.size());
            EXPECT_EQ(archive.substr(position, size), member.bytes);
            EXPECT_TRUE(bytes == member.bytes) << "bytes read from where the lookup left the file";
        }
    }
}
