/*
 * Converts between (u', v') and cell index: decoding finds the row by binary search over ncum,
 * encoding gets row and column by division.
 */
#include "tone/uv14.h"

int uv14decode(double *up, double *vp, int k) {
  if (k < 0 || k >= UV14_NCELLS) return -1;
  // The last row whose first cell is at or before k.
  int lo = 0, hi = UV14_NROWS - 1;
  while (lo < hi) {
    // Rounding up keeps the loop moving: with lo 3 and hi 4, rounding down would set lo to 3 again
    // without end.
    const int mid = (lo + hi + 1) / 2;
    if (UV14_ROWS[mid].ncum <= k)
      lo = mid;
    else
      hi = mid - 1;
  }
  const UV14Row &row = UV14_ROWS[lo];
  *up = row.ustart + (k - row.ncum + 0.5) * UV14_STEP;
  *vp = UV14_VSTART + (lo + 0.5) * UV14_STEP;
  return 0;
}

int uv14encode(double u, double v) {
  // Written negated so that NaN is turned away too.
  if (!(v >= UV14_VSTART)) return -1;
  const double fv = (v - UV14_VSTART) / UV14_STEP;
  if (fv >= static_cast<double>(UV14_NROWS)) return -1;
  const UV14Row &row = UV14_ROWS[static_cast<int>(fv)];
  if (!(u >= row.ustart)) return -1;
  const double fu = (u - row.ustart) / UV14_STEP;
  if (fu >= row.nus) return -1;
  return row.ncum + static_cast<int>(fu);
}
