#include "tone/tmfloatavx2.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

bool tmFloatVector = true;

bool tmHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool tmHasF16c() {
  // CPUID leaf 1, ECX bit 29 (not every compiler's builtin names F16C);
  // the AVX2 check covers the system's support of the registers.
  static const bool has = [] {
    unsigned a, b, c, d;
    return tmHasAvx2() && __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 29));
  }();
  return has;
}

namespace {

// The pairs (t[i], t[i + 1] - t[i]) of eight indices, as two vectors in
// lane order: two gathers of four 64-bit pairs rather than two of eight
// floats each.
__attribute__((target("avx2"))) inline void gatherPairs(const float *pairs, __m256i i, __m256 *t,
                                                        __m256 *d) {
  const long long *p = reinterpret_cast<const long long *>(pairs);
  const __m256 lo = _mm256_castsi256_ps(_mm256_i32gather_epi64(p, _mm256_castsi256_si128(i), 8));
  const __m256 hi =
      _mm256_castsi256_ps(_mm256_i32gather_epi64(p, _mm256_extracti128_si256(i, 1), 8));
  // [t0 t1 t4 t5 | t2 t3 t6 t7], then the middle 64-bit pairs swapped.
  *t = _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xd8));
  *d = _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xdd)), 0xd8));
}

// Chroma bytes of eight ratios r (all finite and >= 0), as fastChroma.
__attribute__((target("avx2"))) __m256i chroma8(const TMfloatLanes &c, __m256 r) {
  const __m256i u = _mm256_castps_si256(r);
  const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(u, 23), _mm256_set1_epi32(127));
  const __m256i k = _mm256_and_si256(_mm256_srli_epi32(u, 15), _mm256_set1_epi32(255));
  __m256i i =
      _mm256_or_si256(_mm256_slli_epi32(_mm256_sub_epi32(e, _mm256_set1_epi32(c.emin)), 8), k);
  // Lanes whose result is fixed below gather from a safe index.
  i = _mm256_max_epi32(_mm256_min_epi32(i, _mm256_set1_epi32(c.n - 2)), _mm256_setzero_si256());
  const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(u, _mm256_set1_epi32(0x7fff))),
                                 _mm256_set1_ps(1.0f / 32768.0f));
  __m256 p0, d;
  gatherPairs(c.powpairs, i, &p0, &d);
  __m256 v = _mm256_add_ps(p0, _mm256_mul_ps(d, f));
  v = _mm256_min_ps(v, _mm256_set1_ps(255.0f));  // v < 255 ? v : 255 (v is never NaN)
  __m256i b = _mm256_cvttps_epi32(v);
  // r >= 0.999: 255; !(r > 0): 0; an octave below the table: 0.
  const __m256 high = _mm256_cmp_ps(r, _mm256_set1_ps(0.999f), _CMP_GE_OQ);
  const __m256 pos = _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256i low = _mm256_cmpgt_epi32(_mm256_set1_epi32(c.emin), e);
  b = _mm256_andnot_si256(low, b);
  b = _mm256_and_si256(_mm256_castps_si256(pos), b);
  b = _mm256_blendv_epi8(b, _mm256_set1_epi32(255), _mm256_castps_si256(high));
  return b;
}

// Brightness of four luminances' log2, as fastBrightness: 88.72... * l2
// rounded half away from zero, saturated at TM_MAXBRT (a rounded value at or
// above it comes only from d >= TM_MAXBRT - 0.5, whose scalar result is
// TM_MAXBRT either way).
__attribute__((target("avx2"))) __m128i bright4(__m128 l2f) {
  const __m256d d = _mm256_mul_pd(_mm256_set1_pd(88.722839111672999), _mm256_cvtps_pd(l2f));
  const __m256d pos = _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_GT_OQ);
  const __m256d half = _mm256_blendv_pd(_mm256_set1_pd(-0.5), _mm256_set1_pd(0.5), pos);
  const __m128i b = _mm256_cvttpd_epi32(_mm256_add_pd(d, half));
  return _mm_min_epi32(b, _mm_set1_epi32(TM_MAXBRT));
}

