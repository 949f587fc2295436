// The updater's SHA-256 by both ways of hashing blocks, each fed the message in pieces of its
// own sizes, against OpenSSL's digest of the whole. Input: a byte n (mod 8), then n bytes of
// piece sizes, taken in turn for the processor's extensions and in reverse for the portable
// code (a size 0: an empty piece); the rest is the message.
#include <openssl/sha.h>

#include "fuzz_support.h"
#include "sha256.h"

static const char kTarget[] = "sha256";

// The digest of `message`, fed in pieces of `sizes` in turn (forwards or backwards), the last
// one cut to what is left.
static std::string digestInPieces(const uint8_t* message, size_t size, const uint8_t* sizes,
                                  size_t sizeCount, bool backwards, bool portable)
{
    sha256UsePortable(portable);
    Sha256 sha;
    sha256Start(&sha);
    sha256UsePortable(0);
    size_t done = 0;
    for (size_t i = 0; done < size; ++i) {
        size_t piece = size - done;
        if (sizeCount) {
            size_t next = sizes[backwards ? sizeCount - 1 - i % sizeCount : i % sizeCount];
            piece = next < piece ? next : piece;
            if (i % sizeCount == sizeCount - 1 && piece == 0)
                piece = 1;  // sizes of all zeros still end
        }
        sha256Add(&sha, message + done, (DWORD)piece);
        done += piece;
    }
    BYTE digest[kSha256Size];
    sha256Finish(&sha, digest);
    return std::string((const char*)digest, sizeof digest);
}

int fuzzSha256(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t sizeCount = data[0] % 8;
    if (size < 1 + sizeCount)
        return 0;
    const uint8_t* sizes = data + 1;
    const uint8_t* message = sizes + sizeCount;
    size_t messageSize = size - 1 - sizeCount;

    unsigned char expected[SHA256_DIGEST_LENGTH];
    SHA256(message, messageSize, expected);
    const std::string whole((const char*)expected, sizeof expected);
    FUZZ_EXPECT(kTarget,
                digestInPieces(message, messageSize, sizes, sizeCount, false, false) == whole,
                "the fastest blocks differ from OpenSSL");
    FUZZ_EXPECT(kTarget,
                digestInPieces(message, messageSize, sizes, sizeCount, true, true) == whole,
                "the portable blocks differ from OpenSSL");
    return 0;
}
