// Box filtering: copying an image into another of the same size, and
// resampling 24-bit RGB to another size.
//
// Reduction averages the box each output pixel covers: for output column x
// the box is centered on cx = (x + 0.5) * xrat with width xrat (source width
// over output width), spanning columns int(cx - xrat/2 + 0.5) up to, but
// excluding, int(cx - xrat/2 + 0.5 + xrat), clipped to the source; rows
// likewise. Each channel is the sum over the box divided by its pixel count,
// truncated. A dimension that grows gets a box of one pixel; when both boxes
// are at most 1.01 pixels the nearest source pixel is copied instead.
//
// The sums are computed in two passes per output row: the box's source rows
// are added column by column into a row of column sums (a plain loop the
// compiler vectorizes), then the column sums are added across each box.
// Integer sums make the result independent of the order of the additions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/pimage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Column sums of 8-bit rows: acc[i] = in[i] (Set) or acc[i] += in[i] (Add).
// The 16-bit forms are spelled out with SSE2 where available, so that their
// speed does not hang on the optimizer's vectorization level.
template <typename Acc>
void SetRow(Acc *__restrict acc, const uint8_t *__restrict in, size_t n) {
  for (size_t i = 0; i < n; i++) acc[i] = in[i];
}
template <typename Acc>
void AddRow(Acc *__restrict acc, const uint8_t *__restrict in, size_t n) {
  for (size_t i = 0; i < n; i++) acc[i] = static_cast<Acc>(acc[i] + in[i]);
}

#if defined(__SSE2__)
template <>
void SetRow<uint16_t>(uint16_t *__restrict acc, const uint8_t *__restrict in, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(acc + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(acc + i + 8), _mm_unpackhi_epi8(v, zero));
  }
  for (; i < n; i++) acc[i] = in[i];
}
template <>
void AddRow<uint16_t>(uint16_t *__restrict acc, const uint8_t *__restrict in, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    __m128i *a = reinterpret_cast<__m128i *>(acc + i);
    _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), _mm_unpacklo_epi8(v, zero)));
    _mm_storeu_si128(a + 1, _mm_add_epi16(_mm_loadu_si128(a + 1), _mm_unpackhi_epi8(v, zero)));
  }
  for (; i < n; i++) acc[i] = static_cast<uint16_t>(acc[i] + in[i]);
}
#endif

struct Span {
  int32_t start, end;  // source columns or rows, end excluded
};

// The source spans of the n output positions along one axis of src pixels.
void MakeSpans(Span *spans, int32_t n, int32_t src) {
  const double rat = static_cast<double>(src) / n;
  const double bsz = n < src ? rat : 1.0;
  for (int32_t i = 0; i < n; i++) {
    const double a = (i + 0.5) * rat - bsz / 2 + 0.5;
    int32_t s = static_cast<int32_t>(a), e = static_cast<int32_t>(a + bsz);
    if (s < 0) s = 0;
    if (e > src) e = src;
    if (e <= s) {  // cannot happen for positive sizes; keep the box non-empty
      s = s < src ? s : src - 1;
      e = s + 1;
    }
    spans[i] = {s, e};
  }
}

inline const uint8_t *Row(const _ImgStruct *im, int32_t y) {
  return im->img + static_cast<ptrdiff_t>(y) * im->rowsize;
}
inline uint8_t *Row(_ImgStruct *im, int32_t y) {
  return im->img + static_cast<ptrdiff_t>(y) * im->rowsize;
}

// floor(s / n) for every s <= 255 n, by multiplication: with
// m = ceil(2^32 / n), (s * m) >> 32 is exact whenever s * n < 2^32, which
// holds for boxes of fewer than 4104 pixels. Larger boxes divide.
struct Divider {
  uint32_t n = 0;
  uint64_t m = 0;
  bool exact = false;
  void Set(uint32_t count) {
    n = count;
    exact = static_cast<uint64_t>(count) * count * 255 < (uint64_t{1} << 32);
    m = ((uint64_t{1} << 32) + count - 1) / count;
  }
  uint32_t operator()(uint32_t s) const {
    return exact ? static_cast<uint32_t>((s * m) >> 32) : s / n;
  }
};

