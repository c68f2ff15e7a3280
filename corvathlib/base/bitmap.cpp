/*
 * Keeps bits in 32-bit words and does bulk work a word at a time, masking the partial words at
 * either end of a run. Constructors, assignment and NewBitMap get their storage through Resize,
 * then overwrite its words. Fills and inversion may leave stray bits past len, so code that reads
 * the map masks or clips them. ABitMap2 lays rows end to end over the same words and turns
 * rectangles and shifts into runs of bit indices.
 */
#include "base/bitmap.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/dmessage.h"

// Rounds up: 0 bits need 0 words, 32 need 1, 33 need 2.
static inline unsigned nwords(uint32_t n) {
  return (n + 31) / 32;
}

ABitMap::ABitMap(int n, bool val) {
  NewBitMap(n, val);
}

ABitMap::ABitMap(const ABitMap &other) {
  *this = other;
}

ABitMap &ABitMap::operator=(const ABitMap &other) {
  if (this == &other) return *this;
  if (Resize(other.len)) {
    if (bmap) memcpy(bmap, other.bmap, nwords(len) * sizeof *bmap);
  }
  return *this;
}

ABitMap::~ABitMap() {
  free(bmap);
}

// Sets len to n, reallocating only when the word count changes. On failure
// the map is left empty.
bool ABitMap::Resize(uint32_t n) {
  // An unchanged word count keeps the old words and their contents, so going from 33 to 60 bits
  // exposes old tail bits. Callers must therefore fill or copy every word afterwards.
  if (nwords(n) != nwords(len) || (n && !bmap)) {
    free(bmap);
    bmap = nullptr;
    if (n) {
      bmap = static_cast<uint32_t *>(malloc(nwords(n) * sizeof *bmap));
      if (!bmap) {
        len = 0;
        DMESSAGE(DMCmemory, "Out of memory in NewBitMap");
        return false;
      }
    }
  }
  len = n;
  return true;
}

bool ABitMap::NewBitMap(int n, bool val) {
  if (!Resize(n < 0 ? 0 : static_cast<uint32_t>(n))) return false;
  ClearBitMap(val);
  return bmap != nullptr;
}

void ABitMap::ClearBitMap(bool val) {
  if (bmap) memset(bmap, val ? 0xff : 0, nwords(len) * sizeof *bmap);
}

void ABitMap::ClearBits(unsigned long start, unsigned long count, bool val) {
  if (start >= len || count == 0) return;
  // Comparing with len - start, not start + count with len, keeps a huge count from wrapping
  // round.
  if (count > len - start) count = len - start;
  if (count == 1) {
    Set(start, val);
    return;
  }
  unsigned long end = start + count;  // one past the last bit
  unsigned long w0 = start >> 5, w1 = (end - 1) >> 5;
  // With start 30 and count 5, end is 35: first covers bits 30 and 31 of word 0, and last covers
  // bits 0 to 2 of word 1. When both ends share a word, the masks are intersected.
  uint32_t first = ~uint32_t{0} << (start & 31);
  uint32_t last = (end & 31) ? (uint32_t{1} << (end & 31)) - 1 : ~uint32_t{0};
  if (w0 == w1) first &= last;
  auto apply = [&](unsigned long w, uint32_t mask) {
    if (val)
      bmap[w] |= mask;
    else
      bmap[w] &= ~mask;
  };
  apply(w0, first);
  if (w1 > w0) {
    for (unsigned long w = w0 + 1; w < w1; ++w) bmap[w] = val ? ~uint32_t{0} : 0;
    apply(w1, last);
  }
}

unsigned long ABitMap::SumTotal() const {
  if (!len) return 0;
  unsigned n = nwords(len);
  unsigned long sum = 0;
  for (unsigned w = 0; w + 1 < n; ++w) sum += std::popcount(bmap[w]);
  return sum + std::popcount(bmap[n - 1] & LastMask());
}

unsigned long ABitMap::Find(unsigned long from, bool val) const {
  if (from >= len) return len;
  // The XOR makes a wanted bit a 1 whichever value is sought, so one loop serves both searches.
  const uint32_t skip = val ? 0 : ~uint32_t{0};
  unsigned long w = from >> 5;
  // Within the first word, ignore the bits below the start position.
  uint32_t word = (bmap[w] ^ skip) & (~uint32_t{0} << (from & 31));
  const unsigned long n = nwords(len);
  while (!word) {
    if (++w >= n) return len;
    word = bmap[w] ^ skip;
  }
  unsigned long i = (w << 5) + std::countr_zero(word);
  // The hit may be a stray bit past the end: with len 40 and a match at 45, the answer is 40,
  // meaning none.
  return i < len ? i : len;
}

bool ABitMap::Find(unsigned long *pos, bool val) const {
  // The caller must step *pos past a hit before asking again, or the same bit is found.
  if (!pos || *pos >= len) return false;
  *pos = Find(*pos, val);
  return *pos < len;
}

void ABitMap::Invert() {
  for (unsigned w = 0, n = nwords(len); w < n; ++w) bmap[w] = ~bmap[w];
}

ABitMap &ABitMap::operator>>=(unsigned long n) {
  if (n == 0 || !len) return *this;
  if (n >= len) {
    ClearBitMap(false);
    return *this;
  }
  const unsigned nw = nwords(len);
  bmap[nw - 1] &= LastMask();  // bits beyond len must not move into the map
  const unsigned long ws = n >> 5, bs = n & 31;
  auto src = [&](unsigned long k) -> uint32_t { return k < nw ? bmap[k] : 0; };
  // Going upwards, each word is built from itself and higher words, which still hold their old
  // values. A shift of 35 reads one word ahead and moves 3 bits. bs of 0 is separate because
  // shifting a 32-bit word by 32 is undefined.
  for (unsigned long i = 0; i < nw; ++i) {
    uint32_t lo = src(i + ws);
    bmap[i] = bs ? (lo >> bs) | (src(i + ws + 1) << (32 - bs)) : lo;
  }
  return *this;
}

