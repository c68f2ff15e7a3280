// The TIFF reader: opening, the directory checks of Init, record reading and
// plain copies of rectangles. Conversions are in tifftone.cpp.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cache/cache.h"
#include "image/formats/exif/exif.h"
#include "image/formats/jpeg/jpegpreview.h"
#include "image/formats/tiff/tiff.h"
#include "image/formats/tiff/tiffmsg.h"

const _ImgReaderInterface IRInterfaceTIFF = {"TIFF.tif",     TRopen,        nullptr,   TRgetInfo,
                                             TRgetThumbnail, TRtoneMapping, TRreadRec, TRclose};

// The pointers must be null before Open runs, because Open starts with Close, which releases
// whatever they hold. Open's result is dropped here; TRopen learns the outcome from IsOpen and
// errCode.
TIFFReader::TIFFReader(const char *fname)
    : _ImgReader(),
      encdesc(),
      tif(nullptr),
      samp_pixel(0),
      bits_samp(0),
      comp(0),
      sxr(0),
      syr(0),
      ibuf(nullptr),
      monprims(),
      LdDyn(32.0),
      LdMax(100.0),
      humanVis(false),
      ts(nullptr),
      tb(nullptr),
      tbsize(0),
      readF(&TIFFReader::ReadStrip),
      fillF(&TIFFReader::FillCopy),
      photometric(0),
      planar(PLANARCONFIG_CONTIG),
      recbytes(0),
      planebytes(0),
      strips_plane(0),
      logfmt(-1),
      coded(false),
      tiled(false),
      rps(0) {
  ri = &IRInterfaceTIFF;
  pixAspect = 1.0f;
  cs = ICS_sRGB;
  Open(fname);
}

TIFFReader::~TIFFReader() {
  Close();
}

// Returns false in every case, so that a bool method can record the error and leave with one
// return statement.
bool TIFFReader::Fail(ImgReadErr code, const char *fmt, ...) {
  errCode = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(errMsg, sizeof errMsg, fmt, ap);
  va_end(ap);
  return false;
}

bool TIFFReader::ReadFailed() {
  // libtiff's text is passed as an argument to "%s", never as the format, since it may contain
  // percent signs of its own.
  return Fail(IREread, "%s", TiffMessageBuffer[0] ? TiffMessageBuffer : "TIFF read error");
}

bool TIFFReader::Open(const char *fname) {
  Close();
  if (!fname) return false;
  TiffSetHandlers();
  // "m": read, never map. A mapped file that shrinks while it is open (a
  // card pulled, a copy still being written) raises SIGBUS on the missing
  // pages, where a read only fails.
  tif = TIFFOpen(fname, "rm");
  if (!tif) return false;
  coded = false;
  snprintf(file, sizeof file, "%s", fname);
  return Init();
}

// Returns false without setting an error code when libtiff has no further directory to give. The
// tone-mapping state and scratch memory belong to the previous image and are dropped; Init
// replaces the record buffer.
bool TIFFReader::NextImage() {
  if (!tif) return false;
  TiffMessageBuffer[0] = '\0';
  if (!TIFFReadDirectory(tif)) return false;
  if (ts) tmDone(ts);
  ts = nullptr;
  FreeScratch();
  return Init();
}

// Can be called repeatedly, as each pointer is cleared once released. ibuf comes from _TIFFmalloc
// and so goes back through _TIFFfree, while tb goes through free.
void TIFFReader::Close() {
  tin.Close();
  if (tif) TIFFClose(tif);
  tif = nullptr;
  _TIFFfree(ibuf);
  ibuf = nullptr;
  if (ts) tmDone(ts);
  ts = nullptr;
  FreeScratch();
}

void TIFFReader::FreeScratch() {
  free(tb);
  tb = nullptr;
  tbsize = 0;
}

