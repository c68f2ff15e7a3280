// The Radiance picture reader: opening, scanline positioning, reading
// rectangles as floating point or as tone-mapped 24-bit RGB.
#include <sys/types.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cache/cache.h"
#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/radiance.h"
#include "tone/tmcolr.h"

ImgReadErr RRgetInfo(_ImgReader *ir, _ImgInfo *info);  // radinfo.cpp

const _ImgReaderInterface IRInterfaceRad = {"Radiance.hdr.pic.rgbe.xyze",
                                            RRopen,
                                            nullptr,
                                            RRgetInfo,
                                            nullptr,
                                            RRtoneMapping,
                                            RRreadRec,
                                            RRclose};

static const char RGBE_FORMAT[] = "32-bit_rle_rgbe";
static const char XYZE_FORMAT[] = "32-bit_rle_xyze";

// Pictures of more pixels than this build their histogram from a sample.
static const int64_t HISTO_SAMPLE = 2097152;

// Tone-mapping flags for a human-vision mapping (with the bits 0x08, 0x10
// and 0x40 that tmInit clears) and for a plain one.
static const int TM_HUMANFLAGS = 347;
static const int TM_PLAINFLAGS = tmfQuiet;

static ImgReadErr setError(_RadianceReader *rr, ImgReadErr code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

static ImgReadErr setError(_RadianceReader *rr, ImgReadErr code, const char *fmt, ...) {
  rr->errCode = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(rr->errMsg, sizeof rr->errMsg, fmt, ap);
  va_end(ap);
  return code;
}

static void clearError(_RadianceReader *rr) {
  rr->errCode = IREnone;
  rr->errMsg[0] = '\0';
}

// Makes the reader's tone-mapping state the current one (tmTop) for the
// life of the object and takes it off the stack again at the end, so that a
// read leaves the caller's stack as it found it on every path.
// REQUIRES: ts is the reader's own state and not on the stack already.
class CurrentToneState {
 public:
  explicit CurrentToneState(tmStruct *ts) : ts_(ts) {
    if (ts_) tmPush(ts_);
  }
  ~CurrentToneState() {
    if (ts_) tmPull(ts_);
  }
  CurrentToneState(const CurrentToneState &) = delete;
  CurrentToneState &operator=(const CurrentToneState &) = delete;

 private:
  tmStruct *ts_;
};

// Whether two sets of primaries agree within 1e-4 in every coordinate.
static bool primsMatch(const float a[4][2], const float b[4][2]) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 2; j++)
      if (fabs(a[i][j] - b[i][j]) > 1e-4) return false;
  return true;
}

// Header lines at open. Exposure and pixel aspect values that are not
// positive, or that would make the result infinite, are ignored: they would
// turn every luminance or size computed from them into nonsense.
static int checkHeadline(char *line, void *p) {
  _RadianceReader *rr = static_cast<_RadianceReader *>(p);
  char fmt[HEADWORD_MAX];
  if (isheadid(line)) return 0;
  if (formatval(fmt, line)) {
    if (!strcmp(fmt, RGBE_FORMAT)) {
      rr->encoding = "RLE RGBE";
      return 0;
    }
    if (!strcmp(fmt, XYZE_FORMAT)) {
      rr->encoding = "RLE XYZE";
      rr->pr = rr->filepr = nullptr;
      rr->stonits /= 179.0;
      return 0;
    }
    setError(rr, IREformat, "unrecognized data format: %s", fmt);
    return -1;
  }
  if (!strncmp(line, "PIXASPECT=", 10)) {
    double v = atof(line + 10);
    float a = static_cast<float>(rr->pixAspect / v);
    if (v > 0 && std::isfinite(a) && a > 0) rr->pixAspect = a;
    return 0;
  }
  if (!strncmp(line, "PRIMARIES=", 10)) {
    float *m = &rr->myprims[0][0];
    if (sscanf(line + 10, "%f %f %f %f %f %f %f %f", m, m + 1, m + 2, m + 3, m + 4, m + 5, m + 6,
               m + 7) == 8)
      rr->pr = rr->filepr = primsMatch(rr->myprims, stdprims) ? stdprims : rr->myprims;
    return 0;
  }
  if (!strncmp(line, "EXPOSURE=", 9)) {
    double v = atof(line + 9);
    double s = rr->stonits / v;
    if (v > 0 && std::isfinite(s) && s > 0) rr->stonits = s;
    return 0;
  }
  return 0;
}

