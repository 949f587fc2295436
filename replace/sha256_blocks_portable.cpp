// SHA-256 blocks in portable code (FIPS 180-4, 6.2.2), written for speed on the 32-bit
// processor the updater runs on: the rounds unrolled sixteen at a time (the first sixteen, then
// a loop of three over the scheduled words, which is as fast here as all 64 unrolled and half
// the code), the eight working variables renamed from round to round instead of moved, and the
// message schedule kept in 16 words.
#include "sha256_blocks.h"

const DWORD kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static inline DWORD rotr(DWORD x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// The functions of 4.1.2, the rotations nested so that one temporary suffices: on i686 the
// registers are few.
static inline DWORD bigSigma0(DWORD a)
{
    return rotr(rotr(rotr(a, 9) ^ a, 11) ^ a, 2);  // a >>> 2, 13, 22
}

static inline DWORD bigSigma1(DWORD e)
{
    return rotr(rotr(rotr(e, 14) ^ e, 5) ^ e, 6);  // e >>> 6, 11, 25
}

static inline DWORD smallSigma0(DWORD x)
{
    return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}

static inline DWORD smallSigma1(DWORD x)
{
    return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}

// Ch and Maj in forms of fewer operations, equal bit for bit.
static inline DWORD choose(DWORD e, DWORD f, DWORD g)
{
    return g ^ (e & (f ^ g));
}

static inline DWORD majority(DWORD a, DWORD b, DWORD c)
{
    return (a & b) | (c & (a | b));
}

static inline DWORD bigEndianWord(const BYTE* p)
{
    return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | (DWORD)p[3];
}

// Round t with the working variables named as they stand in that round: h and d take the new
// e and a, and the next round passes the names on by one.
#define ROUND(a, b, c, d, e, f, g, h, t, word)                                             \
    do {                                                                                   \
        DWORD t1 = h + bigSigma1(e) + choose(e, f, g) + kSha256RoundConstants[t] + (word); \
        d += t1;                                                                           \
        h = t1 + bigSigma0(a) + majority(a, b, c);                                         \
    } while (0)

// Word t (16 and on) of the schedule, in place of word t - 16.
#define SCHEDULED(t) \
    (w[(t)&15] += smallSigma1(w[((t)-2) & 15]) + w[((t)-7) & 15] + smallSigma0(w[((t)-15) & 15]))

#define EIGHT_ROUNDS(t, WORD)                              \
    ROUND(a, b, c, d, e, f, g, h, (t), WORD((t)));         \
    ROUND(h, a, b, c, d, e, f, g, (t) + 1, WORD((t) + 1)); \
    ROUND(g, h, a, b, c, d, e, f, (t) + 2, WORD((t) + 2)); \
    ROUND(f, g, h, a, b, c, d, e, (t) + 3, WORD((t) + 3)); \
    ROUND(e, f, g, h, a, b, c, d, (t) + 4, WORD((t) + 4)); \
    ROUND(d, e, f, g, h, a, b, c, (t) + 5, WORD((t) + 5)); \
    ROUND(c, d, e, f, g, h, a, b, (t) + 6, WORD((t) + 6)); \
    ROUND(b, c, d, e, f, g, h, a, (t) + 7, WORD((t) + 7))

#define LOADED(t) (w[(t)] = bigEndianWord(block + 4 * (t)))

void sha256BlocksPortable(DWORD state[8], const BYTE* blocks, DWORD count)
{
    for (DWORD n = 0; n < count; ++n) {
        const BYTE* block = blocks + 64 * n;
        DWORD w[16];
        DWORD a = state[0], b = state[1], c = state[2], d = state[3];
        DWORD e = state[4], f = state[5], g = state[6], h = state[7];
        EIGHT_ROUNDS(0, LOADED);
        EIGHT_ROUNDS(8, LOADED);
        for (int t = 16; t < 64; t += 16) {
            EIGHT_ROUNDS(t, SCHEDULED);
            EIGHT_ROUNDS(t + 8, SCHEDULED);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}