namespace {

const char *compressionWord(uint16_t comp) {
  switch (comp) {
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_JPEG:
      return "DCT";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflated";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_PACKBITS:
      return "RLE";
    case COMPRESSION_PIXARLOG:
      return "Zip-Log";
    case COMPRESSION_PIXARFILM:
      return "LZW-Log";
    case COMPRESSION_SGILOG:
      return "RLE-Log";
    case COMPRESSION_SGILOG24:
      return "24-bit-Log";
    default:
      return "compressed";
  }
}

// Each word starts with a blank because Init appends it directly to the compression word or bit
// count, as in "LZW RGB".
const char *photometricWord(uint16_t phot) {
  switch (phot) {
    case PHOTOMETRIC_RGB:
      return " RGB";
    case PHOTOMETRIC_MINISBLACK:
      return " grayscale";
    case PHOTOMETRIC_YCBCR:
      return " YCbCr";
    case PHOTOMETRIC_LOGL:
      return " luminance";
    case PHOTOMETRIC_LOGLUV:
      return " Luv";
    default:
      return "";
  }
}

}  // namespace

// Runs once for each directory, from Open and NextImage. A refusal leaves the file open with
// errCode and errMsg set, and that is how TRopen tells a rejected image from a file that could not
// be opened.
bool TIFFReader::Init() {
  errCode = IREnone;
  errMsg[0] = '\0';
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
      !w || !h)
    return Fail(IREformat, "missing TIFF image width/length");
  // Positions and sizes are kept as int32_t from here on, so larger dimensions cannot be
  // represented.
  if (w > INT32_MAX || h > INT32_MAX)
    return Fail(IREunsupported, "image too large (%u x %u)", w, h);
  xres = static_cast<int32_t>(w);
  yres = static_cast<int32_t>(h);
  float xr = 0, yr = 0;
  pixAspect = 1.0f;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) {
    // Resolutions of 200 across and 100 down give 0.5. A zero xr makes the quotient infinite or
    // NaN, and the tests below then keep the default of 1.
    const float a = yr / xr;
    if (xr > 0 && yr > 0 && std::isfinite(a) && a > 0) pixAspect = a;
  }
  cs = ICS_sRGB;
  encoding = nullptr;
  photometric = 0;
  planar = PLANARCONFIG_CONTIG;
  comp = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      break;
    case PHOTOMETRIC_MINISBLACK:
      cs = ICS_Y8;
      break;
    case PHOTOMETRIC_YCBCR:
      if (comp != COMPRESSION_JPEG || planar != PLANARCONFIG_CONTIG)
        return Fail(IREunsupported, "cannot convert YCbCr color space");
      // The JPEG codec now hands over RGB samples, so cs can stay sRGB as set above.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      break;
    case PHOTOMETRIC_LOGL:
      if (comp != COMPRESSION_SGILOG)
        return Fail(IREunsupported, "LogL format must be SGILOG compressed");
      cs = ICS_Y;
      // Must come before the sample format and bit depth are read below: with this setting the
      // codec reports 32-bit float samples, and the strip and tile sizes follow from that.
      TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
      logfmt = SGILOGDATAFMT_FLOAT;
      break;
    case PHOTOMETRIC_LOGLUV:
      if (comp != COMPRESSION_SGILOG && comp != COMPRESSION_SGILOG24)
        return Fail(IREunsupported, "LogLuv format must be SGILOG compressed");
      if (planar != PLANARCONFIG_CONTIG)
        return Fail(IREunsupported, "LogLuv format must be contiguous");
      cs = ICS_XYZ;
      TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
      logfmt = SGILOGDATAFMT_FLOAT;
      break;
    default:
      return Fail(IREunsupported, "unsupported photometric interpretation (%d)", photometric);
  }
  uint16_t sf = SAMPLEFORMAT_UINT, bits = 1, spp = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sf);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (sf == SAMPLEFORMAT_UINT) {
    if (bits == 16) {
      cs.dtype = IDTushort;
      cs.gamma = 1.0f;
    } else if (bits == 8) {
      cs.dtype = IDTubyte;
    } else {
      return Fail(IREunsupported, "unsupported bits/sample (%d)", bits);
    }
  } else if (sf == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32) return Fail(IREunsupported, "unsupported float size (%d bits)", bits);
    cs.dtype = IDTfloat;
    cs.gamma = 1.0f;
  } else {
    return Fail(IREunsupported, "unsupported data format (%d)", sf);
  }
  bits_samp = bits;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  const int ncomp = ImgPixelLen[cs.format];
  // Extra samples are accepted only in separate planes, where they can be left unread. RGB with a
  // fourth plane passes with samp_pixel 3, while the same four samples interleaved are refused.
  if (spp != ncomp && !(planar == PLANARCONFIG_SEPARATE && spp > ncomp))
    return Fail(IREunsupported, "inconsistent samples/pixel");
  samp_pixel = static_cast<uint16_t>(ncomp);
  // The count covers the whole pixel, extra planes included: three 16-bit samples read "48-bit
  // RGB".
  if (comp == COMPRESSION_NONE)
    snprintf(encdesc, sizeof encdesc, "%d-bit%s", spp * bits, photometricWord(photometric));
  else
    snprintf(encdesc, sizeof encdesc, "%s%s", compressionWord(comp), photometricWord(photometric));
  encoding = encdesc;
  float *prims = nullptr;
  // The six values are x and y pairs for red, green and blue, so i = 3 lands in chroma[1][1], the
  // green y. Row 3 is left for the white point.
  if (TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &prims) && prims)
    for (int i = 0; i < 6; i++) cs.chroma[i / 2][i % 2] = prims[i];
  float *white = nullptr;
  if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white) {
    cs.chroma[3][0] = white[0];
    cs.chroma[3][1] = white[1];
  }
  fillF = &TIFFReader::FillCopy;

  // Records: tiles or strips. Their decoded size must be what the image
  // size implies, so that no copy can reach past the record buffer.
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  uint64_t libsize;
  tiled = TIFFIsTiled(tif) != 0;
  if (tiled) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (!tw || !th) return Fail(IREformat, "missing TIFF tile width/length");
    if (tw > w) return Fail(IREunsupported, "tiles wider than image");
    if (th > h) return Fail(IREunsupported, "tiles taller than image");
    sxr = tw;
    syr = th;
    libsize = TIFFTileSize64(tif);
    readF = separate ? &TIFFReader::ReadTileSeparate : &TIFFReader::ReadTile;
  } else {
    rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (!rps) return Fail(IREformat, "invalid rows/strip (0)");
    // RowsPerStrip beyond the height (its default, 2^32 - 1, among them)
    // means one strip for the whole image.
    syr = rps < h ? rps : h;
    sxr = w;
    libsize = TIFFStripSize64(tif);
    readF = separate ? &TIFFReader::ReadStripSeparate : &TIFFReader::ReadStrip;
  }
  const uint64_t bytesamp = bits_samp / 8;
  const uint64_t pix = static_cast<uint64_t>(sxr) * syr;
  // A 640 x 16 strip of 8-bit RGB must be 640 * 16 * 3 = 30720 bytes when interleaved. With
  // separate planes libtiff reports one plane, 10240 bytes, and the buffer then holds 30720 +
  // 10240 = 40960.
  const uint64_t want = pix * bytesamp * (separate ? 1 : samp_pixel);
  if (libsize != want || want == 0)
    return Fail(IREformat, "strip or tile size (%llu bytes) does not match the image",
                static_cast<unsigned long long>(libsize));
  planebytes = separate ? want : 0;
  recbytes = pix * bytesamp * samp_pixel;
  // Rounded up to count a short last strip: 100 rows in strips of 16 make (100 + 15) / 16 = 7.
  strips_plane = static_cast<uint32_t>((static_cast<uint64_t>(h) + syr - 1) / syr);
  const uint64_t total = static_cast<uint64_t>(recbytes) + planebytes;
  // The buffer of the previous directory is released and cleared first, so a refused size or
  // failed allocation leaves ibuf null, which ReadRec tests.
  _TIFFfree(ibuf);
  ibuf = nullptr;
  if (total > TIFF_MAXRECBYTES || !(ibuf = static_cast<uint8_t *>(_TIFFmalloc(total))))
    return Fail(IREmemory, "cannot allocate new input buffer");
  memset(ibuf, 0, total);  // a short decode leaves zeros, never stale bytes
  fr = nr = _ImgRect{0, static_cast<int32_t>(sxr), 0, static_cast<int32_t>(syr)};
  return true;
}

