#include "image/formats/jpeg/sfidct.h"

#include <dlfcn.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/dmessage.h"
#include "image/formats/jpeg/sfvector.h"

namespace {

constexpr float kNoise = 0.67f;

// AAN scale factors: aan[k] = cos(k pi / 16) * sqrt(2) for k > 0, 1 for k = 0.
constexpr float kAan[8] = {1.0f, 1.387039845f, 1.306562965f, 1.175875602f,
                           1.0f, 0.785694958f, 0.541196100f, 0.275899379f};

}  // namespace

// ---- dequantization ----

// The per-coefficient helpers sit on the decoder's hottest path (every
// luminance coefficient of a full-size decode); they are forced inline so
// that the divisions by the constant table lengths become multiplications.
#define SF_INLINE inline __attribute__((always_inline))

namespace {

// For each coefficient and relative-step bin of componTabQT0[0]: the bin
// whose row is used (the bin itself, or the nearest lower bin that has
// statistics) and the factor the detail is shrunk by (that bin / the bin).
struct ZeroFallback {
  unsigned char row[64][16];
  float shrink[64][16];
  ZeroFallback() {
    for (int k = 0; k < 64; ++k)
      for (int bin = 0; bin < 16; ++bin) {
        const unsigned char *r = componTabQT0[0][k];
        int j = bin;
        if (r[bin] > 19) {
          j = bin - 1;
          while (j > 0 && r[j] > 19) --j;
        }
        row[k][bin] = r[j];
        shrink[k][bin] = bin == j ? 1.0f : static_cast<float>(j) / bin;
      }
  }
};
const ZeroFallback &zeroFallback() {
  static const ZeroFallback fb;
  return fb;
}

// One block's eight random words from one draw of rand(): the draw is spread
// by a 32-bit mixing function (murmur3's finalizer), which costs far less
// than eight calls into the runtime library.
SF_INLINE uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

}  // namespace

void DCTdequantizer::SetQuantizer(int component_id, const float *q, const int16_t *block) {
  const bool draws = sf_block_draws(component_id, q[0], block[0]);
  SetQuantizer(component_id, q, block, draws ? static_cast<uint32_t>(std::rand()) : 0);
}

void DCTdequantizer::SetQuantizer(int component_id, const float *q, const int16_t *block,
                                  uint32_t draw) {
  qtab = q;
  cblock = block;
  cpos = 0;
  normf = 0;
  noisef = kNoise;
  tabQT0 = nullptr;
  tabQT = nullptr;
  cid = component_id == 1 ? 0 : (component_id == 2 || component_id == 3) ? 1 : -1;
  if (cid == 0) {
    float x = cblock[0] * qtab[0] + 1024;
    if (x >= 1) {
      normf = 1 / x;
      tabQT0 = componTabQT0[0];
      tabQT = componTabQT[0];
      const uint32_t seed = draw;
      for (int i = 0; i < 8; ++i)
        rub[i] = static_cast<int32_t>(mix32(seed + 0x9e3779b9u * (i + 1)) >> 1);
      return;
    }
  }
  // Chrominance, other components and black luminance blocks.
  for (int32_t &r : rub) r = 0;
  cid = -1;
}

SF_INLINE unsigned DCTdequantizer::tabJump(int k, unsigned n) const {
  return (static_cast<unsigned>(k) ^ static_cast<unsigned>(rub[k >> 3])) % n;
}

SF_INLINE int DCTdequantizer::randNeg(int k) const {
  return (static_cast<unsigned>(rub[k >> 3]) >> ((k & 7) + 3)) & 1;
}