bool NearestRGB24(_ImgStruct *ib, const _ImgStruct *ia) {
  const double xrat = static_cast<double>(ia->xres) / ib->xres;
  const double yrat = static_cast<double>(ia->yres) / ib->yres;
  int32_t *sx = static_cast<int32_t *>(malloc(sizeof(int32_t) * ib->xres));
  if (!sx) return false;
  for (int32_t x = 0; x < ib->xres; x++) {
    const int32_t c = static_cast<int32_t>((x + 0.5) * xrat);
    sx[x] = c < ia->xres ? c : ia->xres - 1;
  }
  for (int32_t y = 0; y < ib->yres; y++) {
    int32_t cy = static_cast<int32_t>((y + 0.5) * yrat);
    if (cy >= ia->yres) cy = ia->yres - 1;
    const uint8_t *in = Row(ia, cy);
    uint8_t *out = Row(ib, y);
    for (int32_t x = 0; x < ib->xres; x++) std::memcpy(out + 3 * x, in + 3 * sx[x], 3);
  }
  free(sx);
  return true;
}

// Column sums in Acc (16 bits when the tallest box cannot overflow them).
template <typename Acc>
void BoxRGB24(_ImgStruct *ib, const _ImgStruct *ia, const Span *xs, const Span *ys, Acc *colsum) {
  const size_t width3 = 3 * static_cast<size_t>(ia->xres);
  for (int32_t y = 0; y < ib->yres; y++) {
    const Span yspan = ys[y];
    SetRow(colsum, Row(ia, yspan.start), width3);
    for (int32_t sy = yspan.start + 1; sy < yspan.end; sy++) AddRow(colsum, Row(ia, sy), width3);
    const uint32_t rows = static_cast<uint32_t>(yspan.end - yspan.start);
    uint8_t *out = Row(ib, y);
    Divider div;
    for (int32_t x = 0; x < ib->xres; x++) {
      const Span xspan = xs[x];
      uint32_t s0 = 0, s1 = 0, s2 = 0;
      for (const Acc *p = colsum + 3 * xspan.start, *e = colsum + 3 * xspan.end; p < e; p += 3) {
        s0 += p[0];
        s1 += p[1];
        s2 += p[2];
      }
      const uint32_t n = rows * static_cast<uint32_t>(xspan.end - xspan.start);
      if (n != div.n) div.Set(n);
      out[3 * x] = static_cast<uint8_t>(div(s0));
      out[3 * x + 1] = static_cast<uint8_t>(div(s1));
      out[3 * x + 2] = static_cast<uint8_t>(div(s2));
    }
  }
}

// General sums for boxes too large for 32-bit totals.
void BoxRGB24Wide(_ImgStruct *ib, const _ImgStruct *ia, const Span *xs, const Span *ys,
                  uint64_t *colsum) {
  const size_t width3 = 3 * static_cast<size_t>(ia->xres);
  for (int32_t y = 0; y < ib->yres; y++) {
    const Span yspan = ys[y];
    std::memset(colsum, 0, sizeof(uint64_t) * width3);
    for (int32_t sy = yspan.start; sy < yspan.end; sy++) {
      const uint8_t *in = Row(ia, sy);
      for (size_t i = 0; i < width3; i++) colsum[i] += in[i];
    }
    uint8_t *out = Row(ib, y);
    for (int32_t x = 0; x < ib->xres; x++) {
      uint64_t s[3] = {0, 0, 0};
      for (int32_t c = xs[x].start; c < xs[x].end; c++)
        for (int k = 0; k < 3; k++) s[k] += colsum[3 * c + k];
      const uint64_t n = static_cast<uint64_t>(yspan.end - yspan.start) * (xs[x].end - xs[x].start);
      for (int k = 0; k < 3; k++) out[3 * x + k] = static_cast<uint8_t>(s[k] / n);
    }
  }
}