// ---- records ----

void TIFFReader::SetPosition(int x, int y) {
  // Rounds down to the corner of the record that holds the point: with tiles 256 wide, x = 300
  // gives 256. The division is unsigned, so x and y must not be negative. Unlike AdvanceRecord,
  // this does not cut the far edges at the picture's, only at INT32_MAX.
  nr.xleft = static_cast<int32_t>(x / sxr * sxr);
  nr.xright = static_cast<int32_t>(
      nr.xleft + static_cast<int64_t>(sxr) > INT32_MAX ? INT32_MAX : nr.xleft + sxr);
  nr.ytop = static_cast<int32_t>(y / syr * syr);
  nr.ybottom = static_cast<int32_t>(
      nr.ytop + static_cast<int64_t>(syr) > INT32_MAX ? INT32_MAX : nr.ytop + syr);
}

namespace {
// Takes 64 bits so that a sum beyond the int32_t range is compared before it is narrowed.
int32_t cut(int64_t v, int32_t limit) {
  return static_cast<int32_t>(v < limit ? v : limit);
}
}  // namespace

// Past the last row this returns false without an error code, and WalkRect supplies the message.
// nr moves on only after a successful read, so a caller that needs the position of the decoded
// record must save it beforehand.
bool TIFFReader::ReadStrip() {
  if (!tif || nr.ytop >= yres) return false;
  // Set before the attempt, because even a failed decode may already have fixed the SGILog output
  // format on the handle.
  coded = true;
  const uint32_t strip = static_cast<uint32_t>(nr.ytop) / syr;
  if (TIFFReadEncodedStrip(tif, strip, ibuf, static_cast<tmsize_t>(recbytes)) < 0)
    return ReadFailed();
  AdvanceRecord();
  return true;
}