// The encoder proper, on the eight pixels' input components.
__attribute__((target("avx2"))) unsigned encode8(const TMfloatLanes &c, TMbright *ls,
                                                 unsigned char *cs, __m256 inr, __m256 ing,
                                                 __m256 inb) {
  const __m256 sf = _mm256_set1_ps(c.sf);
  const __m256 m0 = _mm256_mul_ps(inr, sf);
  const __m256 m1 = _mm256_mul_ps(ing, sf);
  const __m256 m2 = _mm256_mul_ps(inb, sf);
  // The products and their float sum, left to right, as the scalar code.
  const __m256 p0 = _mm256_mul_ps(_mm256_set1_ps(c.clf[0]), m0);
  const __m256 p1 = _mm256_mul_ps(_mm256_set1_ps(c.clf[1]), m1);
  const __m256 p2 = _mm256_mul_ps(_mm256_set1_ps(c.clf[2]), m2);
  const __m256 lum = _mm256_add_ps(_mm256_add_ps(p0, p1), p2);
  // Plain lanes: every component at or above the bound (not NaN), and a
  // finite luminance of at least TM_NOLUM (compared in double, as there).
  const __m256 lo = _mm256_set1_ps(1e-6f);
  __m256 plain =
      _mm256_and_ps(_mm256_cmp_ps(m0, lo, _CMP_GE_OQ), _mm256_cmp_ps(m1, lo, _CMP_GE_OQ));
  plain = _mm256_and_ps(plain, _mm256_cmp_ps(m2, lo, _CMP_GE_OQ));
  plain = _mm256_and_ps(plain, _mm256_cmp_ps(lum, _mm256_set1_ps(3.4e38f), _CMP_LT_OQ));
  const __m256d lumLo = _mm256_cvtps_pd(_mm256_castps256_ps128(lum));
  const __m256d lumHi = _mm256_cvtps_pd(_mm256_extractf128_ps(lum, 1));
  alignas(32) double lumd[8];
  _mm256_store_pd(lumd, lumLo);
  _mm256_store_pd(lumd + 4, lumHi);
  unsigned rest = ~static_cast<unsigned>(_mm256_movemask_ps(plain)) & 0xff;
  for (int j = 0; j < 8; j++)
    if (!(lumd[j] >= TM_NOLUM)) rest |= 1u << j;
  if (rest == 0xff) return rest;

  // Brightness: log2 from the exponent and the interpolated mantissa table.
  const __m256i u = _mm256_castps_si256(lum);
  const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(u, 23), _mm256_set1_epi32(127));
  const __m256i k = _mm256_and_si256(_mm256_srli_epi32(u, 15), _mm256_set1_epi32(255));
  const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(u, _mm256_set1_epi32(0x7fff))),
                                 _mm256_set1_ps(1.0f / 32768.0f));
  __m256 t0, dt;
  gatherPairs(c.log2pairs, k, &t0, &dt);
  const __m256 l2 = _mm256_add_ps(_mm256_add_ps(_mm256_cvtepi32_ps(e), t0), _mm256_mul_ps(dt, f));
  const __m128i blo = bright4(_mm256_castps256_ps128(l2));
  const __m128i bhi = bright4(_mm256_extractf128_ps(l2, 1));
  __m256i ch0 = _mm256_setzero_si256(), ch1 = ch0, ch2 = ch0;
  if (c.pow) {
    ch0 = chroma8(c, _mm256_div_ps(p0, lum));
    ch1 = chroma8(c, _mm256_div_ps(p1, lum));
    ch2 = chroma8(c, _mm256_div_ps(p2, lum));
  }
  if (rest == 0) {
    // Every lane: the eight brightnesses (all within 16 bits) and the 24
    // chroma bytes at once.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ls), _mm_packs_epi32(blo, bhi));
    if (c.pow) {
      // Per 128-bit half: bytes c0 of four pixels, then c1, then c2; then
      // interleaved pixel by pixel.
      const __m256i w01 = _mm256_packus_epi32(ch0, ch1);
      const __m256i w2 = _mm256_packus_epi32(ch2, _mm256_setzero_si256());
      const __m256i bytes = _mm256_packus_epi16(w01, w2);
      const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,
                                             0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
      const __m256i rgb = _mm256_shuffle_epi8(bytes, order);
      const __m128i first = _mm256_castsi256_si128(rgb), second = _mm256_extracti128_si256(rgb, 1);
      // Pixels 0-3 (12 bytes; the 4 after them are written again below),
      // then pixels 4-7 as 8 and 4 bytes, within the group's 24 bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cs), first);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(cs + 12), second);
      const int32_t last = _mm_extract_epi32(second, 2);
      memcpy(cs + 20, &last, 4);
    }
    return 0;
  }
  alignas(16) int32_t b[8];
  _mm_store_si128(reinterpret_cast<__m128i *>(b), blo);
  _mm_store_si128(reinterpret_cast<__m128i *>(b + 4), bhi);
  alignas(32) int32_t ch[3][8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(ch[0]), ch0);
  _mm256_store_si256(reinterpret_cast<__m256i *>(ch[1]), ch1);
  _mm256_store_si256(reinterpret_cast<__m256i *>(ch[2]), ch2);
  for (int j = 0; j < 8; j++) {
    if (rest & (1u << j)) continue;
    ls[j] = static_cast<TMbright>(b[j]);
    if (c.pow)
      for (int q = 0; q < 3; q++) cs[3 * j + q] = static_cast<unsigned char>(ch[q][j]);
  }
  return rest;
}

}  // namespace