SF_INLINE float DCTdequantizer::val0(int k) const {
  float a = noisef;
  const float b = qtab[k] * normf;
  int bin;
  if (b >= 0.21f) {
    a *= 0.21f / b;
    bin = 15;
  } else {
    bin = static_cast<int>(b * 76.190475f);
    if (bin > 15) bin = 15;
  }
  int c;
  if (tabQT0 == componTabQT0[0]) {
    // No statistics for this step: the nearest lower bin that has them is
    // used, with the detail shrunk in proportion. The first bin always has a
    // row.
    const ZeroFallback &fb = zeroFallback();
    c = fb.row[k][bin];
    a *= fb.shrink[k][bin];
  } else {
    const unsigned char *row = tabQT0[k];
    c = row[bin];
    if (c > 19) {
      int j = bin - 1;
      while (j > 0 && row[j] > 19) --j;
      a *= static_cast<float>(j) / bin;
      c = row[j];
    }
  }
  float v = (a * qtab[k]) * distSmall[c][tabJump(k, 37)];
  return randNeg(k) ? -v : v;
}

namespace {
SF_INLINE int qtIndex(const unsigned char *row, float d, float s) {
  // The first bin whose edge exceeds d, 15 if none: the number of the first
  // fifteen edges at or below d (they increase), by a branch-free binary
  // search (the branches would be unpredictable).
  int i = (ordinateQT[7] <= d) * 8;
  i += (ordinateQT[i + 3] <= d) * 4;
  i += (ordinateQT[i + 1] <= d) * 2;
  i += (i < 15) & (ordinateQT[i < 15 ? i : 14] <= d);
  const float w = i == 0 ? ordinateQT[0] : ordinateQT[i] - ordinateQT[i - 1];
  const float t6 = 6 * ((row[i] - 128) / 64.0f * s / w);
  // t <= -2 gives -11 and t >= 2 gives 11; in between, int(6t) truncated,
  // which lies in -11..11 there. Clamping 6t to +-11.5 first gives the same.
  return static_cast<int>(t6 < -11.5f ? -11.5f : t6 > 11.5f ? 11.5f : t6);
}
}  // namespace

int getQTindex(const unsigned char *row, float d, float s) {
  return qtIndex(row, d, s);
}

SF_INLINE float DCTdequantizer::val(int v, int k) const {
  const float r = v * qtab[k];
  const float d = std::fabs(r) * normf;
  const int e = qtIndex(tabQT[k], d, qtab[k] * normf);
  const float h = noisef * distLarge[e < 0 ? -e : e][tabJump(k, 29)] * qtab[k];
  // e >= 0 moves the value away from zero, e < 0 toward it.
  const float sh = ((v < 0) == (e < 0)) ? h : -h;
  return r + sh;
}

float DCTdequantizer::Entry(int k) const {
  if (cid < 0) return cblock[k] * qtab[k];
  return cblock[k] != 0 ? val(cblock[k], k) : val0(k);
}

float DCTdequantizer::GetRowEntry(int row) const {
  return Entry(row * 8 + cpos);
}

namespace {

// val0's scale (noisef, shrunk for large steps and for bins without
// statistics, times the step) and distSmall row of each coefficient, for a
// block with the given normf. The row is given as the offset of its first
// entry in distSmall taken as one flat array (row x 37).
void zeroScalesFor(const float *__restrict q, float normf, float noisef, float *__restrict m,
                   int32_t *__restrict off) {
  const ZeroFallback &fb = zeroFallback();
  alignas(16) int32_t bin[64];
  for (int k = 0; k < 64; ++k) {
    // Branch-free form of val0's first step: for b >= 0.21, a = noisef *
    // 0.21 / b and bin 15; below, a = noisef and bin = int(b * 16 / 0.21),
    // which is at most 15 there.
    const float b = q[k] * normf;
    const float f = b * 76.190475f;
    const float shrink = 0.21f / b;
    m[k] = noisef * (shrink < 1.0f ? shrink : 1.0f);
    bin[k] = static_cast<int32_t>(f < 15.0f ? f : 15.0f);
  }
  for (int k = 0; k < 64; ++k) {
    m[k] = (m[k] * fb.shrink[k][bin[k]]) * q[k];
    off[k] = 37 * fb.row[k][bin[k]];
  }
}

// The scales of zeroScalesFor by DC value, for the quantization steps q.
struct ZeroScales {
  enum { kRange = 2048 };
  struct Scales {
    float m[64];
    int32_t off[64];
    uint32_t gen;  // valid when equal to ZeroScales::gen
  };
  float q[64];
  uint32_t gen;
  Scales e[2 * kRange];
};
// The calling thread's table (about 2 MB), made on first use and zero-
// initialized: nothing valid yet. Per thread, so that decoders running on
// different threads never share it; null when there is no memory for it.
ZeroScales *zeroScales() {
  thread_local std::unique_ptr<ZeroScales> z;
  if (!z) z.reset(new (std::nothrow) ZeroScales());
  return z.get();
}

}  // namespace

