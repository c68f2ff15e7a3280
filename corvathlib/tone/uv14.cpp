/*
 * Converts between (u', v') and a cell index using a table of rows rebuilt from libtiff's decoder.
 * Both uv14encode and uv14decode go through uv14Ready, whose first call runs build. There
 * decodeAll supplies XYZ for every index, and build turns it into centers and rows. The outcome,
 * good or bad, stays in the single global layout, which later calls only read.
 */
#include "tone/uv14.h"

#include <tiffio.h>

#include <cstring>
#include <vector>

#include "image/formats/tiff/tiffmsg.h"

namespace {

struct Row {
  double ustart;  // left edge of the row's first cell
  int nus;        // cells in the row
  int ncum;       // index of the row's first cell
};

// After a successful build, u and v have UV14_N entries, but only the first ncells belong to
// cells.
struct Layout {
  bool tried = false, ok = false;
  double step = 0, vstart = 0;
  int ncells = 0;
  std::vector<Row> rows;
  std::vector<float> u, v;  // centers of the cells
};
Layout layout;

// A TIFF file in memory, for libtiff's client procedures.
struct MemFile {
  std::vector<unsigned char> data;
  toff_t pos = 0;
};

tmsize_t memRead(thandle_t h, void *buf, tmsize_t n) {
  MemFile *m = static_cast<MemFile *>(h);
  if (n < 0 || m->pos >= m->data.size()) return 0;
  size_t k = m->data.size() - m->pos;
  if (static_cast<size_t>(n) < k) k = static_cast<size_t>(n);
  memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t memWrite(thandle_t h, void *buf, tmsize_t n) {
  MemFile *m = static_cast<MemFile *>(h);
  if (n < 0) return -1;
  // Writing after a seek past the end grows the block, and resize fills the gap with zeros.
  if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
  memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += n;
  return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  MemFile *m = static_cast<MemFile *>(h);
  if (whence == SEEK_CUR)
    off += m->pos;
  else if (whence == SEEK_END)
    off += m->data.size();
  m->pos = off;
  return off;
}
// Leaves the bytes alone: decodeAll owns the MemFile and reopens it for reading after the writer
// is closed.
int memClose(thandle_t) {
  return 0;
}
toff_t memSize(thandle_t h) {
  return static_cast<MemFile *>(h)->data.size();
}
// Returning 0 reports that mapping is unavailable, so libtiff uses the read and seek procedures.
int memMap(thandle_t, void **, toff_t *) {
  return 0;
}
void memUnmap(thandle_t, void *, toff_t) {}

TIFF *memOpen(MemFile *m, const char *mode) {
  m->pos = 0;
  return TIFFClientOpen("uv14", mode, m, memRead, memWrite, memSeek, memClose, memSize, memMap,
                        memUnmap);
}

// Decoded centers of every index through libtiff's SGILog24 codec.
bool decodeAll(std::vector<float> *xyz) {
  MemFile m;
  TiffSetHandlers();
  TIFF *t = memOpen(&m, "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(UV14_N));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG24);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_RAW);
  std::vector<uint32_t> words(UV14_N);
  // The index fills the low 14 bits, so k = 5 gives 12582912 + 5. The luminance above it cancels
  // out in build's quotients.
  for (int k = 0; k < UV14_N; k++) words[k] = (768u << 14) | static_cast<uint32_t>(k);  // Y = 1
  const bool wrote = TIFFWriteScanline(t, words.data(), 0, 0) > 0;
  // Closing flushes the pending strip and the directory into m, so it must precede the second
  // open.
  TIFFClose(t);
  if (!wrote) return false;
  t = memOpen(&m, "r");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  xyz->assign(3 * UV14_N, 0.0f);
  // xyz has room for three 4-byte floats per pixel; the size check keeps a differently sized
  // scanline from being read into it.
  const bool read = TIFFScanlineSize64(t) == uint64_t{12} * UV14_N &&
                    TIFFReadScanline(t, xyz->data(), 0, 0) > 0;
  TIFFClose(t);
  return read;
}

bool build() {
  std::vector<float> xyz;
  if (!decodeAll(&xyz)) return false;
  layout.u.resize(UV14_N);
  layout.v.resize(UV14_N);
  for (int k = 0; k < UV14_N; k++) {
    const double X = xyz[3 * k], Y = xyz[3 * k + 1], Z = xyz[3 * k + 2];
    const double d = X + 15.0 * Y + 3.0 * Z;
    // The negated test also rejects NaN.
    if (!(d > 0)) return false;
    layout.u[k] = static_cast<float>(4.0 * X / d);
    layout.v[k] = static_cast<float>(9.0 * Y / d);
  }
  const double step = layout.u[1] - layout.u[0];
  if (!(step > 1e-4) || !(step < 0.1)) return false;
  layout.step = step;
  layout.vstart = layout.v[0] - step / 2;
  // Rows follow each other one step of v' apart; the first index whose v'
  // does not continue the rows (libtiff decodes non-cells as the neutral
  // point) ends the cells.
  layout.rows.clear();
  layout.rows.push_back({layout.u[0] - step / 2, 1, 0});
  int k = 1;
  for (; k < UV14_N; k++) {
    const double dv = layout.v[k] - layout.v[k - 1];
    Row &cur = layout.rows.back();
    // With a step of 0.004, v' within 0.001 of the previous center and u' more than 0.002 further
    // right extends the row; v' higher by 0.002 to 0.006 starts a new one.
    if (dv > -step / 4 && dv < step / 4 && layout.u[k] - layout.u[k - 1] > step / 2) {
      cur.nus++;
    } else if (dv > step / 2 && dv < 1.5 * step) {
      layout.rows.push_back({layout.u[k] - step / 2, 1, k});
    } else {
      break;
    }
  }
  layout.ncells = k;
  return layout.rows.size() > 1;
}

}  // namespace

bool uv14Ready() {
  if (!layout.tried) {
    // Set before building, so a failure is remembered and not retried.
    layout.tried = true;
    layout.ok = build();
  }
  return layout.ok;
}

int uv14decode(double *up, double *vp, int k) {
  if (!uv14Ready() || k < 0 || k >= layout.ncells) return -1;
  *up = layout.u[k];
  *vp = layout.v[k];
  return 0;
}

int uv14encode(double u, double v) {
  // NaN fails this comparison, and the one on u below, and so returns -1.
  if (!uv14Ready() || !(v >= layout.vstart)) return -1;
  const double fv = (v - layout.vstart) / layout.step;
  // Checked before the cast, which must yield a valid row number.
  if (fv >= static_cast<double>(layout.rows.size())) return -1;
  const Row &row = layout.rows[static_cast<size_t>(fv)];
  if (!(u >= row.ustart)) return -1;
  const double fu = (u - row.ustart) / layout.step;
  if (fu >= row.nus) return -1;
  // With ustart 0.2, step 0.004 and ncum 100, u = 0.2101 gives fu of about 2.5 and index 102.
  return row.ncum + static_cast<int>(fu);
}
