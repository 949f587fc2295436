// Deltas written byte by byte, for what xdelta3 never writes (windows on the new file's
// earlier bytes, every address mode, combined instruction codes) and for hostile deltas.
#ifndef TESTS_DELTA_VCDIFF_BUILDER_H
#define TESTS_DELTA_VCDIFF_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

// A VCDIFF integer: base 128, most significant digit first.
std::string vcdiffInteger(uint64_t value);

// The header: magic bytes and indicator 0 (plain RFC 3284).
std::string vcdiffHeader();

// Instruction codes of the default table.
enum : unsigned char {
    kCodeRun = 0,        // RUN, size follows
    kCodeAdd = 1,        // ADD, size follows
    kCodeCopySelf = 19,  // COPY, size follows, mode 0; mode m is 19 + 16 * m
};
inline unsigned char copyCode(unsigned mode)
{
    return (unsigned char)(19 + 16 * mode);
}

// One window being written: its three sections, and the bytes it must make. `segment` is the
// window's source segment (empty for none), which COPYs below its size read from.
struct WindowBuilder {
    unsigned char indicator = 0;  // 0x01 VCD_SOURCE, 0x02 VCD_TARGET, 0x04 Adler-32
    uint64_t segmentSize = 0;
    uint64_t segmentPosition = 0;
    std::string segment;
    std::string data, instructions, addresses;
    std::string made;

    // Single instructions with their size in the instruction section.
    void add(const std::string& bytes);
    void run(size_t count, char value);
    // A COPY of `size` bytes from the absolute address `from` (of segment, then window),
    // written in `mode` as `encoded` (an integer, or for modes 6-8 one byte).
    void copy(size_t size, unsigned mode, uint64_t encoded, uint64_t from);
    // Appends what a COPY from `from` makes, for codes written by hand.
    void madeByCopy(size_t size, uint64_t from);
};

// The window as it stands in a delta: indicator, segment, lengths, (checksum), sections.
// `targetLength` overrides the length of `made` when not ~0.
std::string windowBytes(const WindowBuilder& window, uint64_t targetLength = ~0ull);

// The window with its parts given as they are: for lengths that do not add up.
std::string rawWindow(unsigned char indicator, const std::string& segmentFields,
                      uint64_t encodingLength, uint64_t targetLength, unsigned char deltaIndicator,
                      uint64_t dataLength, uint64_t instructionsLength, uint64_t addressesLength,
                      const std::string& rest);

#endif