namespace {
// Spreads one plane's samples (bps bytes each) into every spp-th sample
// slot of out, starting at slot p.
void interleave(uint8_t *out, const uint8_t *plane, size_t n, int spp, int p, int bps) {
  // With three 2-byte samples, plane 1 starts at byte 2 and moves on by 6 bytes for each pixel.
  uint8_t *o = out + static_cast<size_t>(p) * bps;
  const size_t step = static_cast<size_t>(spp) * bps;
  for (size_t i = 0; i < n; i++, o += step, plane += bps) memcpy(o, plane, bps);
}
}  // namespace

bool TIFFReader::ReadStripSeparate() {
  if (!tif || nr.ytop >= yres) return false;
  coded = true;
  const uint32_t strip = static_cast<uint32_t>(nr.ytop) / syr;
  uint8_t *plane = ibuf + recbytes;
  const int bps = bits_samp / 8;
  for (int p = 0; p < samp_pixel; p++) {
    // Strips are numbered plane after plane: with 7 strips to a plane, strip 2 of plane 1 is 2 + 1
    // * 7 = 9. The sum is made in 64 bits so that it cannot wrap round to a valid strip number.
    const uint64_t s = strip + static_cast<uint64_t>(p) * strips_plane;
    if (s > UINT32_MAX || TIFFReadEncodedStrip(tif, static_cast<uint32_t>(s), plane,
                                               static_cast<tmsize_t>(planebytes)) < 0)
      return ReadFailed();
    interleave(ibuf, plane, static_cast<size_t>(sxr) * syr, samp_pixel, p, bps);
  }
  AdvanceRecord();
  return true;
}

