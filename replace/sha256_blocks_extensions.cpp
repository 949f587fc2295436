// SHA-256 blocks by the processor's SHA extensions, and the CPUID probe that says whether it
// has them. Only this function is built for those instructions (a target attribute): the rest
// of the program stays within what every processor it runs on has, and the function is
// called only where the probe found them.
#include "sha256_blocks.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

int sha256ExtensionsPresent(void)
{
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, 0) < 7)  // also 0 where the processor has no CPUID
        return 0;
    __cpuid(1, a, b, c, d);
    int sse = (d & bit_SSE2) && (c & bit_SSSE3) && (c & bit_SSE4_1);
    __cpuid_count(7, 0, a, b, c, d);
    return sse && (b & bit_SHA);
}

// A 32-bit Windows thread's stack may be aligned to 4 bytes only: the function realigns its
// own on entry, so that spilled SSE registers land on 16 bytes.
#if defined(__i386__)
#define REALIGNED_STACK __attribute__((force_align_arg_pointer))
#else
#define REALIGNED_STACK
#endif

// Four rounds, t to t + 3, with `words` the schedule's words t to t + 3. The state lives in
// two registers as SHA256RNDS2 takes it: abef holds A, B, E, F from the high word down, cdgh
// C, D, G, H; each instruction makes two rounds and gives the new A, B, E, F, while the old
// ones become C, D, G, H.
#define FOUR_ROUNDS(words, t)                                                         \
    do {                                                                              \
        __m128i wk = _mm_add_epi32(                                                   \
            (words), _mm_loadu_si128((const __m128i*)(kSha256RoundConstants + (t)))); \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                 \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));        \
    } while (0)

// Words t to t + 3 of the schedule (t >= 16), from the four before: w0 holding t - 16 to
// t - 13, w1 the next four, and so on.
#define SCHEDULED(w0, w1, w2, w3) \
    _mm_sha256msg2_epu32(         \
        _mm_add_epi32(_mm_sha256msg1_epu32((w0), (w1)), _mm_alignr_epi8((w3), (w2), 4)), (w3))

// Sixteen rounds from t on, each group of words replaced by the one sixteen words later.
#define SIXTEEN_SCHEDULED_ROUNDS(t)     \
    do {                                \
        w0 = SCHEDULED(w0, w1, w2, w3); \
        FOUR_ROUNDS(w0, (t));           \
        w1 = SCHEDULED(w1, w2, w3, w0); \
        FOUR_ROUNDS(w1, (t) + 4);       \
        w2 = SCHEDULED(w2, w3, w0, w1); \
        FOUR_ROUNDS(w2, (t) + 8);       \
        w3 = SCHEDULED(w3, w0, w1, w2); \
        FOUR_ROUNDS(w3, (t) + 12);      \
    } while (0)

__attribute__((target("sha,sse4.1,ssse3"))) REALIGNED_STACK void sha256BlocksExtensions(
    DWORD state[8], const BYTE* blocks, DWORD count)
{
    // Each 32-bit word of the message is big-endian.
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // From a, b, c, d and e, f, g, h (low word first) to the registers' order.
    __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)state), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, badc, 0xF0);

    for (DWORD n = 0; n < count; ++n) {
        const __m128i* block = (const __m128i*)(blocks + 64 * n);
        __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(block), bigEndian);
        FOUR_ROUNDS(w0, 0);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(block + 1), bigEndian);
        FOUR_ROUNDS(w1, 4);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(block + 2), bigEndian);
        FOUR_ROUNDS(w2, 8);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(block + 3), bigEndian);
        FOUR_ROUNDS(w3, 12);
        SIXTEEN_SCHEDULED_ROUNDS(16);
        SIXTEEN_SCHEDULED_ROUNDS(32);
        SIXTEEN_SCHEDULED_ROUNDS(48);
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Back to a, b, c, d and e, f, g, h: first a, b, e, f and g, h, c, d, low word first.
    __m128i abefLowFirst = _mm_shuffle_epi32(abef, 0x1B);
    __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i*)state, _mm_blend_epi16(abefLowFirst, ghcd, 0xF0));
    _mm_storeu_si128((__m128i*)(state + 4), _mm_alignr_epi8(ghcd, abefLowFirst, 8));
}

#else

int sha256ExtensionsPresent(void)
{
    return 0;
}

void sha256BlocksExtensions(DWORD state[8], const BYTE* blocks, DWORD count)
{
    sha256BlocksPortable(state, blocks, count);
}

#endif
