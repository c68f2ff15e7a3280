// Bit maps: a growable one-dimensional array of bits with word-at-a-time bulk
// operations (ABitMap), and the same bits laid out as a raster (ABitMap2).
//
// Bit i lives in word i / 32 at bit position i % 32 from the least significant
// bit. Invariant: the bits of the last word beyond len are not part of the
// map; bulk operations may set them, and everything that reports on the map
// (counting, searching, comparing) ignores them.
#ifndef OSTRAVUE_BITMAP_H
#define OSTRAVUE_BITMAP_H

#include <cstdint>

class ABitMap {
 public:
  explicit ABitMap(int n = 0, bool val = false);
  ABitMap(const ABitMap &other);
  ABitMap &operator=(const ABitMap &other);
  virtual ~ABitMap();

  // Sets the length to n (negative counts as 0), reallocating only when the
  // word count changes, and fills the map with val. False when the map has
  // no words (n is 0 or the allocation failed).
  bool NewBitMap(int n, bool val = false);
  void ClearBitMap(bool val = false);
  // Sets or clears bits start .. start + count - 1, clipped at the length.
  void ClearBits(unsigned long start, unsigned long count, bool val);

  unsigned long Length() const { return len; }
  int bmlen() const { return static_cast<int>((len + 31) / 32); }
  unsigned long SumTotal() const;

  static uint32_t Bit(unsigned long i) { return uint32_t{1} << (i & 31); }
  bool Check(unsigned long i) const { return i < len && (bmap[i >> 5] & Bit(i)); }
  void Set(unsigned long i) { Word(i) |= Bit(i); }
  void Reset(unsigned long i) { Word(i) &= ~Bit(i); }
  void Set(unsigned long i, bool val) { val ? Set(i) : Reset(i); }
  // The word holding bit i; for i >= len a sink word of this map whose
  // writes are lost.
  uint32_t &Word(unsigned long i) {
    if (i >= len) return sink = 0, sink;
    return bmap[i >> 5];
  }
  uint32_t WordV(unsigned long i) const { return i < len ? bmap[i >> 5] : 0; }

  // First index at or after from whose bit equals val, or Length() if none.
  unsigned long Find(unsigned long from, bool val) const;
  unsigned long Find(long from, bool val) const {
    return Find(from < 0 ? 0UL : static_cast<unsigned long>(from), val);
  }
  unsigned long Find(int from, bool val) const { return Find(static_cast<long>(from), val); }
  // Cursor form: false when pos is null or *pos >= Length(); otherwise stores
  // the found index in *pos and says whether one was found.
  bool Find(unsigned long *pos, bool val) const;

  void Invert();
  ABitMap &operator>>=(unsigned long n);  // new bit j = old bit j + n
  ABitMap &operator<<=(unsigned long n);  // new bit j = old bit j - n
  ABitMap &operator|=(const ABitMap &other);
  ABitMap &operator&=(const ABitMap &other);
  ABitMap &operator^=(const ABitMap &other);
  bool operator==(const ABitMap &other) const;
  bool operator!=(const ABitMap &other) const { return !(*this == other); }

 protected:
  uint32_t len = 0;
  uint32_t sink = 0;  // what Word gives for a bit past the end
  uint32_t *bmap = nullptr;

 private:
  // Mask of the valid bits in the last word (all ones when len % 32 == 0).
  uint32_t LastMask() const { return (len & 31) ? (uint32_t{1} << (len & 31)) - 1 : ~uint32_t{0}; }
  bool Resize(uint32_t n);
};

class ABitMap2 : public ABitMap {
 public:
  ABitMap2(int w = 0, int h = 0, bool val = false);
  ABitMap2(const ABitMap2 &other) = default;
  ABitMap2 &operator=(const ABitMap2 &other) = default;

  bool NewBitMap(int w, int h, bool val = false);
  int Width() const { return width; }
  int Height() const { return height; }
  unsigned long bmi(int x, int y) const {
    return static_cast<unsigned long>(x) + static_cast<unsigned long>(y) * width;
  }

  bool Check(int x, int y) const {
    return x >= 0 && x < width && y >= 0 && ABitMap::Check(bmi(x, y));
  }
  // REQUIRES: (x, y) is a cell of the raster.
  void Set(int x, int y) { ABitMap::Set(bmi(x, y)); }
  void Reset(int x, int y) { ABitMap::Reset(bmi(x, y)); }

  // Sets or clears a rectangle, clipped to the raster.
  void ClearRect(int x, int y, int w, int h, bool val);
  // Moves the content of cell (x, y) to (x + dx, y + dy). fill > 0 sets the
  // vacated cells, 0 clears them, negative leaves what the bit shift left.
  void Shift(int dx, int dy, int fill);

  ABitMap2 &operator|=(const ABitMap2 &other);
  ABitMap2 &operator&=(const ABitMap2 &other);
  ABitMap2 &operator^=(const ABitMap2 &other);

 private:
  int width = 0;
  int height = 0;
};

#endif
