/*
 * Converts between the text of a resolution line and a RESOLU holding orientation bits, width and
 * height; parsing leaves the result untouched unless both counts pass.
 */
#include "image/formats/radiance/resolu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Reads a count the way atoi would (leading blanks, optional sign, digits)
// but without overflow; returns 0 for anything not in 1..RESOLU_MAXCOUNT.
static int parseCount(const char *s) {
  // strtol reports overflow through errno and does not reset it, so a stale value would make a
  // valid count look bad.
  errno = 0;
  char *end;
  long v = strtol(s, &end, 10);
  if (end == s || errno || v <= 0 || v > RESOLU_MAXCOUNT) return 0;
  return static_cast<int>(v);
}

int str2resolu(RESOLU *rs, const char *buf) {
  if (!rs || !buf) return 0;
  const char *xndx = strrchr(buf, 'X');
  const char *yndx = strrchr(buf, 'Y');
  if (!xndx || !yndx) return 0;
  int o = 0;
  // The axis named later runs along the scanline. "-Y 480 +X 640" has X after Y, giving YMAJOR,
  // and the minus adds YDECR: 4 + 2 = 6.
  if (xndx > yndx) o |= YMAJOR;
  if (xndx > buf && xndx[-1] == '-') o |= XDECR;
  if (yndx > buf && yndx[-1] == '-') o |= YDECR;
  int xr = parseCount(xndx + 1), yr = parseCount(yndx + 1);
  if (xr <= 0 || yr <= 0) return 0;
  rs->or_ = o;
  rs->xr = xr;
  rs->yr = yr;
  return 1;
}

char *resolu2str(char *buf, const RESOLU *rs) {
  const char xs = (rs->or_ & XDECR) ? '-' : '+';
  const char ys = (rs->or_ & YDECR) ? '-' : '+';
  if (rs->or_ & YMAJOR)
    snprintf(buf, RESOLU_LINELEN, "%cY %d %cX %d\n", ys, rs->yr, xs, rs->xr);
  else
    snprintf(buf, RESOLU_LINELEN, "%cX %d %cY %d\n", xs, rs->xr, ys, rs->yr);
  return buf;
}

int fgetresolu(int *sxp, int *syp, FILE *fp) {
  RESOLU rs;
  char line[RESOLU_LINELEN];
  if (!fgets(line, sizeof line, fp)) return -1;
  if (!str2resolu(&rs, line)) return -1;
  *sxp = scanlen(rs);
  *syp = numscans(rs);
  return rs.or_;
}