// Strips move down one strip; tiles one tile right, wrapping to the next
// tile row. Edges are cut at the picture's.
void TIFFReader::AdvanceRecord() {
  // In a picture 600 wide with tiles of 256, left runs 0, 256, 512; the next value, 768, is past
  // the edge and wraps to 0 one tile row down. After the last record ytop equals yres, which the
  // read methods take as the end.
  int64_t left = static_cast<int64_t>(nr.xleft) + sxr, top = nr.ytop;
  if (!tiled || left >= xres) {
    left = 0;
    top += syr;
  }
  nr.xleft = cut(left, xres);
  nr.xright = cut(left + sxr, xres);
  nr.ytop = cut(top, yres);
  nr.ybottom = cut(top + syr, yres);
}

// Tiles are read through TIFFReadEncodedTile, which takes the size of the
// buffer, so that nothing can be written past the record.
bool TIFFReader::ReadTile() {
  if (!tif || nr.ytop >= yres) return false;
  coded = true;
  const uint32_t t =
      TIFFComputeTile(tif, static_cast<uint32_t>(nr.xleft), static_cast<uint32_t>(nr.ytop), 0, 0);
  if (TIFFReadEncodedTile(tif, t, ibuf, static_cast<tmsize_t>(recbytes)) < 0) return ReadFailed();
  AdvanceRecord();
  return true;
}

bool TIFFReader::ReadTileSeparate() {
  if (!tif || nr.ytop >= yres) return false;
  coded = true;
  uint8_t *plane = ibuf + recbytes;
  const int bps = bits_samp / 8;
  for (int p = 0; p < samp_pixel; p++) {
    // The last argument is the sample number, which selects the plane's own tile at the same
    // position.
    const uint32_t t = TIFFComputeTile(tif, static_cast<uint32_t>(nr.xleft),
                                       static_cast<uint32_t>(nr.ytop), 0, static_cast<uint16_t>(p));
    if (TIFFReadEncodedTile(tif, t, plane, static_cast<tmsize_t>(planebytes)) < 0)
      return ReadFailed();
    interleave(ibuf, plane, static_cast<size_t>(sxr) * syr, samp_pixel, p, bps);
  }
  AdvanceRecord();
  return true;
}

// ---- rectangles ----

bool TIFFReader::WalkRect(const _ImgRect &r, int s, const RunSink &emit) {
  const size_t pix = static_cast<size_t>(samp_pixel) * bits_samp / 8;
  // Only whole steps inside the rectangle are delivered.
  const int64_t xe = static_cast<int64_t>(r.xright / s) * s,
                ye = static_cast<int64_t>(r.ybottom / s) * s;
  SetPosition(r.xleft, r.ytop);
  while (nr.ytop < r.ybottom && nr.ytop < yres) {
    // The read below moves nr to the next record, so the position of the one now in ibuf is kept
    // here.
    const _ImgRect rec = nr;
    if (!(this->*readF)()) {
      if (errCode == IREnone) Fail(IREread, "unexpected end of TIFF data");
      return false;
    }
    const int64_t x0 = rec.xleft > r.xleft ? rec.xleft : r.xleft;
    // The full record width is used and then cut at the rectangle and the picture, so the padding
    // of edge tiles is never delivered.
    int64_t x1 = static_cast<int64_t>(rec.xleft) + sxr;
    if (x1 > xe) x1 = xe;
    if (x1 > xres) x1 = xres;
    const int64_t y0 = rec.ytop > r.ytop ? rec.ytop : r.ytop;
    int64_t y1 = static_cast<int64_t>(rec.ytop) + syr;
    if (y1 > ye) y1 = ye;
    if (y1 > yres) y1 = yres;
    // The first multiples of s at or after the record's (or rectangle's)
    // edges; with s = 1 simply those edges.
    const int64_t ys = (y0 + s - 1) / s * s, xs = (x0 + s - 1) / s * s;
    // With a large step a record may hold no multiple of s at all, and is then passed over.
    if (xs < x1) {
      // With xs = 100, x1 = 110 and s = 4, this gives 9 / 4 + 1 = 3 pixels, at 100, 104 and 108.
      const int64_t n = (x1 - 1 - xs) / s + 1;
      for (int64_t y = ys; y < y1; y += s)
        if (!emit(y / s - r.ytop / s, xs / s - r.xleft / s,
                  ibuf + ((y - rec.ytop) * sxr + (xs - rec.xleft)) * pix, n))
          return false;
    }
    // Only tiles narrower than the picture need this, since a strip spans the full width. nr
    // already names the next tile, so tiles beside the rectangle can be skipped without decoding
    // them.
    if (sxr < static_cast<uint32_t>(xres) && nr.ytop < r.ybottom) {
      // For columns 300 to 500 and tiles of 256, the tile at 256 is read, nr moves to 512, and the
      // walk goes straight to the next tile row.
      if (r.xright <= nr.xleft) {
        // The rest of this tile row lies right of the rectangle.
        const int64_t top = static_cast<int64_t>(rec.ytop) + syr;
        if (top >= r.ybottom || top >= yres) break;
        SetPosition(r.xleft, static_cast<int>(top));
      } else if (nr.xright <= r.xleft) {
        // nr has wrapped to the start of a tile row, left of the rectangle; this moves it along to
        // the first tile that meets it.
        SetPosition(r.xleft, nr.ytop);
      }
    }
  }
  return true;
}