// nr for the scanline the reader is at.
static void setNextRecord(_RadianceReader *rr) {
  const int s = rr->sn, xres = rr->xres, yres = rr->yres;
  if (s < 0 || s >= numscans(rr->rs)) {
    rr->nr = _ImgRect{0, 0, 0, 0};
    return;
  }
  switch (rr->rs.or_ & 7) {
    case 0:
    case 2:
      rr->nr = _ImgRect{s, s + 1, 0, yres};
      break;
    case 1:
    case 3:
      rr->nr = _ImgRect{xres - s - 1, xres - s, 0, yres};
      break;
    case 4:
    case 5:
      rr->nr = _ImgRect{0, xres, yres - s - 1, yres - s};
      break;
    default:
      rr->nr = _ImgRect{0, xres, s, s + 1};
      break;
  }
}

// Appends the current file offset as the start of scanline spn.
static void recordOffset(_RadianceReader *rr) {
  if (rr->spn >= rr->spcap) {
    const int64_t most = static_cast<int64_t>(numscans(rr->rs)) + 1;
    int64_t cap = rr->spcap ? 2 * static_cast<int64_t>(rr->spcap) : 1024;
    if (cap > most) cap = most;
    if (cap <= rr->spn) return;
    int64_t *nsp = static_cast<int64_t *>(realloc(rr->sp, cap * sizeof(int64_t)));
    if (!nsp) return;  // positions stay correct, only later seeks get slower
    rr->sp = nsp;
    rr->spcap = static_cast<int32_t>(cap);
  }
  off_t pos = ftello(rr->fp);
  if (pos < 0) return;
  rr->sp[rr->spn++] = pos;
}

int RRsetScanline(_RadianceReader *rr, int n) {
  const int count = numscans(rr->rs);
  if (!rr->fp || n < 0 || n > count) return 0;
  if (rr->sn >= 0 && rr->sn <= count && rr->sn == rr->spn) recordOffset(rr);
  if (n != rr->sn) {
    if (n < rr->spn) {
      if (fseeko(rr->fp, rr->sp[n], SEEK_SET)) {
        rr->sn = -1;
        setError(rr, IREread, "seek error");
        return 0;
      }
      rr->sn = n;
    } else {
      if (rr->spn == 0) {
        rr->sn = -1;
        return 0;
      }
      const int k = rr->spn - 1;
      if (fseeko(rr->fp, rr->sp[k], SEEK_SET)) {
        rr->sn = -1;
        setError(rr, IREread, "seek error");
        return 0;
      }
      rr->sn = k;
      while (rr->sn < n)
        if (!RRnextScanline(rr)) {
          rr->sn = -1;
          return 0;
        }
    }
  }
  setNextRecord(rr);
  return 1;
}

int RRnextScanline(_RadianceReader *rr) {
  if (rr->sn < 0 || rr->sn >= numscans(rr->rs)) {
    setError(rr, IREread, "attempt to read past end of file");
    return 0;
  }
  if (freadcolrs(rr->sl, scanlen(rr->rs), rr->fp) < 0) {
    setError(rr, IREtruncated, "unexpected EOF (scanline %d)", rr->sn);
    rr->sn = -1;  // somewhere inside the scanline
    return 0;
  }
  rr->sn++;
  return RRsetScanline(rr, rr->sn);
}

void RRcloseFile(_RadianceReader *rr) {
  if (rr->fp) fclose(rr->fp);
  rr->fp = nullptr;
  free(rr->sl);
  free(rr->sp);
  free(rr->lbuf);
  free(rr->gbuf);
  free(rr->cbuf);
  rr->sl = nullptr;
  rr->sp = nullptr;
  rr->lbuf = nullptr;
  rr->gbuf = nullptr;
  rr->cbuf = nullptr;
  rr->spn = rr->spcap = 0;
  if (rr->ts) tmDone(rr->ts);
  rr->ts = nullptr;
}

void RRclose(_ImgReader *ir) {
  if (!ir) return;
  _RadianceReader *rr = static_cast<_RadianceReader *>(ir);
  RRcloseFile(rr);
  free(rr);
}

