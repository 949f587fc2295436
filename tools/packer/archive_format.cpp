/*
 * Builds update archives in the layout that archive_format.h sets out, and reads them back as the
 * updater would. Packing checks the whole plan with packRefusal first: names, empty members,
 * reachable offsets and 32-bit ends. layOutDirectory then gives the members offsets back to back
 * and passes them to layOutArchive, which writes the header, all name slots and then all extent
 * records; packArchive appends the member bytes. Reading goes the other way: listArchive takes the
 * slot width, the count and the data area's start from the header, and listMember reads each slot
 * and record, taking bytes past the file's end as zero and collecting warnings.
 */
#include "archive_format.h"

#include <unordered_map>

// Lowest byte first: 0x01020304 appends the bytes 04 03 02 01.
static void putLittleEndian32(std::string* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back((char)((value >> (8 * i)) & 0xFF));
}

// Works from the highest byte down, shifting each one in, so the bytes 04 03 02 01 at `at` give
// 0x01020304. Any position past the end of `bytes` reads as zero, which is how a short file looks
// to the updater.
static uint32_t getLittleEndian32(const std::string& bytes, uint64_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        uint64_t position = at + (uint64_t)i;
        unsigned char byte = position < bytes.size() ? (unsigned char)bytes[position] : 0;
        value = (value << 8) | byte;
    }
    return value;
}

// Folds only A to Z, so bytes above 0x7F compare exactly as they are.
static char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// Control bytes, DEL and the double quote become \xHH (a tab prints as \x09), so every name prints
// on one line between its quotes.
static std::string quoted(const std::string& name)
{
    std::string out = "\"";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '"') {
            const char* hex = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back((char)c);
        }
    }
    return out + "\"";
}

// The key for the repeat check: "Data.BIN" and "data.bin" fold to the same string.
static std::string lowerAscii(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        c = asciiLower(c);
    return folded;
}

// Why the member's name could never be found or read, or "" when it is fine. `earlierNames`
// maps the case-folded names of the members before it to their index.
static std::string nameRefusal(const std::vector<PlannedMember>& members, size_t index,
                               unsigned slotWidth,
                               const std::unordered_map<std::string, size_t>& earlierNames)
{
    // The checks run in this order, and only the first reason found is reported.
    const std::string& name = members[index].name;
    if (name.empty())
        return "a member has an empty name";
    // One byte of the slot is kept for the terminating NUL, so a 32-byte slot takes names of up to
    // 31 bytes.
    if (name.size() > slotWidth - 1)
        return "member name " + quoted(name) + " is " + std::to_string(name.size()) +
               " bytes long; " + std::to_string(slotWidth) + "-byte name slots hold at most " +
               std::to_string(slotWidth - 1);
    if (name.find('\\') != std::string::npos)
        return "member name " + quoted(name) +
               " holds a backslash (byte 0x5C); the updater looks members up by bare name";
    if (name.find('\0') != std::string::npos)
        return "member name " + quoted(name) + " holds a NUL byte";
    // Finds an earlier member whose folded name matches. For "data.bin" after "Data.BIN", the
    // message quotes both names.
    auto earlier = earlierNames.find(lowerAscii(name));
    if (earlier != earlierNames.end())
        return "member name " + quoted(name) + " repeats " + quoted(members[earlier->second].name) +
               " (names are compared ignoring case; only the first would ever be found)";
    return "";
}

// Keeps only the names and lengths, so both overloads of packRefusal run the same check.
static std::vector<PlannedMember> planOf(const std::vector<PackMember>& members)
{
    std::vector<PlannedMember> plan;
    for (const PackMember& member : members)
        plan.push_back({member.name, member.bytes.size()});
    return plan;
}

std::string packRefusal(const std::vector<PackMember>& members, unsigned slotWidth)
{
    return packRefusal(planOf(members), slotWidth);
}

std::string packRefusal(const std::vector<PlannedMember>& members, unsigned slotWidth)
{
    // Found from the count alone, because each member takes one slot and one 8-byte record: 3
    // members with 32-byte slots take 120 bytes.
    uint64_t directoryBytes = (uint64_t)members.size() * (slotWidth + kExtentRecordBytes);
    uint64_t offset = 0;
    std::unordered_map<std::string, size_t> earlierNames;
    for (size_t i = 0; i < members.size(); ++i) {
        std::string refusal = nameRefusal(members, i, slotWidth, earlierNames);
        if (!refusal.empty())
            return refusal;
        // A name is added only after it passes, so every later repeat is reported against the
        // first member of that name.
        earlierNames.emplace(lowerAscii(members[i].name), i);
        const PlannedMember& member = members[i];
        if (member.size == 0)
            return "member " + quoted(member.name) +
                   " is empty; the updater takes a member of 0 bytes for an absent one";
        // Only the start must be reachable by the updater; the end is held by the 32-bit check
        // below.
        if (offset > kLargestMemberOffset)
            return "member " + quoted(member.name) + " would start " + std::to_string(offset) +
                   " bytes into the data area; the updater reaches at most " +
                   std::to_string(kLargestMemberOffset);
        // With one member in 32-byte slots, end = 16 + 40 + 0 + size, so a size of up to
        // 4294967239 passes.
        uint64_t end = kArchiveHeaderBytes + directoryBytes + offset + member.size;
        if (end > 0xFFFFFFFFull)
            return "member " + quoted(member.name) +
                   " would end beyond byte 4294967295 of the archive; positions are 32-bit";
        offset += member.size;
    }
    return "";
}