void DCTdequantizer::All(float *out) const {
  if (cid < 0) {
    for (int k = 0; k < 64; ++k) out[k] = cblock[k] * qtab[k];
    return;
  }
  if (tabQT0 != componTabQT0[0]) {
    for (int k = 0; k < 64; ++k) out[k] = Entry(k);
    return;
  }
  // Every coefficient as if it were zero (val0), in passes simple enough to
  // vectorize or at least to run without unpredictable branches; the
  // non-zero ones are then replaced (val). The scale and distSmall row of
  // each coefficient depend on the block only through its DC value, so they
  // are kept per DC value for the current quantization steps.
  ZeroScales *const zs = zeroScales();
  const float *m;
  const int32_t *offs;
  float mloc[64];
  int32_t oloc[64];
  const int dc = cblock[0];
  if (zs && dc > -ZeroScales::kRange && dc < ZeroScales::kRange) {
    ZeroScales &z = *zs;
    if (z.gen == 0 || std::memcmp(z.q, qtab, sizeof z.q) != 0) {
      std::memcpy(z.q, qtab, sizeof z.q);
      ++z.gen;
    }
    ZeroScales::Scales &e = z.e[dc + ZeroScales::kRange];
    if (e.gen != z.gen) {
      zeroScalesFor(qtab, normf, noisef, e.m, e.off);
      e.gen = z.gen;
    }
    m = e.m;
    offs = e.off;
  } else {
    zeroScalesFor(qtab, normf, noisef, mloc, oloc);
    m = mloc;
    offs = oloc;
  }
  // Eight coefficients at a time where the processor allows.
  if (sf_vec_path() == SVPavx2) {
    sf_all_avx2(*this, m, offs, out);
    return;
  }
  const float *ds = &distSmall[0][0];
#if defined(__SSE2__)
  const __m128i col0 = _mm_setr_epi32(0, 1, 2, 3), col1 = _mm_setr_epi32(4, 5, 6, 7);
  const __m128i bit0 = _mm_setr_epi32(1 << 3, 1 << 4, 1 << 5, 1 << 6);
  const __m128i bit1 = _mm_setr_epi32(1 << 7, 1 << 8, 1 << 9, 1 << 10);
  const __m128i n36 = _mm_set1_epi32(36), n37 = _mm_set1_epi32(37);
  const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
#endif
  for (int row = 0; row < 8; ++row) {
    const uint32_t r = static_cast<uint32_t>(rub[row]);
    // tabJump(k, 37) for the row's eight k: k ^ r = R ^ col with R = 8 row
    // ^ r, and R ^ col = (R & ~7) + ((R & 7) ^ col) since col < 8. So one
    // division per row gives b = (R & ~7) % 37, and each column's index is
    // b + ((R & 7) ^ col), at most 43, less 37 when 37 or more.
    const uint32_t R = static_cast<uint32_t>(row * 8) ^ r;
    const uint32_t b = (R & ~7u) % 37, lo = R & 7u;
#if defined(__SSE2__)
    // The same steps, four columns at a time; only the table reads are
    // scalar.
    const int k0 = row * 8;
    const __m128i bv = _mm_set1_epi32(static_cast<int32_t>(b));
    const __m128i lov = _mm_set1_epi32(static_cast<int32_t>(lo));
    const __m128i rv = _mm_set1_epi32(static_cast<int32_t>(r));
    __m128i j0 = _mm_add_epi32(bv, _mm_xor_si128(lov, col0));
    __m128i j1 = _mm_add_epi32(bv, _mm_xor_si128(lov, col1));
    j0 = _mm_sub_epi32(j0, _mm_and_si128(_mm_cmpgt_epi32(j0, n36), n37));
    j1 = _mm_sub_epi32(j1, _mm_and_si128(_mm_cmpgt_epi32(j1, n36), n37));
    alignas(16) int32_t idx[8];
    _mm_store_si128(
        reinterpret_cast<__m128i *>(idx),
        _mm_add_epi32(j0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(offs + k0))));
    _mm_store_si128(
        reinterpret_cast<__m128i *>(idx + 4),
        _mm_add_epi32(j1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(offs + k0 + 4))));
    alignas(16) float g[8];
    for (int i = 0; i < 8; ++i) g[i] = ds[idx[i]];
    const __m128 v0 = _mm_mul_ps(_mm_loadu_ps(m + k0), _mm_load_ps(g));
    const __m128 v1 = _mm_mul_ps(_mm_loadu_ps(m + k0 + 4), _mm_load_ps(g + 4));
    // randNeg: bit col + 3 of r flips the sign bit.
    const __m128i s0 = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(rv, bit0), bit0), sign);
    const __m128i s1 = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(rv, bit1), bit1), sign);
    _mm_storeu_ps(out + k0, _mm_xor_ps(v0, _mm_castsi128_ps(s0)));
    _mm_storeu_ps(out + k0 + 4, _mm_xor_ps(v1, _mm_castsi128_ps(s1)));