_ImgReader *RRopen(const char *fname) {
  if (!fname) return nullptr;
  _RadianceReader *rr = static_cast<_RadianceReader *>(calloc(1, sizeof(_RadianceReader)));
  if (!rr) return nullptr;
  rr->ri = &IRInterfaceRad;
  rr->fp = fopen(fname, "rb");
  if (!rr->fp) {
    free(rr);
    return nullptr;
  }
  snprintf(rr->file, sizeof rr->file, "%s", fname);
  rr->pr = rr->filepr = stdprims;
  rr->pixAspect = 1.0f;
  rr->stonits = 179.0;
  rr->LdDyn = 32.0;
  rr->LdMax = 100.0;
  rr->encoding = nullptr;
  rr->sn = -1;
  clearError(rr);

  int len, count;
  char resline[RESOLU_LINELEN];
  if (getheader(rr->fp, checkHeadline, rr) < 0) {
    if (rr->errCode == IREnone) setError(rr, IREtruncated, "unexpected EOF in header");
    goto fail;
  }
  if (!fgets(resline, sizeof resline, rr->fp) || !str2resolu(&rr->rs, resline)) {
    setError(rr, IREformat, "missing image resolution");
    goto fail;
  }
  len = scanlen(rr->rs);
  count = numscans(rr->rs);
  rr->sl = static_cast<COLR *>(malloc(static_cast<size_t>(len) * sizeof(COLR)));
  rr->spcap = count + 1 < 1024 ? count + 1 : 1024;
  rr->sp = static_cast<int64_t *>(malloc(rr->spcap * sizeof(int64_t)));
  if (!rr->sl || !rr->sp) {
    setError(rr, IREmemory, "cannot allocate scanline buffers");
    goto fail;
  }
  rr->spn = 0;
  rr->sn = 0;
  recordOffset(rr);  // sp[0]
  if (rr->filepr) {
    rr->cs.dtype = IDTfloat;
    rr->cs.format = IPFrgb;
    rr->cs.gamma = 1.0f;
    memcpy(rr->cs.chroma, rr->filepr, sizeof rr->cs.chroma);
  } else {
    rr->cs = ICS_XYZ;
  }
  rr->xres = rr->rs.xr;
  rr->yres = rr->rs.yr;
  if (rr->spn != 1 || !RRsetScanline(rr, 0)) {
    setError(rr, IREformat, "cannot initialize first scanline");
    goto fail;
  }
  rr->fr = rr->nr;
  return rr;
fail:
  RRcloseFile(rr);
  return rr;
}

void RRtoneMapping(_ImgReader *ir, double LdDyn, double LdMax, int humanVis) {
  if (!ir) return;
  _RadianceReader *rr = static_cast<_RadianceReader *>(ir);
  rr->LdDyn = LdDyn;
  rr->LdMax = LdMax;
  rr->humanVis = humanVis;
  if (rr->ts) tmDone(rr->ts);
  rr->ts = nullptr;
}

// Reads scanline y (positioning first when needed).
static bool readScanline(_RadianceReader *rr, int y) {
  if (rr->sn != y && !RRsetScanline(rr, y)) return false;
  return RRnextScanline(rr);
}

// Builds the brightness histogram of the whole picture, from a sparse sample
// of about HISTO_SAMPLE pixels for large pictures.
static bool buildHistogram(_RadianceReader *rr) {
  const int len = scanlen(rr->rs), count = numscans(rr->rs);
  const int64_t npix = static_cast<int64_t>(rr->xres) * rr->yres;
  if (npix > HISTO_SAMPLE) {
    const int step = static_cast<int>(sqrt(static_cast<double>(npix) / HISTO_SAMPLE) + 1);
    // At least one pixel per sampled scanline, so that a very thin picture
    // still gets a histogram.
    const int m = len / step > 0 ? len / step : 1;
    for (int y = 0; y < count; y += step) {
      if (!readScanline(rr, y)) return false;
      for (int x = 0; x < m; x++) memcpy(rr->gbuf[x], rr->sl[x * step], sizeof(COLR));
      if (tmCvColrs(rr->lbuf, nullptr, rr->gbuf, m) || tmAddHisto(rr->lbuf, m, 1)) return false;
    }
  } else {
    for (int y = 0; y < count; y++) {
      if (!readScanline(rr, y)) return false;
      if (tmCvColrs(rr->lbuf, nullptr, rr->sl, len) || tmAddHisto(rr->lbuf, len, 1)) return false;
    }
  }
  return true;
}

