#include "tone/tmmapavx2.h"

#include <immintrin.h>

#include <cstring>

bool tmMapVector = true;

namespace {

// (n * m) >> 36 for eight n below 2^24 and a multiplier m below 2^32, in
// 64-bit products: even lanes, then odd ones.
__attribute__((target("avx2"))) __m256i divide8(__m256i n, __m256i m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 36);
  const __m256i odd =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 36), 32);
  return _mm256_or_si256(even, odd);
}

}  // namespace

__attribute__((target("avx2"))) int tmMapAvx2(const TMmapLanes &c, unsigned char *ps,
                                              const TMbright *ls, const unsigned char *cs, int n) {
  const __m256i lo = _mm256_set1_epi32(c.lo), hi = _mm256_set1_epi32(c.hi);
  const __m256i last = _mm256_set1_epi32(c.hi - c.lo - 1);
  const __m256i low16 = _mm256_set1_epi32(0xffff), top = _mm256_set1_epi32(255);
  const __m256i m0 = _mm256_set1_epi32(int(c.m[0])), m1 = _mm256_set1_epi32(int(c.m[1])),
                m2 = _mm256_set1_epi32(int(c.m[2]));
  // Chroma bytes of four pixels per 128-bit half into channel order, and back.
  const __m256i split = _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1, 0, 3,
                                         6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4,
                                        8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i b =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ls + i)));
    const __m256i idx = _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(b, lo), hi), lo);
    // Entry idx as the upper half of the 32 bits at entry idx - 1 for the
    // last entry, so that no load passes the table's end.
    const __m256i safe = _mm256_min_epi32(idx, last);
    const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int *>(c.map), safe, 2);
    const __m256i atLast = _mm256_cmpgt_epi32(idx, safe);
    const __m256i pv =
        _mm256_blendv_epi8(_mm256_and_si256(g, low16), _mm256_srli_epi32(g, 16), atLast);
    if (!cs) {
      const __m256i v = _mm256_min_epu32(pv, top);
      const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(ps + i), _mm_packus_epi16(w, w));
      continue;
    }
    // 24 chroma bytes: pixels 0-3 in the low half, 4-7 in the high half.
    const unsigned char *q = cs + 3 * i;
    __m128i a, d;
    a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));  // bytes 0-15
    int64_t tail;
    memcpy(&tail, q + 16, 8);
    d = _mm_srli_si128(a, 12);                                        // bytes 12-15
    d = _mm_or_si128(d, _mm_slli_si128(_mm_cvtsi64_si128(tail), 4));  // then 16-23
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_set_m128i(d, a), split);
    // Per half: c0 of four pixels, c1, c2 (as 32-bit lanes 0, 1, 2).
    const __m256i c0 = _mm256_cvtepu8_epi32(
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
    const __m256i c1 = _mm256_cvtepu8_epi32(
        _mm_unpacklo_epi32(_mm_srli_si128(_mm256_castsi256_si128(bytes), 4),
                           _mm_srli_si128(_mm256_extracti128_si256(bytes, 1), 4)));
    const __m256i c2 = _mm256_cvtepu8_epi32(
        _mm_unpacklo_epi32(_mm_srli_si128(_mm256_castsi256_si128(bytes), 8),
                           _mm_srli_si128(_mm256_extracti128_si256(bytes, 1), 8)));
    const __m256i r0 = _mm256_min_epu32(divide8(_mm256_mullo_epi32(c0, pv), m0), top);
    const __m256i r1 = _mm256_min_epu32(divide8(_mm256_mullo_epi32(c1, pv), m1), top);
    const __m256i r2 = _mm256_min_epu32(divide8(_mm256_mullo_epi32(c2, pv), m2), top);
    // Back to bytes: per half c0 c1 c2 of its four pixels, then interleaved.
    const __m256i w01 = _mm256_packus_epi32(r0, r1);
    const __m256i w2 = _mm256_packus_epi32(r2, _mm256_setzero_si256());
    const __m256i rgb = _mm256_shuffle_epi8(_mm256_packus_epi16(w01, w2), join);
    const __m128i first = _mm256_castsi256_si128(rgb), second = _mm256_extracti128_si256(rgb, 1);
    unsigned char *o = ps + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), first);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 12), second);
    const int32_t end = _mm_extract_epi32(second, 2);
    memcpy(o + 20, &end, 4);
  }
  return i;
}
