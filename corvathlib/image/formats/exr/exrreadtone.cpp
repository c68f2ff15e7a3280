// The OpenEXR reader's tone-mapped reads: the histogram pass, which keeps
// the rows it samples encoded, and the fills, whose rows the pool encodes
// and maps (exrtonerows.h). Every OpenEXR call that can throw is inside a
// try block of exrreader.cpp; none is made here but through its strip
// reads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "image/formats/exr/exr.h"
#include "image/formats/exr/exrreader.h"
#include "image/formats/exr/exrside.h"
#include "image/formats/exr/exrtonerows.h"
#include "tone/tmfloat.h"
#include "tone/tmsample.h"

// Tone-mapping flags: human vision (tmfHumanContrast, tmfMesopic, tmfQuiet
// and the bits 0x08, 0x10, 0x40 that tmInit clears), or plain.
static const int TM_HUMANFLAGS = 347;
static const int TM_PLAINFLAGS = tmfQuiet;

// Pictures of more pixels than histoSample (2M) build their histogram from a
// sample of whole strips spread over the picture without a fixed period
// (tmSampleRecord); decoding is the cost, so sampling pixels within every
// strip would save nothing.
//
// The strips of the sample are kept encoded (5 bytes a pixel, 2 for gray)
// when they fit in this store: at most about twice histoSample pixels are
// sampled, so pictures of every size fit.
static const int64_t ENCODED_BYTES = 24 << 20;

void ExrReader::OpenRing() {
  CloseRing();
  ring[0] = ibuf;
  nring = 1;
  slot = 0;
  // More buffers only while they stay small: a picture whose one block is
  // larger decodes into ibuf alone, each strip once its rows are done.
  const size_t bytes = sizeof(Imf::Rgba) * size_t(xres) * size_t(bufrows);
  if (bytes > size_t(EXR_STRIP_BYTES)) return;
  for (; nring < 3; nring++) {
    ring[nring] = static_cast<Imf::Rgba *>(malloc(bytes));
    if (!ring[nring]) break;
  }
}

void ExrReader::CloseRing() {
  for (int i = 0; i < nring; i++)
    if (ring[i] != ibuf) free(ring[i]);
  for (Imf::Rgba *&r : ring) r = nullptr;
  nring = 0;
  slot = 0;
}

bool ExrReader::LoadRowFor(int y, ExrToneRows &rows, int top, int bottom) {
  if (y < stripy || y >= stripy + stripn) {
    rows.Flush();
    slot = (slot + 1) % nring;
    rows.WaitSlot(slot);
    ibuf = ring[slot];
    stripy = -1000;
    stripn = 0;
    if (top < bottom) {
      nr.ytop = top;
      nr.ybottom = bottom;
    } else {
      PlaceRun(y);
    }
  }
  return LoadRow(y);
}