// Makes sure a tone mapping for display primaries and gamma of cs exists.
// On failure the read falls back to floating point; the state itself stays
// until the next change.
static bool toneMapOK(_RadianceReader *rr, const _ImgColorSpace *cs) {
  if (rr->ts && primsMatch(cs->chroma, rr->monprims)) return rr->lbuf != nullptr;
  memcpy(rr->monprims, cs->chroma, sizeof rr->monprims);
  if (rr->ts) tmDone(rr->ts);
  rr->ts = tmInit(rr->humanVis ? TM_HUMANFLAGS : TM_PLAINFLAGS, rr->monprims, cs->gamma);
  if (!rr->ts) return false;
  // tmInit made the new state current; it leaves the stack with this scope.
  CurrentToneState current(rr->ts);
  // Input already in the display primaries needs no color transform.
  rr->pr = rr->filepr && primsMatch(rr->filepr, rr->monprims) ? rr->monprims : rr->filepr;
  const size_t len = scanlen(rr->rs);
  if (tmSetSpace(rr->pr, rr->stonits) == tmErrNone) {
    if (!rr->lbuf) {
      rr->lbuf = static_cast<TMbright *>(malloc(len * sizeof(TMbright)));
      rr->gbuf = static_cast<COLR *>(malloc(len * sizeof(COLR)));
      rr->cbuf = static_cast<unsigned char *>(malloc(len * 3));
    }
    if (rr->lbuf && rr->gbuf && rr->cbuf && buildHistogram(rr) &&
        tmComputeMapping(cs->gamma, rr->LdDyn, rr->LdMax) == tmErrNone)
      return true;
  }
  free(rr->lbuf);
  free(rr->gbuf);
  free(rr->cbuf);
  rr->lbuf = nullptr;
  rr->gbuf = nullptr;
  rr->cbuf = nullptr;
  return false;
}

static bool sameColorSpace(const _ImgColorSpace &a, const _ImgColorSpace &b) {
  if (a.dtype != b.dtype || a.format != b.format || a.gamma != b.gamma) return false;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 2; j++)
      if (a.chroma[i][j] != b.chroma[i][j]) return false;
  return true;
}

// Aligns the rectangle's edges to multiples of s, keeping at least one step
// in each direction. Computed wide so that no edge can overflow.
static void fixSampling(_ImgRect *r, int s) {
  auto align = [s](int32_t &lo, int32_t &hi) {
    int64_t l = lo / s * static_cast<int64_t>(s), h = hi / s * static_cast<int64_t>(s);
    if (l >= h) h = l + s;
    lo = static_cast<int32_t>(l);
    hi = h > INT32_MAX ? INT32_MAX : static_cast<int32_t>(h);
  };
  align(r->xleft, r->xright);
  align(r->ytop, r->ybottom);
}

// The range [first, end) of scanlines that hold rectangle r.
static bool scanLimits(const _RadianceReader *rr, const _ImgRect &r, int *first, int *end) {
  if (r.xleft >= r.xright || r.ytop >= r.ybottom || r.xleft < 0 || r.ytop < 0 ||
      r.xright > rr->xres || r.ybottom > rr->yres)
    return false;
  switch (rr->rs.or_ & 7) {
    case 0:
    case 2:
      *first = r.xleft, *end = r.xright;
      break;
    case 1:
    case 3:
      *first = rr->xres - r.xright, *end = rr->xres - r.xleft;
      break;
    case 4:
    case 5:
      *first = rr->yres - r.ybottom, *end = rr->yres - r.ytop;
      break;
    default:
      *first = r.ytop, *end = r.ybottom;
      break;
  }
  return true;
}

