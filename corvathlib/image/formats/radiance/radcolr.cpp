#include "image/formats/radiance/radcolr.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Shortest sequence of equal values worth a run code.
constexpr int MINRUN = 4;
// Longest run one code can carry (codes 129..255).
constexpr int MAXRUN = 127;
// Longest literal block (codes 1..128).
constexpr int MAXLIT = 128;

// Encodes one component (stride 4 through the scanline) into out; returns
// the position after the last byte written.
static unsigned char *encodeComponent(unsigned char *out, const unsigned char *v, int len) {
  int j = 0;
  while (j < len) {
    // Find the next run of at least MINRUN equal values.
    int beg, cnt = 1;
    for (beg = j; beg < len; beg += cnt) {
      const unsigned char first = v[4 * beg];
      for (cnt = 1; cnt < MAXRUN && beg + cnt < len && v[4 * (beg + cnt)] == first; cnt++) {
      }
      if (cnt >= MINRUN) break;
    }
    // A stretch of 2 or 3 equal values before the run is a short run.
    if (beg - j > 1 && beg - j < MINRUN) {
      int c2 = j + 1;
      while (c2 < beg && v[4 * c2] == v[4 * j]) c2++;
      if (c2 == beg) {
        *out++ = static_cast<unsigned char>(128 + beg - j);
        *out++ = v[4 * j];
        j = beg;
      }
    }
    // Whatever remains before the run goes out as literal blocks.
    while (j < beg) {
      int n = beg - j;
      if (n > MAXLIT) n = MAXLIT;
      *out++ = static_cast<unsigned char>(n);
      for (int k = 0; k < n; k++) *out++ = v[4 * (j + k)];
      j += n;
    }
    if (cnt >= MINRUN) {
      *out++ = static_cast<unsigned char>(128 + cnt);
      *out++ = v[4 * beg];
      j += cnt;
    }
  }
  return out;
}

int fwritecolrs(const COLR *scanline, int len, FILE *fp) {
  if (len <= 0) return 0;
  if (len < MINELEN || len > MAXELEN) {
    if (fwrite(scanline, 4, len, fp) != static_cast<size_t>(len)) return -1;
    return ferror(fp) ? -1 : 0;
  }
  // Worst case: every value a literal, one count byte per MAXLIT values.
  // The scanline is encoded whole so that it goes out in one write.
  const size_t need = 4 + 4 * (static_cast<size_t>(len) + len / MAXLIT + 2);
  struct FreeBytes {
    void operator()(unsigned char *p) const { free(p); }
  };
  const std::unique_ptr<unsigned char, FreeBytes> held(static_cast<unsigned char *>(malloc(need)));
  unsigned char *const obuf = held.get();
  if (!obuf) return -1;
  unsigned char *out = obuf;
  *out++ = 2;
  *out++ = 2;
  *out++ = static_cast<unsigned char>(len >> 8);
  *out++ = static_cast<unsigned char>(len & 255);
  const unsigned char *base = &scanline[0][0];
  for (int i = 0; i < 4; i++) out = encodeComponent(out, base + i, len);
  const size_t n = out - obuf;
  if (fwrite(obuf, 1, n, fp) != n) return -1;
  return ferror(fp) ? -1 : 0;
}

// Reads flat or old run-length pixels into scanline[start .. len). A repeat
// copies scanline[i - 1], so a repeat at position 0 has nothing to copy and
// fails.
static int oldreadFrom(COLR *scanline, int start, int len, FILE *fp) {
  int rshift = 0;
  int i = start;
  while (i < len) {
    int b0 = getc_unlocked(fp), b1 = getc_unlocked(fp), b2 = getc_unlocked(fp),
        b3 = getc_unlocked(fp);
    if (b3 == EOF) return -1;
    if (b0 == 1 && b1 == 1 && b2 == 1) {
      if (i == 0) return -1;
      // A shift past 32 bits makes any non-zero count far too large.
      uint64_t n = rshift > 32 ? (b3 ? UINT64_MAX : 0) : static_cast<uint64_t>(b3) << rshift;
      if (n > static_cast<uint64_t>(len - i)) return -1;
      for (uint64_t k = 0; k < n; k++, i++) memcpy(scanline[i], scanline[i - 1], 4);
      rshift += 8;
    } else {
      scanline[i][RED] = static_cast<unsigned char>(b0);
      scanline[i][GRN] = static_cast<unsigned char>(b1);
      scanline[i][BLU] = static_cast<unsigned char>(b2);
      scanline[i][EXP] = static_cast<unsigned char>(b3);
      i++;
      rshift = 0;
    }
  }
  return 0;
}

int oldreadcolrs(COLR *scanline, int len, FILE *fp) {
  return oldreadFrom(scanline, 0, len, fp);
}

int freadcolrs(COLR *scanline, int len, FILE *fp) {
  if (len < MINELEN || len > MAXELEN) return oldreadcolrs(scanline, len, fp);
  int c = getc_unlocked(fp);
  if (c == EOF) return -1;
  if (c != 2) {
    ungetc(c, fp);
    return oldreadcolrs(scanline, len, fp);
  }
  int b1 = getc_unlocked(fp), b2 = getc_unlocked(fp), b3 = getc_unlocked(fp);
  if (b3 == EOF || b2 == EOF || b1 == EOF) return -1;
  if (b1 != 2 || (b2 & 0x80)) {
    scanline[0][RED] = 2;
    scanline[0][GRN] = static_cast<unsigned char>(b1);
    scanline[0][BLU] = static_cast<unsigned char>(b2);
    scanline[0][EXP] = static_cast<unsigned char>(b3);
    return oldreadFrom(scanline, 1, len, fp);
  }
  if ((b2 << 8 | b3) != len) return -1;
  unsigned char lit[MAXLIT];
  for (int i = 0; i < 4; i++) {
    unsigned char *v = &scanline[0][i];
    for (int j = 0; j < len;) {
      int code = getc_unlocked(fp);
      if (code == EOF) return -1;
      if (code > 128) {
        int n = code - 128;
        if (n > len - j) return -1;
        int val = getc_unlocked(fp);
        if (val == EOF) return -1;
        for (; n > 0; n--, j++) v[4 * j] = static_cast<unsigned char>(val);
      } else {
        if (code > len - j) return -1;
        if (fread_unlocked(lit, 1, code, fp) != static_cast<size_t>(code)) return -1;
        for (int k = 0; k < code; k++, j++) v[4 * j] = lit[k];
      }
    }
  }
  return 0;
}

int fwritescan(const COLOR *scanline, int len, FILE *fp) {
  if (len <= 0) return 0;
  std::unique_ptr<COLR[]> clrs(new (std::nothrow) COLR[len]);
  if (!clrs) return -1;
  for (int i = 0; i < len; i++) setcolr(clrs[i], scanline[i][0], scanline[i][1], scanline[i][2]);
  return fwritecolrs(clrs.get(), len, fp);
}
