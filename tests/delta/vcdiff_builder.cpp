#include "vcdiff_builder.h"

#include "adler32.h"

std::string vcdiffInteger(uint64_t value)
{
    std::string digits(1, (char)(value & 0x7F));
    while ((value >>= 7) != 0)
        digits.insert(digits.begin(), (char)(0x80 | (value & 0x7F)));
    return digits;
}

std::string vcdiffHeader()
{
    return std::string("\xD6\xC3\xC4\x00\x00", 5);
}

void WindowBuilder::add(const std::string& bytes)
{
    instructions += (char)kCodeAdd + vcdiffInteger(bytes.size());
    data += bytes;
    made += bytes;
}

void WindowBuilder::run(size_t count, char value)
{
    instructions += (char)kCodeRun + vcdiffInteger(count);
    data += value;
    made += std::string(count, value);
}

void WindowBuilder::copy(size_t size, unsigned mode, uint64_t encoded, uint64_t from)
{
    instructions += (char)copyCode(mode) + vcdiffInteger(size);
    addresses += mode >= 6 ? std::string(1, (char)encoded) : vcdiffInteger(encoded);
    madeByCopy(size, from);
}

void WindowBuilder::madeByCopy(size_t size, uint64_t from)
{
    // Byte by byte from the segment followed by the window: an overlapping COPY repeats.
    for (size_t i = 0; i < size; ++i) {
        uint64_t at = from + i;
        made += at < segment.size() ? segment[at] : made[at - segment.size()];
    }
}

static std::string lengthsAndSections(const WindowBuilder& window, uint64_t targetLength)
{
    std::string body = vcdiffInteger(targetLength) + '\0' + vcdiffInteger(window.data.size()) +
                       vcdiffInteger(window.instructions.size()) +
                       vcdiffInteger(window.addresses.size());
    if (window.indicator & 0x04) {
        DWORD sum = adler32((const BYTE*)window.made.data(), (DWORD)window.made.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            body += (char)((sum >> shift) & 0xFF);
    }
    return body + window.data + window.instructions + window.addresses;
}

std::string windowBytes(const WindowBuilder& window, uint64_t targetLength)
{
    std::string bytes(1, (char)window.indicator);
    if (window.indicator & 0x03)
        bytes += vcdiffInteger(window.segmentSize) + vcdiffInteger(window.segmentPosition);
    std::string encoding =
        lengthsAndSections(window, targetLength == ~0ull ? window.made.size() : targetLength);
    return bytes + vcdiffInteger(encoding.size()) + encoding;
}

std::string rawWindow(unsigned char indicator, const std::string& segmentFields,
                      uint64_t encodingLength, uint64_t targetLength, unsigned char deltaIndicator,
                      uint64_t dataLength, uint64_t instructionsLength, uint64_t addressesLength,
                      const std::string& rest)
{
    return std::string(1, (char)indicator) + segmentFields + vcdiffInteger(encodingLength) +
           vcdiffInteger(targetLength) + (char)deltaIndicator + vcdiffInteger(dataLength) +
           vcdiffInteger(instructionsLength) + vcdiffInteger(addressesLength) + rest;
}
