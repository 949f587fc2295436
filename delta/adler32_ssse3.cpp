// Adler-32 by SSSE3, and the CPUID probe that says whether the processor has it. Only this
// function is built for those instructions (a target attribute): the rest of the program stays
// within what every processor it runs on has, and the function is called only where the probe
// found them.
//
// Over a block of 32 bytes x0..x31, the byte-at-a-time sums become a + (x0 + ... + x31) and
// b + 32a + (32 x0 + 31 x1 + ... + 1 x31): the byte sums come from PSADBW, the weighted ones
// from PMADDUBSW, and the 32a of each block is gathered as the sum of the a's so far, multiplied
// by 32 once per run.
#include "adler32_sums.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

int adler32Ssse3Present(void)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    return (d & bit_SSE2) && (c & bit_SSSE3);
}

// A 32-bit Windows thread's stack may be aligned to 4 bytes only: the function realigns its
// own on entry, so that spilled SSE registers land on 16 bytes.
#if defined(__i386__)
#define REALIGNED_STACK __attribute__((force_align_arg_pointer))
#else
#define REALIGNED_STACK
#endif

__attribute__((target("ssse3"))) static DWORD sumOfLanes(__m128i lanes)
{
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0x4E));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xB1));
    return (DWORD)_mm_cvtsi128_si32(lanes);
}

__attribute__((target("ssse3"))) REALIGNED_STACK DWORD adler32Ssse3(DWORD adler, const BYTE* bytes,
                                                                    DWORD count)
{
    DWORD a = adler & 0xFFFF, b = adler >> 16;
    const __m128i firstWeights =
        _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i secondWeights =
        _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    DWORD blocks = count / 32;
    count %= 32;
    while (blocks > 0) {
        // A run no longer than the byte-at-a-time one: no lane, and no sum of lanes, overflows.
        DWORD run = blocks < kAdlerRun / 32 ? blocks : kAdlerRun / 32;
        blocks -= run;
        __m128i earlierA = _mm_cvtsi32_si128((int)(a * run));
        __m128i sumsA = zero;
        __m128i sumsB = _mm_cvtsi32_si128((int)b);
        for (DWORD i = 0; i < run; ++i, bytes += 32) {
            const __m128i first = _mm_loadu_si128((const __m128i*)bytes);
            const __m128i second = _mm_loadu_si128((const __m128i*)(bytes + 16));
            earlierA = _mm_add_epi32(earlierA, sumsA);
            sumsA = _mm_add_epi32(sumsA, _mm_sad_epu8(first, zero));
            sumsA = _mm_add_epi32(sumsA, _mm_sad_epu8(second, zero));
            sumsB =
                _mm_add_epi32(sumsB, _mm_madd_epi16(_mm_maddubs_epi16(first, firstWeights), ones));
            sumsB = _mm_add_epi32(sumsB,
                                  _mm_madd_epi16(_mm_maddubs_epi16(second, secondWeights), ones));
        }
        sumsB = _mm_add_epi32(sumsB, _mm_slli_epi32(earlierA, 5));
        a = (a + sumOfLanes(sumsA)) % kAdlerBase;
        b = sumOfLanes(sumsB) % kAdlerBase;
    }
    return adler32Portable((b << 16) | a, bytes, count);
}

#else

int adler32Ssse3Present(void)
{
    return 0;
}

DWORD adler32Ssse3(DWORD adler, const BYTE* bytes, DWORD count)
{
    return adler32Portable(adler, bytes, count);
}

#endif
