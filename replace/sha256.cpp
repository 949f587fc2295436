#include "sha256.h"

#include "sha256_blocks.h"

// The way blocks are hashed, chosen once before main: CPUID answers the same for the whole
// run, and the hashing thread then reads only what start-up wrote.
static const Sha256Blocks kFastestBlocks =
    sha256ExtensionsPresent() ? sha256BlocksExtensions : sha256BlocksPortable;

// Set only by tests and measurements, before they start a hash.
static int portableForced = 0;

// FIPS 180-4, 5.3.3: the initial hash value.
static const DWORD kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

int sha256Start(Sha256* sha)
{
    *sha = Sha256{};
    for (int i = 0; i < 8; ++i)
        sha->state[i] = kInitialState[i];
    sha->blocks = portableForced ? sha256BlocksPortable : kFastestBlocks;
    return 1;
}

int sha256Add(Sha256* sha, const void* data, DWORD size)
{
    const BYTE* bytes = (const BYTE*)data;
    sha->length += size;
    if (sha->partialSize) {
        DWORD take = 64 - sha->partialSize < size ? 64 - sha->partialSize : size;
        for (DWORD i = 0; i < take; ++i)
            sha->partial[sha->partialSize + i] = bytes[i];
        sha->partialSize += take;
        bytes += take;
        size -= take;
        if (sha->partialSize < 64)
            return 1;
        sha->blocks(sha->state, sha->partial, 1);
        sha->partialSize = 0;
    }
    DWORD whole = size / 64;
    if (whole)
        sha->blocks(sha->state, bytes, whole);
    bytes += whole * 64;
    size -= whole * 64;
    for (DWORD i = 0; i < size; ++i)
        sha->partial[i] = bytes[i];
    sha->partialSize = size;
    return 1;
}

int sha256Finish(Sha256* sha, BYTE digest[kSha256Size])
{
    // FIPS 180-4, 5.1.1: a one bit, zeros up to 56 bytes into a block, the length in bits as
    // 64 bits, big-endian.
    unsigned long long bits = sha->length * 8;
    BYTE padding[72] = {0x80};
    DWORD zeros = (sha->partialSize < 56 ? 56 : 120) - sha->partialSize;
    for (int i = 0; i < 8; ++i)
        padding[zeros + i] = (BYTE)(bits >> (56 - 8 * i));
    sha256Add(sha, padding, zeros + 8);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = (BYTE)(sha->state[i] >> 24);
        digest[4 * i + 1] = (BYTE)(sha->state[i] >> 16);
        digest[4 * i + 2] = (BYTE)(sha->state[i] >> 8);
        digest[4 * i + 3] = (BYTE)sha->state[i];
    }
    sha256Abandon(sha);
    return 1;
}

void sha256Abandon(Sha256* sha)
{
    *sha = Sha256{};
}

int sha256Equal(const BYTE* a, const BYTE* b)
{
    // Not secret: the digests are public, so no constant-time comparison is needed.
    for (int i = 0; i < kSha256Size; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

int sha256UsesExtensions(void)
{
    return !portableForced && kFastestBlocks == sha256BlocksExtensions;
}

void sha256UsePortable(int portable)
{
    portableForced = portable;
}