bool TIFFReader::CopyRect(const _ImgRect &r, int s, uint8_t *out) {
  const size_t pix = static_cast<size_t>(samp_pixel) * bits_samp / 8;
  // Width of an output row in pixels. Rows are packed without padding, so out must hold W pixels
  // for each row taken.
  const int64_t W = r.xright / s - r.xleft / s;
  return WalkRect(r, s, [&](int64_t orow, int64_t ocol, const uint8_t *src, int64_t n) {
    uint8_t *o = out + (orow * W + ocol) * pix;
    if (s == 1) {
      memcpy(o, src, n * pix);
    } else {
      // The source advances by s pixels for each one written, and all of these lie in the same row
      // of ibuf.
      for (int64_t k = 0; k < n; k++, o += pix, src += s * pix) memcpy(o, src, pix);
    }
    return true;
  });
}

bool TIFFReader::FillCopy(_ImgReadBuf *rb) {
  return CopyRect(rb->r, rb->subsample, rb->buf);
}

// Works in two ways. With rb->buf set, the whole requested rectangle is filled into it; with a
// null buffer, the rectangle is trimmed to the record holding its top left corner and a buffer is
// allocated to fit. The caller must therefore look at rb->r, rb->cs and rb->buf again afterwards.
bool TIFFReader::ReadRec(_ImgReadBuf *rb) {
  if (!tif || !rb || rb->subsample <= 0 || !ibuf) return false;
  _ImgRect &r = rb->r;
  if (r.xleft < 0 || r.ytop < 0 || r.xleft >= r.xright || r.ytop >= r.ybottom || r.xright > xres ||
      r.ybottom > yres)
    return Fail(IREunknown, "bogus requested image rectangle");
  // When the requested colour space cannot be delivered, the native one is put in its place. The
  // caller's buffer was sized for other pixels, so the pointer is dropped (not freed) and a new
  // buffer is allocated below.
  if (!SetConversion(&rb->cs)) {
    rb->cs = cs;
    rb->buf = nullptr;
  }
  if (!tif) return false;  // lost while switching the SGILog data format
  const int s = rb->subsample;
  if (!rb->buf) {
    SetPosition(r.xleft, r.ytop);
    // Cuts the far edge to the picture and then down to a multiple of the step, but leaves at
    // least one step: with lo = 0, hi = 100, limit = 90 and s = 8 the edge becomes 88.
    auto edge = [s](int64_t lo, int64_t hi, int32_t limit) {
      if (hi > limit) hi = limit;
      hi = hi / s * s;
      if (hi < lo + s) hi = lo + s;
      return static_cast<int32_t>(hi > INT32_MAX ? INT32_MAX : hi);
    };
    r.xright = edge(r.xleft, nr.xright, xres);
    r.ybottom = edge(r.ytop, nr.ybottom, yres);
    const int64_t size = static_cast<int64_t>(ImgPixelSize(&rb->cs)) *
                         (r.xright / s - r.xleft / s) * (r.ybottom / s - r.ytop / s);
    if (size <= 0) return Fail(IREunknown, "internal buffer size error");
    if (!(rb->buf = static_cast<uint8_t *>(BufferMalloc(static_cast<size_t>(size)))))
      return Fail(IREmemory, "cannot allocate new read buffer");
  }
  return (this->*fillF)(rb);
}

