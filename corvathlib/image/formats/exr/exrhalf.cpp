#include "image/formats/exr/exrhalf.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

void ExrRgbToRgbaPortable(const uint8_t *src, Imf::Rgba *dst, int n) {
  const half one(1.0f);
  for (int x = 0; x < n; x++) {
    float c[3];
    memcpy(c, src + size_t(x) * sizeof c, sizeof c);
    dst[x] = Imf::Rgba(c[0], c[1], c[2], one);
  }
}

// Two pixels per step: (r0 g0 b0 1 r1 g1 b1 1) as eight floats, converted in
// one instruction with round-to-nearest-even, Imath's rounding. The last
// pixel goes the portable way, so no load reaches past the row.
__attribute__((target("avx,f16c,sse4.1"))) static void rgbToRgbaF16C(const uint8_t *src,
                                                                     Imf::Rgba *dst, int n) {
  const __m128 ones = _mm_set1_ps(1.0f);
  const float *p = reinterpret_cast<const float *>(src);
  int x = 0;
  for (; x + 2 < n; x += 2, p += 6) {
    const __m128 a = _mm_blend_ps(_mm_loadu_ps(p), ones, 8);
    const __m128 b = _mm_blend_ps(_mm_loadu_ps(p + 3), ones, 8);
    const __m128i h = _mm256_cvtps_ph(_mm256_set_m128(b, a), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), h);
  }
  ExrRgbToRgbaPortable(src + size_t(x) * 12, dst + x, n - x);
}

// F16C usable: CPUID leaf 1 reports F16C (ecx bit 29), AVX (28), OSXSAVE (27)
// and SSE4.1 (19), and the system saves the AVX registers (XCR0 bits 1, 2).
// Asked through CPUID itself: not every compiler's __builtin_cpu_supports
// knows "f16c".
static bool HasF16C() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned need = (1u << 29) | (1u << 28) | (1u << 27) | (1u << 19);
  if ((c & need) != need) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6;
}

void ExrRgbToRgba(const uint8_t *src, Imf::Rgba *dst, int n) {
  static const bool f16c = HasF16C();
  if (f16c)
    rgbToRgbaF16C(src, dst, n);
  else
    ExrRgbToRgbaPortable(src, dst, n);
}