// Reads scanline n and converts the pixels of it that fall into the
// request's rectangle into the request's buffer.
static bool scanConvert(_RadianceReader *rr, _ImgReadBuf *rb, int n) {
  if (!readScanline(rr, n)) {
    if (rr->errCode == IREnone) setError(rr, IREread, "seek error");
    return false;
  }
  const int s = rb->subsample;
  const _ImgRect &r = rb->r;
  const int W = (r.xright - r.xleft) / s, H = (r.ybottom - r.ytop) / s;
  const int o = rr->rs.or_ & 7;
  // Where the taken pixels start in the scanline, how many there are, and
  // where they go in the output (first index and step, in pixels).
  int pos0, cnt;
  int64_t dst0, dstep;
  if (o >= 4) {
    const int row = (o >= 6) ? n : rr->yres - n - 1;
    const int64_t orow = (row - r.ytop) / s;
    cnt = W;
    if (o == 4 || o == 6) {
      pos0 = r.xleft, dst0 = orow * W, dstep = 1;
    } else {
      pos0 = rr->xres - r.xright, dst0 = orow * W + W - 1, dstep = -1;
    }
  } else {
    const int col = (o == 0 || o == 2) ? n : rr->xres - n - 1;
    const int ocol = (col - r.xleft) / s;
    cnt = H;
    if (o >= 2) {
      pos0 = r.ytop, dst0 = ocol, dstep = W;
    } else {
      pos0 = rr->yres - r.ybottom, dst0 = static_cast<int64_t>(H - 1) * W + ocol, dstep = -W;
    }
  }
  const COLR *sl = rr->sl;
  if (rb->cs.dtype == IDTubyte && rb->cs.format == IPFrgb) {
    if (!rr->lbuf || !rr->ts) return setError(rr, IREunknown, "%s", ""), false;
    int err;
    unsigned char *out = rb->buf;
    if (s == 1 && dstep == 1) {
      unsigned char *o3 = out + 3 * dst0;
      err = tmCvColrs(rr->lbuf, o3, sl + pos0, cnt);
      if (!err) err = tmMapPixels(o3, rr->lbuf, o3, cnt);
    } else {
      for (int k = 0; k < cnt; k++) memcpy(rr->gbuf[k], sl[pos0 + k * s], sizeof(COLR));
      err = tmCvColrs(rr->lbuf, rr->cbuf, rr->gbuf, cnt);
      if (!err) err = tmMapPixels(rr->cbuf, rr->lbuf, rr->cbuf, cnt);
      if (!err)
        for (int k = 0; k < cnt; k++) memcpy(out + 3 * (dst0 + k * dstep), rr->cbuf + 3 * k, 3);
    }
    if (err) {
      setError(rr, IREunknown, "%s", tmErrorMessage[err]);
      return false;
    }
    return true;
  }
  if (rb->cs.dtype != IDTfloat || rb->cs.format != rr->cs.format) {
    setError(rr, IREunknown, "read buffer not in the picture's pixel format");
    return false;
  }
  unsigned char *out = rb->buf;
  for (int k = 0; k < cnt; k++) {
    COLOR c;
    colr_color(c, sl[pos0 + k * s]);
    memcpy(out + sizeof(COLOR) * (dst0 + k * dstep), c, sizeof(COLOR));
  }
  return true;
}

ImgReadErr RRreadRec(_ImgReader *ir, _ImgReadBuf *rb) {
  if (!ir) return IREunknown;
  _RadianceReader *rr = static_cast<_RadianceReader *>(ir);
  clearError(rr);
  if (!rr->fp || !rb || rb->subsample <= 0) return setError(rr, IREunknown, "%s", "");
  bool newbuf = rb->buf == nullptr;
  if (rb->cs.dtype == IDTubyte && rb->cs.format == IPFrgb) {
    if (!toneMapOK(rr, &rb->cs)) {
      // No tone mapping: deliver floating point instead. Whatever the
      // histogram pass ran into is not this read's error.
      clearError(rr);
      rb->cs = rr->cs;
      newbuf = true;
    }
  } else if (!sameColorSpace(rb->cs, rr->cs)) {
    rb->cs = rr->cs;
    newbuf = true;
  }
  const int s = rb->subsample;
  fixSampling(&rb->r, s);
  int first, end;
  if (!scanLimits(rr, rb->r, &first, &end))
    return setError(rr, IREunknown, "illegal read rectangle");
  if (rr->sn != first && !RRsetScanline(rr, first)) {
    if (rr->errCode == IREnone) setError(rr, IREread, "seek error");
    return rr->errCode;
  }
  if (newbuf) {
    rb->r = rr->nr;
    fixSampling(&rb->r, s);
    end = first + 1;
    const _ImgRect &r = rb->r;
    const int64_t size = static_cast<int64_t>(ImgPixelSize(&rb->cs)) *
                         (r.xright / s - r.xleft / s) * (r.ybottom / s - r.ytop / s);
    if (size <= 0) return setError(rr, IREunknown, "internal buffer size error");
    rb->buf = static_cast<uint8_t *>(BufferMalloc(size));
    if (!rb->buf) return setError(rr, IREmemory, "cannot allocate new read buffer");
  }
  // Tone-mapped reads map through the reader's state, current only while
  // the scanlines are converted.
  const bool mapped = rb->cs.dtype == IDTubyte && rb->cs.format == IPFrgb;
  CurrentToneState current(mapped ? rr->ts : nullptr);
  for (int k = first; k < end; k += s)
    if (!scanConvert(rr, rb, k)) break;
  return rr->errCode;
}
