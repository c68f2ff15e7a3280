#include "tone/tmfloatavx2.h"

#include <immintrin.h>

#include <cstring>

bool tmFloatVector = true;

bool tmHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

namespace {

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
  const __m256 p0 = _mm256_i32gather_ps(c.pow, i, 4);
  const __m256 p1 = _mm256_i32gather_ps(c.pow + 1, i, 4);
  __m256 v = _mm256_add_ps(p0, _mm256_mul_ps(_mm256_sub_ps(p1, p0), f));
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

// a / lum in double, back to float, for eight lanes (lum as two halves).
__attribute__((target("avx2"))) __m256 ratio8(__m256 a, __m256d lumLo, __m256d lumHi) {
  const __m256d lo = _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)), lumLo);
  const __m256d hi = _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)), lumHi);
  return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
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

}  // namespace

__attribute__((target("avx2"))) unsigned tmEncode8Avx2(const TMfloatLanes &c, TMbright *ls,
                                                       unsigned char *cs, const COLOR *scan) {
  alignas(32) float in[3][8];
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < 3; k++) in[k][j] = scan[j][k];
  const __m256 sf = _mm256_set1_ps(c.sf);
  const __m256 m0 = _mm256_mul_ps(_mm256_load_ps(in[0]), sf);
  const __m256 m1 = _mm256_mul_ps(_mm256_load_ps(in[1]), sf);
  const __m256 m2 = _mm256_mul_ps(_mm256_load_ps(in[2]), sf);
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
  const __m256 t0 = _mm256_i32gather_ps(c.log2m, k, 4);
  const __m256 t1 = _mm256_i32gather_ps(c.log2m + 1, k, 4);
  const __m256 l2 = _mm256_add_ps(_mm256_add_ps(_mm256_cvtepi32_ps(e), t0),
                                  _mm256_mul_ps(_mm256_sub_ps(t1, t0), f));
  alignas(16) int32_t b[8];
  _mm_store_si128(reinterpret_cast<__m128i *>(b), bright4(_mm256_castps256_ps128(l2)));
  _mm_store_si128(reinterpret_cast<__m128i *>(b + 4), bright4(_mm256_extractf128_ps(l2, 1)));
  alignas(32) int32_t ch[3][8];
  if (c.pow) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(ch[0]), chroma8(c, ratio8(p0, lumLo, lumHi)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(ch[1]), chroma8(c, ratio8(p1, lumLo, lumHi)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(ch[2]), chroma8(c, ratio8(p2, lumLo, lumHi)));
  }
  for (int j = 0; j < 8; j++) {
    if (rest & (1u << j)) continue;
    ls[j] = static_cast<TMbright>(b[j]);
    if (c.pow)
      for (int q = 0; q < 3; q++) cs[3 * j + q] = static_cast<unsigned char>(ch[q][j]);
  }
  return rest;
}
