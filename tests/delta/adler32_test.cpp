// The window checksum, by both of its paths: the published values, and the two paths agreeing
// on any length, at any alignment, with sums as large as bytes can make them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "adler32.h"
#include "adler32_sums.h"

namespace {

DWORD adlerOf(const std::string& bytes)
{
    return adler32((const BYTE*)bytes.data(), (DWORD)bytes.size());
}

class Adler32Paths : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!GetParam() && !adler32Ssse3Present())
            std::printf("this processor has no SSSE3: the portable code twice\n");
        adler32UsePortable(GetParam());
    }
    void TearDown() override { adler32UsePortable(0); }
};

}  // namespace

// Values from RFC 1950's definition, as zlib gives them; the last ones run the sums to
// their largest before each modulo.
TEST_P(Adler32Paths, GivesThePublishedSums)
{
    struct Case {
        const char* label;
        std::string bytes;
        DWORD expected;
    } cases[] = {
        {"nothing", "", 0x00000001},
        {"a", "a", 0x00620062},
        {"abc", "abc", 0x024D0127},
        {"Wikipedia", "Wikipedia", 0x11E60398},
        {"message digest", "message digest", 0x29750586},
        {"one million 'a'", std::string(1000000, 'a'), 0x15D870F9},
        {"100000 bytes 0xFF", std::string(100000, '\xFF'), 0x149A302C},
    };
    for (const Case& c : cases)
        EXPECT_EQ(adlerOf(c.bytes), c.expected) << c.label;
}

TEST_P(Adler32Paths, AgreesWithTheByteAtATimeSumsOnAnyLengthAndAlignment)
{
    std::mt19937 random(1950);
    std::string bytes(3 * kAdlerRun + 200, '\0');
    for (char& byte : bytes)
        byte = (char)random();
    const std::string full(bytes.size(), '\xFF');
    // Lengths about a block, a run and the run's whole blocks, each at every alignment.
    const DWORD lengths[] = {0,
                             1,
                             31,
                             32,
                             33,
                             63,
                             64,
                             65,
                             5535,
                             5536,
                             5537,
                             kAdlerRun - 1,
                             kAdlerRun,
                             kAdlerRun + 1,
                             2 * kAdlerRun + 31,
                             3 * kAdlerRun + 100};
    for (const std::string* source : {(const std::string*)&bytes, &full})
        for (DWORD length : lengths)
            for (DWORD offset = 0; offset < 17; ++offset) {
                const BYTE* at = (const BYTE*)source->data() + offset;
                EXPECT_EQ(adler32(at, length), adler32Portable(1, at, length))
                    << (source == &full ? "0xFF bytes" : "random bytes") << ", length " << length
                    << ", offset " << offset;
            }
}

INSTANTIATE_TEST_SUITE_P(Adler32, Adler32Paths, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? "Portable" : "Fastest";
                         });