bool layOutDirectory(const std::vector<PlannedMember>& members, unsigned slotWidth,
                     std::string* headerAndDirectory, std::string* error)
{
    // Checked first, because packRefusal accepts any width.
    if (slotWidth != kWideSlotWidth && slotWidth != kNarrowSlotWidth) {
        *error = "name slots are 32 or 16 bytes wide, not " + std::to_string(slotWidth);
        return false;
    }
    std::string refusal = packRefusal(members, slotWidth);
    if (!refusal.empty()) {
        *error = refusal;
        return false;
    }
    // packRefusal has held every offset and size to 32 bits.
    std::vector<RawDirectoryEntry> directory;
    uint64_t offset = 0;
    for (const PlannedMember& member : members) {
        // Offsets follow the given order with no gaps: sizes 10 and 5 give offsets 0 and 10.
        directory.push_back({member.name, (uint32_t)offset, (uint32_t)member.size});
        offset += member.size;
    }
    *headerAndDirectory = layOutArchive(
        slotWidth == kWideSlotWidth ? kWideFormatDigit : kNarrowFormatDigit, directory, "");
    return true;
}

bool packArchive(const std::vector<PackMember>& members, unsigned slotWidth, std::string* archive,
                 std::string* error)
{
    std::string laidOut;
    // Uses the same layout a streaming packer gets from layOutDirectory, so both make the same
    // bytes.
    if (!layOutDirectory(planOf(members), slotWidth, &laidOut, error))
        return false;
    for (const PackMember& member : members)
        laidOut += member.bytes;
    *archive = laidOut;
    return true;
}

std::string layOutArchive(unsigned char formatDigit,
                          const std::vector<RawDirectoryEntry>& directory,
                          const std::string& dataArea)
{
    // The count is the directory's own length; the other overload takes a count that may differ
    // from it.
    return layOutArchive(formatDigit, (uint32_t)directory.size(), directory, dataArea);
}

std::string layOutArchive(unsigned char formatDigit, uint32_t memberCount,
                          const std::vector<RawDirectoryEntry>& directory,
                          const std::string& dataArea)
{
    // Any digit other than the wide one gives 16-byte slots, as the updater reads it.
    unsigned slotWidth = formatDigit == kWideFormatDigit ? kWideSlotWidth : kNarrowSlotWidth;
    // The 11 bytes before the format digit are not examined by the updater.
    std::string archive("UPDPACK\0\0\0\0", 11);
    archive.push_back((char)formatDigit);
    // The member count goes at bytes 12 to 15, right after the digit.
    putLittleEndian32(&archive, memberCount);
    // All slots come first and then all extent records, each list in directory order.
    for (const RawDirectoryEntry& entry : directory) {
        // A slot is cut to the width or padded with NULs, so a name of exactly the width has no
        // NUL.
        std::string slot = entry.slot.substr(0, slotWidth);
        slot.resize(slotWidth, '\0');
        archive += slot;
    }
    for (const RawDirectoryEntry& entry : directory) {
        putLittleEndian32(&archive, entry.offset);
        putLittleEndian32(&archive, entry.size);
    }
    return archive + dataArea;
}

