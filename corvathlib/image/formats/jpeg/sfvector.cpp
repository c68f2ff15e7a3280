// The coefficients of a statistical block, eight at a time with AVX2,
// chosen at run time when the processor has it. Every step is the same IEEE
// operation, on the same operands in the same order, as the portable forms
// (DCTdequantizer::val0 and val), so the forms give the same bits.
// No fused multiply-add is enabled here: a contracted a * b + c rounds once
// where the portable form rounds twice.
#include "image/formats/jpeg/sfvector.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>

namespace {

// Tables the vector form gathers from, derived once from the statistics:
// the width of each magnitude bin (getQTindex's w) and each bias byte of
// class 0 as (byte - 128) / 64, both computed as the portable form does.
struct VecTables {
  float width[16];
  float bias[64 * 16];
  VecTables() {
    for (int i = 0; i < 16; ++i)
      width[i] = i == 0 ? ordinateQT[0] : ordinateQT[i] - ordinateQT[i - 1];
    for (int k = 0; k < 64; ++k)
      for (int i = 0; i < 16; ++i) bias[k * 16 + i] = (componTabQT[0][k][i] - 128) / 64.0f;
  }
};
const VecTables kVec;

// AVX2 usable: CPUID leaf 7 reports AVX2 (ebx bit 5), leaf 1 AVX (ecx 28)
// and OSXSAVE (27), and the system saves the AVX registers (XCR0 bits 1, 2).
bool HasAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned need1 = (1u << 28) | (1u << 27);
  if ((c & need1) != need1) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

std::atomic<SfVecPath> &chosen() {
  static std::atomic<SfVecPath> path{HasAvx2() ? SVPavx2 : SVPportable};
  return path;
}

}  // namespace

bool sf_vec_supported(SfVecPath p) {
  static const bool avx2 = HasAvx2();
  return p == SVPportable || (p == SVPavx2 && avx2);
}

SfVecPath sf_vec_path() {
  return chosen().load(std::memory_order_relaxed);
}

bool sf_set_vec_path(SfVecPath p) {
  if (!sf_vec_supported(p)) return false;
  chosen().store(p, std::memory_order_relaxed);
  return true;
}

__attribute__((target("avx2"))) void sf_all_avx2(const DCTdequantizer &dq, const float *m,
                                                 const int32_t *offs, float *out) {
  const __m256 normf = _mm256_set1_ps(dq.normf), noisef = _mm256_set1_ps(dq.noisef);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 six = _mm256_set1_ps(6.0f), lim = _mm256_set1_ps(11.5f),
               nlim = _mm256_set1_ps(-11.5f);
  const __m256i col = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i n28 = _mm256_set1_epi32(28), n29 = _mm256_set1_epi32(29);
  const __m256i k16 = _mm256_set1_epi32(16);
  const __m256i sign = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
  __m256 edge[15];
  for (int j = 0; j < 15; ++j) edge[j] = _mm256_set1_ps(ordinateQT[j]);
  const __m256i n36 = _mm256_set1_epi32(36), n37 = _mm256_set1_epi32(37);
  const __m256i bits =
      _mm256_setr_epi32(1 << 3, 1 << 4, 1 << 5, 1 << 6, 1 << 7, 1 << 8, 1 << 9, 1 << 10);
  const float *dl = &distLarge[0][0], *ds = &distSmall[0][0];
  for (int row = 0; row < 8; ++row) {
    const int k0 = row * 8;
    const uint32_t rr = static_cast<uint32_t>(dq.rub[row]);
    const uint32_t R = static_cast<uint32_t>(k0) ^ rr;
    const __m256i lo = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int32_t>(R & 7u)), col);
    // Every coefficient as if quantized to zero (val0, with the scale m and
    // distSmall row offs of zeroScalesFor): tabJump(k, 37) from one
    // division per row, as the portable pass does it.
    __m256i j0 = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>((R & ~7u) % 37)), lo);
    j0 = _mm256_sub_epi32(j0, _mm256_and_si256(_mm256_cmpgt_epi32(j0, n36), n37));
    const __m256 g = _mm256_i32gather_ps(
        ds, _mm256_add_epi32(j0, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(offs + k0))),
        4);
    // randNeg: bit col + 3 of the row's number flips the sign.
    const __m256i rv = _mm256_set1_epi32(static_cast<int32_t>(rr));
    const __m256i neg =
        _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(rv, bits), bits), sign);
    const __m256 zero =
        _mm256_xor_ps(_mm256_mul_ps(_mm256_loadu_ps(m + k0), g), _mm256_castsi256_ps(neg));
    const __m256i vi =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(dq.cblock + k0)));
    const __m256i nz =
        _mm256_xor_si256(_mm256_cmpeq_epi32(vi, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    if (_mm256_testz_si256(nz, nz)) {
      _mm256_storeu_ps(out + k0, zero);
      continue;
    }
    const __m256 q = _mm256_loadu_ps(dq.qtab + k0);
    const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(vi), q);
    const __m256 d = _mm256_mul_ps(_mm256_and_ps(r, absMask), normf);
    const __m256 s = _mm256_mul_ps(q, normf);
    // The first bin whose edge exceeds d: how many of the first fifteen
    // (increasing) edges are at or below it.
    __m256i bin = _mm256_setzero_si256();
    for (int j = 0; j < 15; ++j)
      bin = _mm256_sub_epi32(bin, _mm256_castps_si256(_mm256_cmp_ps(edge[j], d, _CMP_LE_OQ)));
    const __m256 w = _mm256_i32gather_ps(kVec.width, bin, 4);
    const __m256i kv = _mm256_add_epi32(_mm256_set1_epi32(k0), col);
    const __m256 bias =
        _mm256_i32gather_ps(kVec.bias, _mm256_add_epi32(_mm256_mullo_epi32(kv, k16), bin), 4);
    __m256 t6 = _mm256_mul_ps(six, _mm256_div_ps(_mm256_mul_ps(bias, s), w));
    t6 = _mm256_max_ps(_mm256_min_ps(t6, lim), nlim);
    const __m256i e = _mm256_cvttps_epi32(t6);
    // tabJump(k, 29) the same way.
    __m256i j = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>((R & ~7u) % 29)), lo);
    j = _mm256_sub_epi32(j, _mm256_and_si256(_mm256_cmpgt_epi32(j, n28), n29));
    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(e), n29), j);
    const __m256 h = _mm256_mul_ps(_mm256_mul_ps(noisef, _mm256_i32gather_ps(dl, idx, 4)), q);
    // h when v and e have the same sign, -h otherwise.
    const __m256 sh =
        _mm256_xor_ps(h, _mm256_castsi256_ps(_mm256_and_si256(_mm256_xor_si256(vi, e), sign)));
    const __m256 res = _mm256_add_ps(r, sh);
    _mm256_storeu_ps(out + k0, _mm256_blendv_ps(zero, res, _mm256_castsi256_ps(nz)));
  }
}