__attribute__((target("avx2"))) unsigned tmEncode8Avx2(const TMfloatLanes &c, TMbright *ls,
                                                       unsigned char *cs, const COLOR *scan) {
  alignas(32) float in[3][8];
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < 3; k++) in[k][j] = scan[j][k];
  return encode8(c, ls, cs, _mm256_load_ps(in[0]), _mm256_load_ps(in[1]), _mm256_load_ps(in[2]));
}

__attribute__((target("avx2,f16c"))) unsigned tmEncode8HalfAvx2(const TMfloatLanes &c, TMbright *ls,
                                                                unsigned char *cs,
                                                                const uint16_t *px, bool divide,
                                                                COLOR *scan) {
  // Two pixels (eight halves) a conversion: [r g b a r g b a].
  const __m256 q0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px)));
  const __m256 q1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 8)));
  const __m256 q2 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 16)));
  const __m256 q3 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 24)));
  // Components of pixels 0 2 4 6 | 1 3 5 7, then in pixel order.
  const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
  const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  __m256 r = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t2, 0x44), order);
  __m256 g = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t2, 0xee), order);
  __m256 b = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t1, t3, 0x44), order);
  if (divide) {
    // As the reader's float conversion: m = a != 0 ? 1 / a : 1 (also for a
    // NaN alpha), then each color times m.
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t1, t3, 0xee), order);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 nz = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_NEQ_UQ);
    const __m256 m = _mm256_blendv_ps(one, _mm256_div_ps(one, a), nz);
    r = _mm256_mul_ps(r, m);
    g = _mm256_mul_ps(g, m);
    b = _mm256_mul_ps(b, m);
  }
  const unsigned rest = encode8(c, ls, cs, r, g, b);
  if (rest) {
    alignas(32) float in[3][8];
    _mm256_store_ps(in[0], r);
    _mm256_store_ps(in[1], g);
    _mm256_store_ps(in[2], b);
    for (int j = 0; j < 8; j++)
      if (rest & (1u << j))
        for (int k = 0; k < 3; k++) scan[j][k] = in[k][j];
  }
  return rest;
}