ABitMap &ABitMap::operator<<=(unsigned long n) {
  if (n == 0 || !len) return *this;
  if (n >= len) {
    ClearBitMap(false);
    return *this;
  }
  const unsigned long nw = nwords(len);
  const unsigned long ws = n >> 5, bs = n & 31;
  // Source index k may be "negative": words before the start count as 0.
  auto src = [&](unsigned long i, unsigned long back) -> uint32_t {
    return i >= back ? bmap[i - back] : 0;
  };
  // Words are built from lower ones here, so the walk goes downwards to read them before they
  // change.
  for (unsigned long i = nw; i-- > 0;) {
    uint32_t hi = src(i, ws);
    bmap[i] = bs ? (hi << bs) | (src(i, ws + 1) >> (32 - bs)) : hi;
  }
  return *this;
}

ABitMap &ABitMap::operator|=(const ABitMap &other) {
  // With unequal lengths this map becomes a copy of the other, whereas &= and ^= leave it as it
  // was.
  if (other.len != len) return *this = other;
  for (unsigned w = 0, n = nwords(len); w < n; ++w) bmap[w] |= other.bmap[w];
  return *this;
}

ABitMap &ABitMap::operator&=(const ABitMap &other) {
  if (other.len != len) return *this;
  for (unsigned w = 0, n = nwords(len); w < n; ++w) bmap[w] &= other.bmap[w];
  return *this;
}

ABitMap &ABitMap::operator^=(const ABitMap &other) {
  if (other.len != len) return *this;
  if (&other == this) {
    ClearBitMap(false);
    return *this;
  }
  for (unsigned w = 0, n = nwords(len); w < n; ++w) bmap[w] ^= other.bmap[w];
  return *this;
}

bool ABitMap::operator==(const ABitMap &other) const {
  if (len != other.len) return false;
  if (!len) return true;
  const unsigned n = nwords(len);
  if (n > 1 && memcmp(bmap, other.bmap, (n - 1) * sizeof *bmap)) return false;
  return ((bmap[n - 1] ^ other.bmap[n - 1]) & LastMask()) == 0;
}

// ---------------------------------------------------------------------------

ABitMap2::ABitMap2(int w, int h, bool val) {
  NewBitMap(w, h, val);
}

bool ABitMap2::NewBitMap(int w, int h, bool val) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  long long n = static_cast<long long>(w) * h;
  // Bit counts pass through an int, so the product is formed in 64 bits first: 46341 by 46341 is
  // already too large.
  if (n > 0x7fffffff) {
    DMESSAGE(DMCparameter, "Bit map raster too large");
    n = 0;
    w = h = 0;
  }
  width = w;
  height = h;
  return ABitMap::NewBitMap(static_cast<int>(n), val);
}

void ABitMap2::ClearRect(int x, int y, int w, int h, bool val) {
  // Cutting off the part left of the raster also shortens the width: x -3 with w 10 becomes x 0
  // with w 7.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (w > width - x) w = width - x;
  if (h > height - y) h = height - y;
  if (w <= 0 || h <= 0) return;
  // Full-width rows are adjacent in the bit order, so they form a single run.
  if (w == width) {
    ClearBits(bmi(0, y), static_cast<unsigned long>(h) * width, val);
    return;
  }
  for (int row = y; row < y + h; ++row) ClearBits(bmi(x, row), w, val);
}

void ABitMap2::Shift(int dx, int dy, int fill) {
  const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx >= width || ady >= height) {
    if (fill >= 0) ClearBitMap(fill > 0);
    return;
  }
  // Moving every cell is one shift of the whole bit string. In a raster 10 wide, dx -1 and dy 2
  // shift by 19, taking (5, 1) at index 15 to index 34, which is (4, 3). Bits pushed off one side
  // of a row land in its neighbour, which is why the column strip is filled below.
  long total = dx + static_cast<long>(dy) * width;
  if (total > 0)
    *this <<= static_cast<unsigned long>(total);
  else if (total < 0)
    *this >>= static_cast<unsigned long>(-total);
  else
    return;
  if (fill < 0) return;
  const int col = dx > 0 ? 0 : width - adx;  // vacated column strip
  const int row0 = dy >= 0 ? dy : 0;         // first row that received content
  const int rows = height - ady;
  if (fill > 0) {
    ClearRect(col, row0, adx, rows, true);
    if (dy > 0) ClearRect(0, 0, width, dy, true);
    if (dy < 0) ClearRect(0, height - ady, width, ady, true);
  } else {
    // The bits that crossed over from the neighbouring row may also have
    // reached one row beyond the content on either side.
    ClearRect(col, row0 - 1, adx, rows + 2, false);
  }
}

ABitMap2 &ABitMap2::operator|=(const ABitMap2 &other) {
  ABitMap::operator|=(other);
  width = other.width;
  height = other.height;
  return *this;
}

ABitMap2 &ABitMap2::operator&=(const ABitMap2 &other) {
  // Equal bit counts are not enough: 4 by 6 and 6 by 4 both have 24 bits, but the same index means
  // different cells.
  if (width == other.width && height == other.height) ABitMap::operator&=(other);
  return *this;
}

ABitMap2 &ABitMap2::operator^=(const ABitMap2 &other) {
  if (width == other.width && height == other.height) ABitMap::operator^=(other);
  return *this;
}
