// The OpenEXR reader's state. Private to the EXR module and its tests: it
// names OpenEXR types.
//
// Strips. The reader decodes the picture one strip at a time: striplen rows
// of xres RGBA half pixels in ibuf, never more, whatever the picture's
// height. Strips are aligned to the file's own compressed blocks (picture
// rows k*striplen .. (k+1)*striplen - 1, clipped to the picture), and
// striplen is a whole number of units: a unit (unitlen rows) is the fewest
// blocks that make at least 32 rows, as long as it stays within 4 MB, and
// never less than one block; a strip is one unit per thread of OpenEXR's
// pool (so that a strip's blocks decode in parallel), as long as it stays
// within 4 MB, and never more blocks than the picture has (a short picture
// is one strip of whole blocks, clipped at its last row). The unit does not
// depend on the pool: the histogram of a large picture samples units. nr
// names the next strip in file order: top down for increasing line order,
// bottom up for decreasing; reading rows in file order decodes every strip
// once.
//
// Tone-mapped reads keep the units the histogram pass sampled encoded (in
// `encoded`, while the tone-mapping state lives) and map them again from
// there; the rows they decode go to the pool's threads straight from a ring
// of strip buffers (exrtonerows.h).
//
// Damage. A strip of several blocks that fails to decode (a truncated or
// damaged file) is tried again block by block, and the reader keeps to
// single-block strips from then on: the intact blocks of a damaged file are
// delivered whatever the pool's size, and only rows of a damaged block fail.
//
// Invariant: the loaded strip is rows [stripy, stripy + stripn) (stripy is
// -1000 and stripn 0 when none is loaded); nr is a strip boundary pair or
// empty.
#ifndef OSTRAVUE_EXRREADER_H
#define OSTRAVUE_EXRREADER_H

#include <OpenEXR/ImfRgbaFile.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "color/color.h"
#include "image/formats/exr/exr.h"
#include "image/formats/exr/exrstream.h"
#include "tone/tonemap.h"

// Scratch buffers of tone-mapped reads: brightness values and floats for
// bsiz pixels (one value per pixel when grayscale, else three).
struct MyTMbuf {
  int32_t bsiz = 0;
  bool grayscale = false;
  TMbright *lbuf = nullptr;
  float *fbuf = nullptr;

  // Keeps the buffers when they hold n pixels of the kind asked for (gray
  // buffers do not serve a color request); otherwise reallocates them. false
  // when memory is short (the buffers are then freed).
  bool IncreaseSize(int32_t n, bool gray);
  void Free();
};

class ExrToneRows;

// A strip is a whole number of compressed blocks; it holds more than one
// block only while it stays below this size.
constexpr int64_t EXR_STRIP_BYTES = 4 << 20;

// A strip the histogram pass encoded: rows [top, top + rows) of the whole
// picture's width, brightness and (unless gray) 3 chroma bytes a pixel, by
// the tone-mapping state that is current. Tone-mapped reads map these rows
// again without decoding them.
struct ExrEncodedStrip {
  int32_t top = 0, rows = 0;
  std::unique_ptr<TMbright[]> ls;
  std::unique_ptr<uint8_t[]> cs;
};

class ExrReader : public _ImgReader {
 public:
  // Opens fname. OpenEXR's exceptions (no such file, not an OpenEXR file, a
  // damaged header) leave the constructor; a file it cannot deliver (channel
  // set, line order, size) gives a reader with errCode set.
  explicit ExrReader(const char *fname);
  ~ExrReader();
  ExrReader(const ExrReader &) = delete;
  ExrReader &operator=(const ExrReader &) = delete;

  bool GetInfo(_ImgInfo *info);
  void ToneMapping(double dyn, double max, int hv);
  bool ReadRec(_ImgReadBuf *rb);

