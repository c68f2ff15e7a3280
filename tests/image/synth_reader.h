// A synthetic picture format for testing the reader contract's users: it
// serves generated pixels, records every request, and fails on demand.
//
// Pixel (x, y), channel k of the picture has the byte value Pix(x, y, k);
// float and 16-bit deliveries scale it. Reduced reads take single pixels
// (point sampling): output (i, j) is picture (xleft + i*s, ytop + j*s).
#ifndef OSTRAVUE_TESTS_IMAGE_SYNTH_READER_H
#define OSTRAVUE_TESTS_IMAGE_SYNTH_READER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/imgreader.h"

namespace synth {

inline uint8_t Pix(int x, int y, int k) {
  return static_cast<uint8_t>(x * 7 + y * 13 + k * 50 + (x * y) % 11);
}

struct Request {
  _ImgColorSpace cs;  // as asked
  _ImgRect r;         // as asked
  int32_t subsample;
  bool withBuf;
};

// How the next opened reader behaves.
struct Config {
  int xres = 64, yres = 48;
  float pixAspect = 1.0f;
  _ImgColorSpace cs = ICS_sRGB;  // native
  bool converts8 = false;        // also delivers any 8-bit RGB (and Y8 for gray)
  bool wholeOwnBuffer = false;   // without a buffer, fills the whole rectangle
  bool ignoresBuffer = false;    // always allocates its own buffer (whole rectangle)
  ImgReadErr openErr = IREnone;  // Open fails after creating the reader
  ImgReadErr readErr = IREnone;  // every ReadRec fails
  bool failAfterAlloc = false;   // ReadRec allocates its own buffer, then fails
  bool requireFile = true;       // Open needs the named file to exist
};

struct Reader : _ImgReader {
  Config cfg;
  std::vector<Request> *log;
};

inline Config g_next;
inline std::vector<Request> g_requests;
inline int g_opens = 0, g_closes = 0;

inline ImgReadErr Fail(_ImgReader *ir, ImgReadErr code, const char *msg) {
  ir->errCode = code;
  snprintf(ir->errMsg, sizeof ir->errMsg, "%s", msg);
  return code;
}

inline _ImgReader *Open(const char *fname) {
  if (g_next.requireFile) {
    FILE *fp = fopen(fname, "rb");
    if (!fp) return nullptr;
    fclose(fp);
  }
  Reader *rd = new Reader();
  rd->cfg = g_next;
  rd->log = &g_requests;
  g_opens++;
  snprintf(rd->file, sizeof rd->file, "%s", fname);
  rd->xres = g_next.xres;
  rd->yres = g_next.yres;
  rd->pixAspect = g_next.pixAspect;
  rd->cs = g_next.cs;
  rd->encoding = "synthetic";
  rd->fr = rd->nr = {0, rd->xres, 0, 1};
  rd->errCode = IREnone;
  if (g_next.openErr != IREnone) Fail(rd, g_next.openErr, "synthetic open failure");
  return rd;
}

inline void Close(_ImgReader *ir) {
  g_closes++;
  delete static_cast<Reader *>(ir);
}

inline ImgReadErr GetInfo(_ImgReader *ir, _ImgInfo *info) {
  if (!info) return Fail(ir, IREunknown, "no info record");
  std::memset(info, 0, sizeof *info);
  return ir->errCode = IREnone;
}

// Writes the pixel for picture (x, y) in cs at p.
inline void Put(uint8_t *p, const _ImgColorSpace &cs, int x, int y) {
  const int n = ImgPixelLen[cs.format];
  for (int k = 0; k < n; k++) {
    const uint8_t v = Pix(x, y, k);
    if (cs.dtype == IDTubyte) {
      p[k] = v;
    } else if (cs.dtype == IDTushort) {
      const uint16_t u = static_cast<uint16_t>(v * 257);
      std::memcpy(p + 2 * k, &u, 2);
    } else {
      const float f = v / 255.0f;
      std::memcpy(p + 4 * k, &f, 4);
    }
  }
}

inline bool Delivers(const Config &cfg, const _ImgColorSpace &want) {
  if (PmatchColorSpace(&want, &cfg.cs, PICMall)) return true;
  if (!cfg.converts8) return false;
  if (cfg.cs.format == IPFy) return PmatchColorSpace(&want, &ICS_Y8, PICMptype);
  return PmatchColorSpace(&want, &ICS_sRGB, PICMptype);
}

inline ImgReadErr ReadRec(_ImgReader *ir, _ImgReadBuf *rb) {
  Reader *rd = static_cast<Reader *>(ir);
  if (!rb) return Fail(ir, IREunknown, "no request");
  rd->log->push_back({rb->cs, rb->r, rb->subsample, rb->buf != nullptr});
  const _ImgRect r = rb->r;
  const int s = rb->subsample;
  if (s < 1 || r.xleft >= r.xright || r.ytop >= r.ybottom || r.xleft < 0 || r.ytop < 0 ||
      r.xright > ir->xres || r.ybottom > ir->yres)
    return Fail(ir, IREunknown, "illegal read rectangle");
  if (rd->cfg.readErr != IREnone) return Fail(ir, rd->cfg.readErr, "synthetic read failure");
  uint8_t *buf = rb->buf;
  if (!Delivers(rd->cfg, rb->cs)) {
    rb->cs = rd->cfg.cs;  // its native space (normally also ir->cs)
    buf = nullptr;
  }
  if (rd->cfg.ignoresBuffer) buf = nullptr;
  _ImgRect out = r;
  if (!buf) {
    if (!rd->cfg.wholeOwnBuffer && !rd->cfg.ignoresBuffer)
      out.ybottom = out.ytop + s;  // one record
    const size_t n = static_cast<size_t>(out.xright / s - out.xleft / s) *
                     (out.ybottom / s - out.ytop / s) * ImgPixelSize(&rb->cs);
    buf = static_cast<uint8_t *>(malloc(n));
    if (!buf) return Fail(ir, IREmemory, "no memory");
    if (rd->cfg.failAfterAlloc) {
      rb->buf = buf;  // left for the caller to free
      return Fail(ir, IREtruncated, "synthetic failure after allocating");
    }
  }
  const int ps = ImgPixelSize(&rb->cs);
  const int w = out.xright / s - out.xleft / s, h = out.ybottom / s - out.ytop / s;
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++)
      Put(buf + (static_cast<size_t>(j) * w + i) * ps, rb->cs, out.xleft + i * s, out.ytop + j * s);
  rb->r = out;
  rb->buf = buf;
  return ir->errCode = IREnone;
}

inline void Reset(const Config &cfg = Config()) {
  g_next = cfg;
  g_requests.clear();
  g_opens = g_closes = 0;
}

// The synthetic format and a variant that answers to the JPEG format name
// (its decoder scales, so rendering asks it for power-of-two reductions).
inline const _ImgReaderInterface kInterface = {"Synth.syn.sy", Open,    nullptr, GetInfo,
                                               nullptr,        nullptr, ReadRec, Close};
inline const _ImgReaderInterface kJpegLike = {"JPEG.sjpg", Open,    nullptr, GetInfo,
                                              nullptr,     nullptr, ReadRec, Close};

}  // namespace synth

#endif