static void listMember(const std::string& bytes, ArchiveListing* listing, uint32_t index)
{
    // Member i's slot starts at 16 + i*W, and its record comes after all N slots, at 16 + N*W +
    // 8i. With W=32, N=2 and i=1, that is 48 and 88.
    uint64_t slotAt = kArchiveHeaderBytes + (uint64_t)index * listing->slotWidth;
    uint64_t extentAt = kArchiveHeaderBytes + (uint64_t)listing->memberCount * listing->slotWidth +
                        (uint64_t)index * kExtentRecordBytes;
    ListedMember member;
    member.name.clear();
    member.nameHasNul = false;
    // Stops at the first NUL. A slot cut short by the end of the file reads as NUL there, so it
    // counts as terminated.
    for (uint64_t i = 0; i < listing->slotWidth; ++i) {
        char c = slotAt + i < bytes.size() ? bytes[slotAt + i] : '\0';
        if (c == '\0') {
            member.nameHasNul = true;
            break;
        }
        member.name.push_back(c);
    }
    member.offset = getLittleEndian32(bytes, extentAt);
    member.size = getLittleEndian32(bytes, extentAt + 4);
    member.dataPosition = listing->dataAreaStart + member.offset;
    // The sum is in 64 bits, so an offset and size near 2^32 do not wrap around.
    member.runsPastEnd = member.dataPosition + member.size > listing->fileBytes;

    std::string which = "member " + std::to_string(index) + " " + quoted(member.name);
    if (!member.nameHasNul)
        listing->warnings.push_back(which + ": its name slot holds no NUL byte");
    // An unreachable offset is reported alone, without the past-the-end warning as well.
    if (member.offset > kLargestMemberOffset)
        listing->warnings.push_back(which + ": offset " + std::to_string(member.offset) +
                                    " is beyond what the updater can reach (2147483647)");
    else if (member.runsPastEnd)
        listing->warnings.push_back(which + ": bytes " + std::to_string(member.dataPosition) +
                                    " to " + std::to_string(member.dataPosition + member.size) +
                                    " run past the end of the file (" +
                                    std::to_string(listing->fileBytes) + " bytes)");
    listing->members.push_back(member);
}

bool listArchive(const std::string& bytes, ArchiveListing* listing, std::string* error)
{
    ArchiveListing result;
    result.fileBytes = bytes.size();
    // A file of 11 bytes or fewer has no digit, reads 0 and gets 16-byte slots.
    unsigned char formatDigit = bytes.size() > 11 ? (unsigned char)bytes[11] : 0;
    result.slotWidth = formatDigit == kWideFormatDigit ? kWideSlotWidth : kNarrowSlotWidth;
    // Read through getLittleEndian32, so a file cut short inside the count gets zero for its
    // missing bytes.
    result.memberCount = getLittleEndian32(bytes, 12);
    result.directoryBytes = (uint64_t)result.memberCount * (result.slotWidth + kExtentRecordBytes);
    result.dataAreaStart = kArchiveHeaderBytes + result.directoryBytes;
    // Possible because the count is 32-bit: 0x10000000 members with 32-byte slots take 10737418240
    // bytes.
    if (result.directoryBytes > 0xFFFFFFFFull) {
        *error = "the directory of " + std::to_string(result.memberCount) + " members takes " +
                 std::to_string(result.directoryBytes) +
                 " bytes, more than 32 bits hold; the updater finds no member in it";
        return false;
    }
    // A file shorter than its header gets only that warning, not the directory warning as well.
    if (bytes.size() < kArchiveHeaderBytes)
        result.warnings.push_back("the file is " + std::to_string(bytes.size()) +
                                  " bytes long, shorter than the 16-byte header");
    else if (result.dataAreaStart > bytes.size())
        result.warnings.push_back(
            "the directory ends at byte " + std::to_string(result.dataAreaStart) +
            ", past the end of the file (" + std::to_string(bytes.size()) + " bytes)");
    // A count far beyond what the file holds is listed only as far as the file goes.
    uint32_t listed = result.memberCount;
    // Each member needs W+8 bytes, so at most size/(W+8) fit, and one more is listed with zeros. A
    // 100-byte file with W=16 lists 5.
    uint64_t fitting = bytes.size() / (result.slotWidth + kExtentRecordBytes) + 1;
    if (listed > fitting) {
        result.warnings.push_back("only the first " + std::to_string(fitting) + " of " +
                                  std::to_string(listed) + " members are listed");
        listed = (uint32_t)fitting;
    }
    for (uint32_t i = 0; i < listed; ++i)
        listMember(bytes, &result, i);
    *listing = result;
    return true;
}

static std::string rightAligned(const std::string& text, size_t width)
{
    // Pads on the left only; a longer text is kept whole and shifts its columns rather than being
    // cut.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string formatListing(const ArchiveListing& listing)
{
    std::string text =
        std::to_string(listing.memberCount) + " members, " + std::to_string(listing.slotWidth) +
        "-byte name slots, data area from byte " + std::to_string(listing.dataAreaStart) +
        ", file " + std::to_string(listing.fileBytes) + " bytes\n";
    // The column headings use the same widths as the member rows below them.
    text += rightAligned("offset", 10) + " " + rightAligned("size", 10) + " " +
            rightAligned("position", 10) + "  name\n";
    for (const ListedMember& member : listing.members)
        text += rightAligned(std::to_string(member.offset), 10) + " " +
                rightAligned(std::to_string(member.size), 10) + " " +
                rightAligned(std::to_string(member.dataPosition), 10) + "  " + quoted(member.name) +
                "\n";
    return text;
}