bool TIFFReader::GetInfo(_ImgInfo *info) {
  if (!info) return false;
  // Cleared before the test for an open file, so the caller finds no stale flags or text even when
  // that test fails.
  info->flags = 0;
  info->params[0] = '\0';
  info->comments[0] = '\0';
  if (!tif) return false;
  double stonits = 0;
  if (TIFFGetField(tif, TIFFTAG_STONITS, &stonits) && stonits > 0 && std::isfinite(stonits)) {
    info->stonits = static_cast<float>(stonits);
    info->flags |= IIFstonits;
  }
  // Metadata come from a second reader on the same file, opened by name at the first request and
  // reused until Close.
  if (!tin.Ready()) tin.OpenFile(file);
  GetExifInfo(info, &tin);
  return true;
}

bool TIFFReader::GetThumbnail(_ImgStruct *thm) {
  if (!tif || !thm) return false;
  if (!tin.Ready()) tin.OpenFile(file);
  return GetExifThumbnail(thm, &tin);
}

void TIFFReader::ToneMapping(double dyn, double max, bool hv) {
  LdDyn = dyn;
  LdMax = max;
  humanVis = hv;
  // The state built with the old parameters is discarded, so none of them can carry over into
  // later reads.
  if (ts) tmDone(ts);
  ts = nullptr;
}

// ---- the interface ----

_ImgReader *TRopen(const char *fname) {
  if (!fname) return nullptr;
  TIFFReader *tr = new (std::nothrow) TIFFReader(fname);
  if (!tr) return nullptr;
  // Null is returned only when there is no open file and no error to tell. A reader whose
  // directory Init refused is handed back with errCode and errMsg set, and must still be released
  // with TRclose.
  if (!tr->IsOpen() && tr->errCode == IREnone) {
    delete tr;
    return nullptr;
  }
  return tr;
}

ImgReadErr TRgetInfo(_ImgReader *ir, _ImgInfo *info) {
  if (!ir) return IREunknown;
  TIFFReader *tr = static_cast<TIFFReader *>(ir);
  tr->errCode = IREnone;
  tr->GetInfo(info);
  return tr->errCode;
}

ImgReadErr TRgetThumbnail(_ImgReader *ir, _ImgStruct *thm) {
  if (!ir) return IREunknown;
  TIFFReader *tr = static_cast<TIFFReader *>(ir);
  tr->errCode = IREnone;
  // A plain false from GetThumbnail gets a code of its own here, while a more exact error already
  // recorded is kept.
  if (!tr->GetThumbnail(thm) && tr->errCode == IREnone) tr->Fail(IREunsupported, "no thumbnail");
  return tr->errCode;
}

void TRtoneMapping(_ImgReader *ir, double dyn, double max, int hv) {
  if (ir) static_cast<TIFFReader *>(ir)->ToneMapping(dyn, max, hv != 0);
}

ImgReadErr TRreadRec(_ImgReader *ir, _ImgReadBuf *rb) {
  if (!ir) return IREunknown;
  TIFFReader *tr = static_cast<TIFFReader *>(ir);
  // Cleared for each call, so an earlier failure is not reported again and WalkRect can tell
  // whether the read set a code.
  tr->errCode = IREnone;
  if (!tr->ReadRec(rb) && tr->errCode == IREnone)
    tr->Fail(IREunknown, "TIFF reader routine failure");
  return tr->errCode;
}

void TRclose(_ImgReader *ir) {
  // The cast makes the delete run the TIFFReader destructor, which closes the file; a null pointer
  // is ignored.
  delete static_cast<TIFFReader *>(ir);
}
