// The updater's SHA-256 by both ways of hashing blocks (the processor's SHA extensions, where
// this processor has them, and the portable code): the published answers, and any message in
// any pieces against the platform's own SHA-256 (OpenSSL on the host layer, CryptoAPI under
// Wine).
#include <gtest/gtest.h>

#include <random>

#include "sha256.h"
#include "test_digest.h"

namespace {

enum class Blocks { Fastest, Portable };

// Hashes started while it lives use `blocks`.
class UsingBlocks {
public:
    explicit UsingBlocks(Blocks blocks) { sha256UsePortable(blocks == Blocks::Portable); }
    ~UsingBlocks() { sha256UsePortable(0); }
};

// The digest of `data` fed in pieces of the sizes `pieces` gives in turn (0 among them: an
// empty piece); the last piece is cut to what is left.
std::string digestOf(const std::string& data, const std::vector<size_t>& pieces)
{
    Sha256 sha;
    EXPECT_EQ(sha256Start(&sha), 1);
    size_t done = 0;
    for (size_t i = 0; done < data.size(); ++i) {
        size_t size = pieces.empty() ? data.size() : pieces[i % pieces.size()];
        if (size > data.size() - done)
            size = data.size() - done;
        EXPECT_EQ(sha256Add(&sha, data.data() + done, (DWORD)size), 1);
        done += size;
    }
    BYTE digest[kSha256Size];
    EXPECT_EQ(sha256Finish(&sha, digest), 1);
    return std::string((const char*)digest, sizeof digest);
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Sha256Paths : public ::testing::TestWithParam<Blocks> {
protected:
    void SetUp() override
    {
        if (GetParam() == Blocks::Fastest && !sha256UsesExtensions())
            std::printf("this processor has no SHA extensions: the portable code twice\n");
    }
    UsingBlocks using_{GetParam()};
};

// Piece sizes that cross the block's edges every way, an empty piece among them.
const std::vector<size_t> kUnevenPieces = {1, 0, 63, 64, 65, 1000, 4093, 55, 56, 7};

}  // namespace

// FIPS 180-4's examples and the one-million-'a' message, whole, byte by byte and unevenly.
TEST_P(Sha256Paths, GivesThePublishedDigests)
{
    struct Case {
        const char* label;
        std::string message;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hex(digestOf(c.message, {})), c.digest) << "whole";
        EXPECT_EQ(hex(digestOf(c.message, {1})), c.digest) << "byte by byte";
        EXPECT_EQ(hex(digestOf(c.message, kUnevenPieces)), c.digest) << "uneven pieces";
    }
}

// Every length through three blocks, where the padding takes one block or two, and random
// lengths up to a few MiB in random pieces, against the platform's SHA-256 of the whole.
TEST_P(Sha256Paths, AgreesWithThePlatformOnAnyMessageInAnyPieces)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string bytes(3 << 20, '\0');
    for (char& byte : bytes)
        byte = (char)random();

    for (size_t length = 0; length <= 3 * 64 + 1; ++length) {
        std::string message = bytes.substr(length, length);
        ASSERT_EQ(hex(digestOf(message, kUnevenPieces)), hex(sha256Of(message)))
            << length << " bytes";
    }
    for (int run = 0; run < 24; ++run) {
        size_t length = random() % (bytes.size() + 1);
        std::string message = bytes.substr(random() % (bytes.size() - length + 1), length);
        std::vector<size_t> pieces;
        size_t largest = (size_t)1 << (random() % 22);  // 1 byte to 2 MiB
        for (int i = 0; i < 16; ++i)
            pieces.push_back(random() % (largest + 1));
        pieces.push_back(1);  // never only empty pieces
        ASSERT_EQ(hex(digestOf(message, pieces)), hex(sha256Of(message)))
            << length << " bytes, run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Paths, ::testing::Values(Blocks::Fastest, Blocks::Portable),
                         [](const ::testing::TestParamInfo<Blocks>& info) {
                             return std::string(info.param == Blocks::Fastest ? "Fastest"
                                                                              : "Portable");
                         });