// Resamples 24-bit RGB ia into ib (both with pixels, different sizes).
// False only when scratch memory runs out.
bool ResampleRGB24(_ImgStruct *ib, const _ImgStruct *ia) {
  const double xrat = static_cast<double>(ia->xres) / ib->xres;
  const double yrat = static_cast<double>(ia->yres) / ib->yres;
  const double xbsz = ib->xres < ia->xres ? xrat : 1.0;
  const double ybsz = ib->yres < ia->yres ? yrat : 1.0;
  if (xbsz <= 1.01 && ybsz <= 1.01) {
    if (NearestRGB24(ib, ia)) return true;
    DMESSAGE(DMCmemory, "Out of memory");
    return false;
  }
  Span *xs = static_cast<Span *>(malloc(sizeof(Span) * ib->xres));
  Span *ys = static_cast<Span *>(malloc(sizeof(Span) * ib->yres));
  void *colsum = nullptr;
  bool ok = false;
  if (xs && ys) {
    MakeSpans(xs, ib->xres, ia->xres);
    MakeSpans(ys, ib->yres, ia->yres);
    int64_t maxrows = 0, maxcols = 0;
    for (int32_t y = 0; y < ib->yres; y++)
      if (ys[y].end - ys[y].start > maxrows) maxrows = ys[y].end - ys[y].start;
    for (int32_t x = 0; x < ib->xres; x++)
      if (xs[x].end - xs[x].start > maxcols) maxcols = xs[x].end - xs[x].start;
    const size_t n3 = static_cast<size_t>(ia->xres) * 3;
    if (static_cast<double>(maxrows) * maxcols * 255 > UINT32_MAX) {
      colsum = malloc(n3 * sizeof(uint64_t));
      if (colsum) BoxRGB24Wide(ib, ia, xs, ys, static_cast<uint64_t *>(colsum));
    } else if (maxrows * 255 <= UINT16_MAX) {
      colsum = malloc(n3 * sizeof(uint16_t));
      if (colsum) BoxRGB24(ib, ia, xs, ys, static_cast<uint16_t *>(colsum));
    } else {
      colsum = malloc(n3 * sizeof(uint32_t));
      if (colsum) BoxRGB24(ib, ia, xs, ys, static_cast<uint32_t *>(colsum));
    }
    ok = colsum != nullptr;
  }
  if (!ok) DMESSAGE(DMCmemory, "Out of memory");
  free(colsum);
  free(ys);
  free(xs);
  return ok;
}

// Copies equal-sized images row by row. Rows go first to last when the
// output lies below the source in row order and last to first otherwise,
// each with an overlap-safe move, so that two views of one buffer copy
// correctly.
void CopyRows(_ImgStruct *ib, const _ImgStruct *ia, size_t rowbytes) {
  bool forward = reinterpret_cast<uintptr_t>(ib->img) < reinterpret_cast<uintptr_t>(ia->img);
  if (ib->rowsize < 0) forward = !forward;
  for (int32_t i = 0; i < ib->yres; i++) {
    const int32_t y = forward ? i : ib->yres - 1 - i;
    std::memmove(Row(ib, y), Row(ia, y), rowbytes);
  }
}

}  // namespace

int PboxfiltImage(_ImgStruct *ib, const _ImgStruct *ia) {
  if (!ib || !ia || !ia->img || !ia->csp || !ib->csp) return 0;
  if (ib == ia) return 1;
  if (!PmatchColorSpace(ib->csp, ia->csp, PICMptype)) {
    DMESSAGE(DMCparameter, "Unmatched color space in PboxfiltImage");
    return 0;
  }
  const int ps = ImgPixelSize(ia->csp);
  if (!ps || ia->xres <= 0 || ia->yres <= 0) return 0;
  if (!PnewImage(ib, 0)) return 0;
  if (ib->xres == ia->xres && ib->yres == ia->yres) {
    CopyRows(ib, ia, static_cast<size_t>(ia->xres) * ps);
    ib->csp = ia->csp;
    return 1;
  }
  if (!PmatchColorSpace(ia->csp, &ICS_sRGB, PICMptype)) {
    DMESSAGE(DMCparameter, "Unsupported color space in PboxfiltImage");
    PfreeImage(ib);
    return 0;
  }
  return ResampleRGB24(ib, ia);
}