// The index of the first encoded unit (they are kept in the order of their
// rows) whose rows reach row y or go past it; the number of units when none
// does.
size_t ExrReader::EncodedFrom(int y) const {
  size_t lo = 0, hi = encoded.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (encoded[mid].top + encoded[mid].rows <= y)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void ExrReader::PlaceRun(int y) {
  PlaceStrip(y);
  // The first encoded unit below y and the last one above it (y is in none).
  const size_t lo = EncodedFrom(y);
  if (lo < encoded.size() && encoded[lo].top < nr.ybottom) nr.ybottom = encoded[lo].top;
  if (lo > 0) {
    const int32_t end = encoded[lo - 1].top + encoded[lo - 1].rows;
    if (end > nr.ytop) nr.ytop = end;
  }
}

const ExrEncodedStrip *ExrReader::EncodedRow(int y) const {
  const size_t lo = EncodedFrom(y);
  if (lo < encoded.size() && encoded[lo].top <= y) return &encoded[lo];
  return nullptr;
}

// Brightnesses (and, unless chroma is null, chroma bytes) of the n pixels in
// the scratch floats, by the current tone-mapping state. Color goes through
// the table-driven float encoder, which gives the general encoder's bytes
// (within one step) at a fraction of its cost: no logarithm or powers per
// pixel.
int ExrReader::Encode(unsigned char *chroma, int n) {
  if (cs.format == IPFy) return tmCvGrays(tb.lbuf, tb.fbuf, n);
  return tmCvColorsFast(tb.lbuf, chroma, reinterpret_cast<const COLOR *>(tb.fbuf), n);
}

// Tone-mapped rows: each output row goes to the row mapper, which maps it
// straight into the request's buffer on the pool's threads, from the
// encoded strips of the histogram pass where it has them, else from the
// halves of the strip this thread decoded, while this thread decodes on
// (exrtonerows.h); the batches hold a few rows whatever the rectangle's
// height.
bool ExrReader::FillTone(_ImgReadBuf *rb, bool gray) {
  int w, h;
  ExrOutSize(rb, &w, &h);
  if (!ts || w <= 0) return false;
  const size_t px = gray ? 1 : 3;
  const int s = rb->subsample, x = rb->r.xleft;
  tmPush(ts);
  // The converter's tables are made here, on the reader's thread, before any
  // row reaches the pool.
  const TMfloatData *fd = gray ? nullptr : tmFloatData();
  int err = gray || fd ? tmErrNone : tmLastError;
  bool ok = false;
  if (err == tmErrNone) {
    OpenRing();
    {
      ExrToneRows rows(ts, fd, gray, chanset, w);
      if (!rows.Ok()) {
        err = tmErrNoMem;
      } else {
        ok = ForEachRow(rb, [&](int k, int y) {
          uint8_t *out = rb->buf + size_t(k) * size_t(w) * px;
          if (const ExrEncodedStrip *e = EncodedRow(y)) {
            const size_t at = size_t(y - e->top) * size_t(xres) + size_t(x);
            rows.MapEncoded(e->ls.get() + at, e->cs ? e->cs.get() + 3 * at : nullptr, s, out);
            return true;
          }
          if (!LoadRowFor(y, rows)) return false;
          rows.MapHalves(ibuf + size_t(y - stripy) * size_t(xres) + size_t(x), s, out, slot);
          return true;
        });
        err = rows.Finish();
        if (err != tmErrNone) ok = false;
      }
    }
    CloseRing();
  }
  tmPull(ts);
  if (err != tmErrNone) SetError(IREunknown, "%s", tmErrorMessage[err]);
  return ok;
}

bool ExrReader::FillRGB24(_ImgReadBuf *rb) {
  if (rb->cs.dtype != IDTubyte || rb->cs.format != IPFrgb || cs.format != IPFrgb) return false;
  return FillTone(rb, false);
}

bool ExrReader::FillY8(_ImgReadBuf *rb) {
  if (rb->cs.dtype != IDTubyte || rb->cs.format != IPFy || cs.format != IPFy) return false;
  return FillTone(rb, true);
}

// The histogram of the whole picture, in file order. Large pictures
// contribute one unit of rows in k (k chosen so that about histoSample pixels are
// taken), spread over the picture from the first strip in file order to the
// last. The strips taken are kept encoded for the reads that follow, when
// they fit in the store.
bool ExrReader::BuildHistogram() {
  encoded.clear();
  const int64_t npix = int64_t(xres) * yres;
  // Sampled in units, whatever the strips: a damaged block met on the way
  // makes later strips single blocks, which LoadRow handles row by row.
  const int L = unitlen;
  const int nstrips = (yres + L - 1) / L;
  int every = 1;
  if (histoSample > 0 && npix > histoSample) {
    const int64_t k = npix / histoSample;
    every = k < nstrips ? static_cast<int>(k) : nstrips;
  }
  int64_t rows = 0;
  for (int i = 0; i < nstrips; i++)
    if (tmSampleRecord(i, every)) {
      const int64_t top = int64_t(decreasing ? (yres - 1) / L - i : i) * L;
      rows += (top + L < yres ? top + L : yres) - top;
    }
  const int64_t perPixel = cs.format == IPFy ? 2 : 5;
  if (rows * xres * perPixel <= ENCODED_BYTES && BuildHistogramEncoded(L, nstrips, every))
    return true;
  // Without the store (or memory for it): the strips of the sample are
  // decoded again by the reads.
  encoded.clear();
  tmClearHisto();
  return BuildHistogramSerially(L, nstrips, every);
}

bool ExrReader::BuildHistogramSerially(int L, int nstrips, int every) {
  for (int i = 0; i < nstrips; i++) {
    if (!tmSampleRecord(i, every)) continue;
    // Strip i in file order.
    const int sidx = decreasing ? (yres - 1) / L - i : i;
    const int top = sidx * L, bottom = top + L < yres ? top + L : yres;
    for (int j = 0; j < bottom - top; j++) {
      const int y = decreasing ? bottom - 1 - j : top + j;
      if (!FloatSpan(tb.fbuf, 0, y, xres, 1)) return false;
      if (Encode(nullptr, xres) || tmAddHisto(tb.lbuf, xres, 1)) return false;
    }
  }
  return true;
}

// The sample's units decoded on this thread and encoded on the pool into
// the store (and, for a sampled picture, others decoded and encoded by a
// side reader on a thread of its own meanwhile), then added to the
// histogram in file order.
bool ExrReader::BuildHistogramEncoded(int L, int nstrips, int every) {
  const bool gray = cs.format == IPFy;
  const TMfloatData *fd = gray ? nullptr : tmFloatData();
  if (!gray && !fd) return false;
  // The units in file order, in runs decoded at once: a unit and the
  // sampled units next to it in its strip (all of a strip when every unit
  // is taken).
  struct Run {
    int lo, hi;
    size_t first, last;  // its units, encoded[first .. last)
  };
  std::vector<Run> runs;
  for (int i = 0; i < nstrips; i++) {
    if (!tmSampleRecord(i, every)) continue;
    const int sidx = decreasing ? (yres - 1) / L - i : i;
    const int top = sidx * L, bottom = top + L < yres ? top + L : yres;
    ExrEncodedStrip e;
    e.top = top;
    e.rows = bottom - top;
    const size_t n = size_t(e.rows) * size_t(xres);
    e.ls.reset(new (std::nothrow) TMbright[n]);
    if (!gray) e.cs.reset(new (std::nothrow) uint8_t[3 * n]);
    if (!e.ls || (!gray && !e.cs)) return false;
    int lo = top, hi = bottom;
    if (striplen >= L) {
      const int st = top / striplen * striplen;
      const int sb = st + striplen < yres ? st + striplen : yres;
      auto taken = [&](int u) {
        return tmSampleRecord(decreasing ? (yres - 1) / L - u : u, every);
      };
      while (lo - L >= st && taken((lo - L) / L)) lo -= L;
      while (hi < sb && taken(hi / L)) hi = hi + L < yres ? hi + L : yres;
    }
    if (!runs.empty() && runs.back().lo == lo && runs.back().hi == hi)
      runs.back().last++;
    else
      runs.push_back(Run{lo, hi, encoded.size(), encoded.size() + 1});
    encoded.push_back(std::move(e));
  }
  // Runs are taken in turn by this thread and the side reader's; a run the
  // side reader took but could not do is done here afterwards.
  std::atomic<size_t> next{0};
  std::vector<char> sideTook(runs.size(), 0), sideDid(runs.size(), 0);
  std::unique_ptr<ExrSideReader> side;
  if (every > 1 && runs.size() > 1 && ExrThreads() > 0)
    side = ExrSideReader::Open(file, xres, dwx, dwy, bufrows);
  std::thread sideThread;
  if (side) {
    try {
      sideThread = std::thread([&] {
        std::unique_ptr<float[]> scratch(new (std::nothrow) float[3 * size_t(xres)]);
        for (size_t k; scratch && (k = next++) < runs.size();) {
          sideTook[k] = 1;
          const Run &r = runs[k];
          if (!side->Read(r.lo, r.hi)) return;
          for (size_t u = r.first; u < r.last; u++) {
            const ExrEncodedStrip &e = encoded[u];
            for (int y = e.top; y < e.top + e.rows; y++) {
              const size_t at = size_t(y - e.top) * size_t(xres);
              if (ExrEncodeHalves(ts, fd, gray, chanset, side->Row(y), 1, xres, e.ls.get() + at,
                                  e.cs ? e.cs.get() + 3 * at : nullptr, scratch.get()) != tmErrNone)
                return;
            }
          }
          sideDid[k] = 1;
        }
      });
    } catch (...) {
      side.reset();
    }
  }
  bool ok = true;
  OpenRing();
  {
    ExrToneRows rows(ts, fd, gray, chanset, xres);
    ok = rows.Ok();
    auto doRun = [&](const Run &r) {
      for (size_t u = r.first; u < r.last && ok; u++) {
        const ExrEncodedStrip &e = encoded[u];
        for (int j = 0; j < e.rows && ok; j++) {
          const int y = decreasing ? e.top + e.rows - 1 - j : e.top + j;
          const size_t at = size_t(y - e.top) * size_t(xres);
          ok = LoadRowFor(y, rows, r.lo, r.hi);
          if (ok)
            rows.EncodeHalves(ibuf + size_t(y - stripy) * size_t(xres), e.ls.get() + at,
                              e.cs ? e.cs.get() + 3 * at : nullptr, slot);
        }
      }
    };
    for (size_t k; ok && (k = next++) < runs.size();) doRun(runs[k]);
    if (sideThread.joinable()) sideThread.join();
    if (side) nstripreads += side->reads;
    for (size_t k = 0; k < runs.size() && ok; k++)
      if (sideTook[k] && !sideDid[k]) doRun(runs[k]);
    if (rows.Finish() != tmErrNone) ok = false;
  }
  CloseRing();
  if (!ok) return false;
  if (decreasing) std::reverse(encoded.begin(), encoded.end());
  // File order: bottom up when the file is.
  const size_t n = encoded.size();
  for (size_t k = 0; k < n; k++) {
    const ExrEncodedStrip &e = encoded[decreasing ? n - 1 - k : k];
    for (int j = 0; j < e.rows; j++) {
      const int r = decreasing ? e.rows - 1 - j : j;
      if (tmAddHisto(e.ls.get() + size_t(r) * size_t(xres), xres, 1)) return false;
    }
  }
  return true;
}

bool ExrReader::SetConversion(const _ImgColorSpace *rcs) {
  if (PmatchColorSpace(rcs, &cs, PICMall)) {
    fillF = FloatFill();
    return true;
  }
  // Every failure leaves the float fill of the file's channel set in force.
  fillF = FloatFill();
  if (rcs->dtype != IDTubyte) return false;
  const bool gray = cs.format == IPFy;
  if (!((rcs->format == IPFrgb && cs.format == IPFrgb) || (rcs->format == IPFy && gray)))
    return false;
  if (ts) {
    bool same = true;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 2; j++)
        if (!(rcs->chroma[i][j] < monprims[i][j] + 1e-5f &&
              monprims[i][j] < rcs->chroma[i][j] + 1e-5f))
          same = false;
    if (same) {
      if (!tb.lbuf) return false;
      fillF = gray ? &ExrReader::FillY8 : &ExrReader::FillRGB24;
      return true;
    }
  }
  memcpy(monprims, rcs->chroma, sizeof monprims);
  int flags = humanVis ? TM_HUMANFLAGS : TM_PLAINFLAGS;
  if (gray) flags |= tmfGray;
  if (ts) tmDone(ts);
  encoded.clear();
  ts = tmInit(flags, monprims, rcs->gamma);
  if (ts) {
    // Sample values are taken as cd/m2 / 100 whatever the file says.
    if (tmSetSpace(cs.chroma, 100.0) == tmErrNone) {
      nr = fr;
      if (tb.IncreaseSize(xres, gray) && BuildHistogram() &&
          tmComputeMapping(rcs->gamma, LdDyn, LdMax) == tmErrNone) {
        fillF = gray ? &ExrReader::FillY8 : &ExrReader::FillRGB24;
        tmPull(ts);
        return true;
      }
    }
    tmPull(ts);
  }
  encoded.clear();
  tb.Free();
  return false;
}

void ExrReader::ToneMapping(double dyn, double max, int hv) {
  LdDyn = dyn;
  LdMax = max;
  humanVis = hv != 0;
  if (ts) tmDone(ts);
  ts = nullptr;
  encoded.clear();
}