  char encdesc[64];
  ExrInStream stream;  // before exr: the file reads from it and must close first
  Imf::RgbaInputFile exr;
  Imf::Rgba *ibuf = nullptr;  // one strip, xres x striplen pixels
  int32_t stripy = -1000;     // first row of the loaded strip
  int32_t stripn = 0;         // rows of the loaded strip
  int32_t striplen = 1;       // rows per strip, a multiple of blocklen
  int32_t blocklen = 1;       // rows per compressed block of the file
  int32_t unitlen = 1;        // rows per unit of the histogram's sample, a multiple of blocklen
  int32_t nstripreads = 0;    // strips decoded so far (for tests and tuning)
  int chanset = 0;            // channel bits: R 1, G 2, B 4, A 8
  bool decreasing = false;    // the file's rows are stored bottom up
  int32_t dwx = 0, dwy = 0;   // data window origin
  RGBPRIMS monprims = {};     // display primaries of the current tone mapping
  double LdDyn = 32, LdMax = 100;
  bool humanVis = false;
  tmStruct *ts = nullptr;
  MyTMbuf tb;
  // Pixels above which the histogram comes from a sample of the strips.
  int64_t histoSample = 2097152;
  // The strips the histogram pass of ts encoded, by increasing top; empty
  // when they were more than the store may hold (they are decoded again
  // then).
  std::vector<ExrEncodedStrip> encoded;

 private:
  using Fill = bool (ExrReader::*)(_ImgReadBuf *rb);
  Fill fillF = &ExrReader::FillRGB96;

  bool ReadStrip();
  // Loads the strip that holds picture row y, unless it is loaded.
  bool LoadRow(int y);
  // Strip buffers in turn for reads whose rows the pool takes from them: the
  // reader's own ibuf and up to two more (ring[0 .. nring)); slot is the
  // one ibuf points at. CloseRing keeps the loaded strip's buffer as ibuf.
  void OpenRing();
  void CloseRing();
  // LoadRow into the next buffer of the ring when y is not loaded, once no
  // row handed to rows still reads that buffer: rows [top, bottom) when
  // that is not empty, else the rows of y's strip that are not encoded.
  // Encoded units are whole blocks, so each decodes only rows it needs.
  bool LoadRowFor(int y, ExrToneRows &rows, int top = 0, int bottom = 0);
  // Points nr at the rows around y of y's strip up to the encoded units.
  size_t EncodedFrom(int y) const;
  void PlaceRun(int y);
  const ExrEncodedStrip *EncodedRow(int y) const;
  bool BuildHistogramSerially(int L, int nstrips, int every);
  bool BuildHistogramEncoded(int L, int nstrips, int every);
  // Points nr at the strip that holds picture row y.
  void PlaceStrip(int y);
  bool FloatSpan(float *out, int x, int y, int n, int s);
  // Visits the output rows of rb in file order, calling row(k, y) for output
  // row k taken from picture row y; stops at the first false.
  template <class RowFn>
  bool ForEachRow(const _ImgReadBuf *rb, RowFn row);
  bool FillFloat(float *out, const _ImgReadBuf *rb);
  bool SetConversion(const _ImgColorSpace *cs);
  bool BuildHistogram();
  Fill FloatFill() const;
  bool FillRGB96(_ImgReadBuf *rb);
  bool FillY32(_ImgReadBuf *rb);
  bool FillA32(_ImgReadBuf *rb);
  bool FillRGB24(_ImgReadBuf *rb);
  bool FillY8(_ImgReadBuf *rb);
  bool FillTone(_ImgReadBuf *rb, bool gray);
  int Encode(unsigned char *chroma, int n);

  Imf::Rgba *ring[3] = {};
  int nring = 0;
  int slot = 0;
  int32_t bufrows = 0;  // rows of ibuf (and of each buffer of the ring)
  void SetError(ImgReadErr code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
};

// Output size of a request, as the reader contract counts it.
inline void ExrOutSize(const _ImgReadBuf *rb, int *w, int *h) {
  const int s = rb->subsample;
  *w = rb->r.xright / s - rb->r.xleft / s;
  *h = rb->r.ybottom / s - rb->r.ytop / s;
}

template <class RowFn>
bool ExrReader::ForEachRow(const _ImgReadBuf *rb, RowFn row) {
  const int s = rb->subsample;
  int w, h;
  ExrOutSize(rb, &w, &h);
  if (w <= 0 || h <= 0) return false;
  if (!decreasing) {
    for (int k = 0; k < h; k++)
      if (!row(k, rb->r.ytop + k * s)) return false;
  } else {
    // Bottom up, so that the strips come in file order; with a height that
    // is a multiple of s each block of s rows gives its last row. (Chosen by
    // the line order, not by the strip size, so the rows a reduction takes
    // do not depend on the number of threads.)
    for (int k = h - 1; k >= 0; k--)
      if (!row(k, rb->r.ybottom - 1 - (h - 1 - k) * s)) return false;
  }
  return true;
}

#endif