#else
    for (int col = 0; col < 8; ++col) {
      const int k = row * 8 + col;
      uint32_t j = b + (lo ^ static_cast<uint32_t>(col));
      j -= j >= 37 ? 37 : 0;
      const float v = m[k] * ds[offs[k] + j];
      // randNeg: bit col + 3 of r flips the sign bit.
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      bits ^= (r << (28 - col)) & 0x80000000u;
      std::memcpy(&out[k], &bits, 4);
    }
#endif
  }
  uint64_t nonzero = 0;
#if defined(__SSE2__)
  // One bit per coefficient, eight coefficients at a time.
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cblock + 8 * i));
    const __m128i isZero = _mm_cmpeq_epi16(c, zero);
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(isZero, zero)));
    nonzero |= static_cast<uint64_t>(~bits & 0xFFu) << (8 * i);
  }
#else
  for (int k = 0; k < 64; ++k) nonzero |= static_cast<uint64_t>(cblock[k] != 0) << k;
#endif
  while (nonzero) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    out[k] = val(cblock[k], k);
  }
}

int byte_range_limit(float x) {
  // Corrupt data can give values far outside int; clamp before converting.
  if (!(x < 1e8f)) return 255;
  if (x < -1e8f) return 0;
  const int v = ((static_cast<int>(x) + 4) >> 3) + 128;
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// ---- the transform ----

namespace {

// One AAN pass over eight lanes: for each lane l, the eight inputs
// src[i * 8 + l] (i = frequency) become the eight outputs dst[j * 8 + l]
// (j = position). The lanes are contiguous, so the loop vectorizes.
SF_INLINE void aan_pass(const float *src, float *dst) {
  for (int l = 0; l < 8; ++l) {
    float tmp0 = src[0 * 8 + l], tmp1 = src[2 * 8 + l], tmp2 = src[4 * 8 + l],
          tmp3 = src[6 * 8 + l];
    float tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    float tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.414213562f - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;

    float tmp4 = src[1 * 8 + l], tmp5 = src[3 * 8 + l], tmp6 = src[5 * 8 + l],
          tmp7 = src[7 * 8 + l];
    float z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.414213562f;
    float z5 = (z10 + z12) * 1.847759065f;
    tmp10 = 1.082392200f * z12 - z5;
    tmp12 = -2.613125930f * z10 + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;

    dst[0 * 8 + l] = tmp0 + tmp7;
    dst[7 * 8 + l] = tmp0 - tmp7;
    dst[1 * 8 + l] = tmp1 + tmp6;
    dst[6 * 8 + l] = tmp1 - tmp6;
    dst[2 * 8 + l] = tmp2 + tmp5;
    dst[5 * 8 + l] = tmp2 - tmp5;
    dst[4 * 8 + l] = tmp3 + tmp4;
    dst[3 * 8 + l] = tmp3 - tmp4;
  }
}

// AAN scale of each coefficient, natural order.
struct AanTable {
  float f[64];
  AanTable() {
    for (int k = 0; k < 64; ++k) f[k] = kAan[k >> 3] * kAan[k & 7];
  }
};
const AanTable kAan2;

// One 8x8 block: columns first, then rows (AAN). statistical = false gives
// libjpeg's plain float inverse DCT (with the 6b output descaling). libjpeg
// fills a column whose AC coefficients are all zero with its DC value at
// once; the full pass gives exactly that value too, so no shortcut is taken.
// draw is the block's random number when it has been drawn already (null:
// drawn here, if the block needs one).
SF_INLINE void sf_idct_block_body(const jpeg_component_info *compptr, const JCOEF *coef,
                                  JSAMPARRAY output_buf, JDIMENSION output_col, bool statistical,
                                  const uint32_t *draw) {
  // The float steps of the last quantization table this thread has seen,
  // with the AAN scaling folded in for the plain path; a block of the same
  // table (almost every block) reuses them.
  thread_local struct {
    UINT16 vals[64];
    float q[64];
    float qaan[64];
    bool valid;
  } cache;
  const JQUANT_TBL *qt = compptr->quant_table;
  static const UINT16 kZero[64] = {};
  const UINT16 *qv = qt ? qt->quantval : kZero;
  if (!cache.valid || std::memcmp(cache.vals, qv, sizeof cache.vals) != 0) {
    std::memcpy(cache.vals, qv, sizeof cache.vals);
    for (int k = 0; k < 64; ++k) {
      cache.q[k] = qv[k];
      cache.qaan[k] = qv[k] * kAan2.f[k];
    }
    cache.valid = true;
  }
  const float *q = cache.q;

  DCTdequantizer dq;
  if (draw)
    dq.SetQuantizer(statistical ? compptr->component_id : -1, q, coef, *draw);
  else
    dq.SetQuantizer(statistical ? compptr->component_id : -1, q, coef);

  // Dequantized, AAN-scaled inputs, natural order.
  alignas(16) float in[64];
  if (dq.cid < 0) {
    for (int k = 0; k < 64; ++k) in[k] = coef[k] * cache.qaan[k];
  } else {
    dq.All(in);
    for (int k = 0; k < 64; ++k) in[k] *= kAan2.f[k];
  }

  alignas(16) float ws[64], wt[64], out[64];
  aan_pass(in, ws);  // columns: ws[row * 8 + col]
#if defined(__SSE2__)
  // Four 4 x 4 transposes.
  for (int r0 = 0; r0 < 8; r0 += 4)
    for (int c0 = 0; c0 < 8; c0 += 4) {
      __m128 a = _mm_load_ps(ws + (r0 + 0) * 8 + c0), b = _mm_load_ps(ws + (r0 + 1) * 8 + c0);
      __m128 c = _mm_load_ps(ws + (r0 + 2) * 8 + c0), d = _mm_load_ps(ws + (r0 + 3) * 8 + c0);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      _mm_store_ps(wt + (c0 + 0) * 8 + r0, a);
      _mm_store_ps(wt + (c0 + 1) * 8 + r0, b);
      _mm_store_ps(wt + (c0 + 2) * 8 + r0, c);
      _mm_store_ps(wt + (c0 + 3) * 8 + r0, d);
    }
#else
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) wt[c * 8 + r] = ws[r * 8 + c];
#endif
  aan_pass(wt, out);  // rows: out[col * 8 + row]

#if defined(__SSE2__)
  // byte_range_limit of out, eight columns of eight samples: clamping x to
  // [-1024, 1019] first gives the same values (the result only grows with
  // x, is 0 at -1024 and 255 at 1019), and then every step fits in 16 bits.
  // The columns are transposed to rows as 16-bit lanes and packed to bytes.
  {
    const __m128 lo = _mm_set1_ps(-1024.0f), hi = _mm_set1_ps(1019.0f);
    const __m128i four = _mm_set1_epi32(4), bias = _mm_set1_epi16(128);
    __m128i c[8];
    for (int col = 0; col < 8; ++col) {
      const float *o = out + col * 8;
      const __m128 a = _mm_min_ps(_mm_max_ps(_mm_load_ps(o), lo), hi);
      const __m128 b = _mm_min_ps(_mm_max_ps(_mm_load_ps(o + 4), lo), hi);
      const __m128i ia = _mm_srai_epi32(_mm_add_epi32(_mm_cvttps_epi32(a), four), 3);
      const __m128i ib = _mm_srai_epi32(_mm_add_epi32(_mm_cvttps_epi32(b), four), 3);
      c[col] = _mm_add_epi16(_mm_packs_epi32(ia, ib), bias);  // rows 0..7 of col
    }
    // 8 x 8 transpose of 16-bit lanes.
    const __m128i t0 = _mm_unpacklo_epi16(c[0], c[1]), t1 = _mm_unpackhi_epi16(c[0], c[1]);
    const __m128i t2 = _mm_unpacklo_epi16(c[2], c[3]), t3 = _mm_unpackhi_epi16(c[2], c[3]);
    const __m128i t4 = _mm_unpacklo_epi16(c[4], c[5]), t5 = _mm_unpackhi_epi16(c[4], c[5]);
    const __m128i t6 = _mm_unpacklo_epi16(c[6], c[7]), t7 = _mm_unpackhi_epi16(c[6], c[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    __m128i rows[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4),
                       _mm_unpacklo_epi64(u1, u5), _mm_unpackhi_epi64(u1, u5),
                       _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                       _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
    for (int r = 0; r < 8; ++r)
      _mm_storel_epi64(reinterpret_cast<__m128i *>(output_buf[r] + output_col),
                       _mm_packus_epi16(rows[r], rows[r]));
  }
#else
  alignas(16) int32_t px[64];
  for (int i = 0; i < 64; ++i) {
    // byte_range_limit, written so that it vectorizes: the result only
    // grows with x, is 0 at x = -1024 and 255 at x = 1019, so clamping x to
    // that range first gives the same values without integer clamps.
    float x = out[i] > -1024.0f ? out[i] : -1024.0f;
    x = x < 1019.0f ? x : 1019.0f;
    px[i] = ((static_cast<int32_t>(x) + 4) >> 3) + 128;
  }
  for (int r = 0; r < 8; ++r) {
    JSAMPROW o = output_buf[r] + output_col;
    for (int c = 0; c < 8; ++c) o[c] = static_cast<JSAMPLE>(px[c * 8 + r]);
  }
#endif
}

// The transform compiled twice: for the baseline processor, and with AVX2
// (wider vectors for the same operations; no fused multiply-add, so the
// same bits).
void sf_idct_block_portable(const jpeg_component_info *compptr, const JCOEF *coef,
                            JSAMPARRAY output_buf, JDIMENSION output_col, bool statistical,
                            const uint32_t *draw) {
  sf_idct_block_body(compptr, coef, output_buf, output_col, statistical, draw);
}
__attribute__((target("avx2"))) void sf_idct_block_avx2(const jpeg_component_info *compptr,
                                                        const JCOEF *coef, JSAMPARRAY output_buf,
                                                        JDIMENSION output_col, bool statistical,
                                                        const uint32_t *draw) {
  sf_idct_block_body(compptr, coef, output_buf, output_col, statistical, draw);
}
void sf_idct_block(const jpeg_component_info *compptr, const JCOEF *coef, JSAMPARRAY output_buf,
                   JDIMENSION output_col, bool statistical, const uint32_t *draw = nullptr) {
  if (sf_vec_path() == SVPavx2)
    sf_idct_block_avx2(compptr, coef, output_buf, output_col, statistical, draw);
  else
    sf_idct_block_portable(compptr, coef, output_buf, output_col, statistical, draw);
}

// True when fn's code lies in the same shared object as libjpeg's public API.
bool in_libjpeg(void *fn) {
  Dl_info lib, f;
  if (!dladdr(reinterpret_cast<void *>(&jpeg_read_scanlines), &lib) || !lib.dli_fbase) return false;
  return dladdr(fn, &f) && f.dli_fbase == lib.dli_fbase;
}

// Runs fn and the plain transform on a probe block; the float inverse DCT
// and ours agree to within rounding.
bool behaves_as_float_idct(j_decompress_ptr cinfo, jpeg_component_info *compptr, idct_method fn) {
  JCOEF probe[64] = {};
  probe[0] = 3;
  probe[1] = -2;
  probe[8] = 1;
  probe[9] = 1;
  probe[18] = -1;
  probe[63] = 1;
  JSAMPLE theirs[8][8], ours[8][8];
  JSAMPROW rt[8], ro[8];
  for (int r = 0; r < 8; ++r) {
    rt[r] = theirs[r];
    ro[r] = ours[r];
  }
  fn(cinfo, compptr, probe, rt, 0);
  sf_idct_block(compptr, probe, ro, 0, false);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (std::abs(theirs[r][c] - ours[r][c]) > 1) return false;
  return true;
}

}  // namespace

// libjpeg's inverse-DCT controller. The library keeps its definition private
// (jddctmgr.c); what it publishes is only the pointer cinfo->idct. Its head
// is the method record of jpegint.h, followed by the method each entry of
// the table was set up for:
//
//   libjpeg-turbo 2.x   start_pass | inverse_DCT[MAX_COMPONENTS] | cur_method[MAX_COMPONENTS]
//   libjpeg-turbo 3.x   start_pass | inverse_DCT[MAX_COMPONENTS] |
//                       inverse_DCT_12[MAX_COMPONENTS] | cur_method[MAX_COMPONENTS]
//
// Each layout is declared whole below, and only the one chosen for the
// library is ever laid over cinfo->idct, so nothing is read past the
// structure the library allocated. This is the one place that depends on
// those layouts; jpeg_sf_idct checks the table before writing to it.
namespace {

struct sf_idct_controller_turbo2 {
  void (*start_pass)(j_decompress_ptr);
  idct_method inverse_DCT[MAX_COMPONENTS];
  int cur_method[MAX_COMPONENTS];
};

struct sf_idct_controller_turbo3 {
  void (*start_pass)(j_decompress_ptr);
  idct_method inverse_DCT[MAX_COMPONENTS];
  idct_method inverse_DCT_12[MAX_COMPONENTS];  // 12-bit samples; never touched here
  int cur_method[MAX_COMPONENTS];
};

// The layout of the headers this file is compiled against.
constexpr SfIdctLayout kCompiledLayout =
#if defined(LIBJPEG_TURBO_VERSION_NUMBER)
    sf_idct_layout_for(LIBJPEG_TURBO_VERSION_NUMBER);
#else
    // IJG's libjpeg, or a libjpeg-turbo too old to state its version as a
    // number: layout unknown.
    SILnone;
#endif

// Whether the library's layout is not known or not what was compiled for
// has been said; it is said once per process.
std::atomic<bool> notUsedSaid{false};

void sayNotUsed(const char *why) {
  if (!notUsedSaid.exchange(true))
    DMESSAGEF(DMCinfo, "Statistical inverse DCT not used: %s; decoding with libjpeg's float IDCT",
              why);
}

}  // namespace

SfIdctLayout sf_idct_layout_compiled() {
  return kCompiledLayout;
}

SfIdctLayout sf_idct_layout_loaded() {
  // libjpeg-turbo 3.0 keeps the soname of 2.x, so a program built against
  // 2.x headers may well run on 3.x. Only 3.x exports the 12-bit sample
  // interface, whose presence tells the two apart. It is looked up in the
  // shared object that holds libjpeg's own entry points, not in whichever
  // library happens to be loaded first.
  static const SfIdctLayout loaded = [] {
    const char *const probe = "jpeg12_read_scanlines";
    Dl_info lib;
    void *found = nullptr;
    if (dladdr(reinterpret_cast<void *>(&jpeg_read_scanlines), &lib) && lib.dli_fname) {
      if (void *h = dlopen(lib.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
        found = dlsym(h, probe);
        dlclose(h);
      } else {
        found = dlsym(RTLD_DEFAULT, probe);
      }
    }
    return found ? SILturbo3 : SILturbo2;
  }();
  return loaded;
}

SfIdctLayout sf_idct_layout() {
  const SfIdctLayout compiled = sf_idct_layout_compiled();
  return compiled != SILnone && compiled == sf_idct_layout_loaded() ? compiled : SILnone;
}

SfIdctTable sf_idct_table(void *controller, SfIdctLayout layout) {
  if (!controller) return {};
  switch (layout) {
    case SILturbo2: {
      auto *c = static_cast<sf_idct_controller_turbo2 *>(controller);
      return {c->inverse_DCT, c->cur_method};
    }
    case SILturbo3: {
      auto *c = static_cast<sf_idct_controller_turbo3 *>(controller);
      return {c->inverse_DCT, c->cur_method};
    }
    case SILnone:
      break;
  }
  return {};
}

void jpeg_sf_idct_float(j_decompress_ptr, jpeg_component_info *compptr, JCOEFPTR coef_block,
                        JSAMPARRAY output_buf, JDIMENSION output_col) {
  sf_idct_block(compptr, coef_block, output_buf, output_col, true);
}

bool sf_idct_draws(const jpeg_component_info *compptr, const JCOEF *coef) {
  const JQUANT_TBL *qt = compptr->quant_table;
  return sf_block_draws(compptr->component_id, qt ? static_cast<float>(qt->quantval[0]) : 0.0f,
                        coef[0]);
}

void sf_idct_float_drawn(const jpeg_component_info *compptr, const JCOEF *coef_block,
                         JSAMPARRAY output_buf, JDIMENSION output_col, uint32_t draw) {
  sf_idct_block(compptr, coef_block, output_buf, output_col, true, &draw);
}

bool jpeg_sf_idct(j_decompress_ptr cinfo) {
  if (!cinfo || !cinfo->idct) return false;
  const SfIdctLayout layout = sf_idct_layout();
  if (layout == SILnone) {
    sayNotUsed(sf_idct_layout_compiled() == SILnone
                   ? "libjpeg's inverse-DCT table layout is not known for this library version"
                   : "the libjpeg loaded is not the version the program was built for");
    return false;
  }
  return jpeg_sf_idct(cinfo, layout);
}

bool jpeg_sf_idct(j_decompress_ptr cinfo, SfIdctLayout layout) {
  if (!cinfo || !cinfo->idct || !cinfo->comp_info || cinfo->dct_method != JDCT_FLOAT) return false;
  // Only 8-bit samples go through the 8-bit table (libjpeg-turbo 3.x
  // decodes 12-bit data through inverse_DCT_12).
  if (cinfo->data_precision != 8) return false;
  // Reduced output keeps libjpeg's routines for every component, including
  // those it decodes at 8 x 8 to spare itself the upsampling: reduced decodes
  // must be exactly libjpeg's.
  if (cinfo->min_DCT_scaled_size != DCTSIZE) return false;
  const SfIdctTable table = sf_idct_table(cinfo->idct, layout);
  if (!table.inverse_DCT) return false;
  int n = cinfo->num_components;
  if (n < 1 || n > MAX_COMPONENTS) return false;
  bool replace[MAX_COMPONENTS] = {};
  bool all = true;
  for (int ci = 0; ci < n; ++ci) {
    jpeg_component_info *compptr = cinfo->comp_info + ci;
    if (!compptr->component_needed || compptr->DCT_scaled_size != DCTSIZE) {
      all = false;
      continue;
    }
    idct_method fn = table.inverse_DCT[ci];
    if (table.cur_method[ci] != JDCT_FLOAT || !fn || !in_libjpeg(reinterpret_cast<void *>(fn)) ||
        !behaves_as_float_idct(cinfo, compptr, fn)) {
      DMESSAGE(DMCtrace,
               "libjpeg's inverse-DCT table is not as expected; keeping libjpeg's float IDCT");
      sayNotUsed("libjpeg's inverse-DCT table is not as expected");
      return false;
    }
    replace[ci] = true;
  }
  for (int ci = 0; ci < n; ++ci)
    if (replace[ci]) table.inverse_DCT[ci] = jpeg_sf_idct_float;
  return all;
}
