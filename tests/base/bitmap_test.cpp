/*
 * Checks a one-dimensional bit map and a two-dimensional one against results worked out by hand,
 * and the first also against a simple vector<bool> model. Two helpers make maps comparable: Bits
 * reads a map into a vector and Raster into rows of '#' and '.', both through Check, so only
 * positions inside the map count. The hand-written tests pin down the edges: padding in the last
 * word, ranges and shifts that run past the end, and operands of unequal size. The random test
 * compares fills, shifts and inversion with the model, then the bit count and a search.
 */
#include "base/bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<bool> Bits(const ABitMap &m) {
  std::vector<bool> v(m.Length());
  for (unsigned long i = 0; i < m.Length(); ++i) v[i] = m.Check(i);
  return v;
}

TEST(ABitMap, PaddingBitsAreIgnored) {
  ABitMap m(40, true);
  // 40 bits take two 32-bit words, which leaves 24 padding bits in the second. A fill with true
  // must not let them show up in the count or in a search; a search that finds nothing returns the
  // length, here 40.
  EXPECT_EQ(m.bmlen(), 2);
  EXPECT_EQ(m.SumTotal(), 40u);
  EXPECT_EQ(m.Find(0, false), 40u);
  EXPECT_EQ(m.Find(35, true), 35u);
  EXPECT_EQ(m.Find(40, true), 40u);
  EXPECT_FALSE(m.Check(40));

  // Two maps that differ only beyond bit 39 compare equal.
  ABitMap a(40, false), b(40, false);
  b.Word(39) |= 0x80000000u;  // bit 63 of the map's words, outside the map
  EXPECT_TRUE(a == b);
  b.Set(39);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(ABitMap() == ABitMap(0, true));
}

TEST(ABitMap, OutOfRangeWritesGoNowhere) {
  ABitMap m(10, false);
  m.Set(10);
  m.Set(1000, true);
  // Word hands out a reference even for an index outside the map, so this store has to land
  // somewhere that neither SumTotal nor a later WordV can see.
  m.Word(500) = ~0u;
  EXPECT_EQ(m.SumTotal(), 0u);
  EXPECT_EQ(m.WordV(10), 0u);
  m.ClearBits(10, 5, true);
  m.ClearBits(3, 0, true);
  EXPECT_EQ(m.SumTotal(), 0u);
  EXPECT_FALSE(m.NewBitMap(-5, true));
  EXPECT_EQ(m.Length(), 0u);
}

TEST(ABitMap, RangeFills) {
  struct Case {
    unsigned long start, count;
    std::vector<unsigned long> expect;
  } cases[] = {
      {30, 4, {30, 31, 32, 33}},   // across a word boundary
      {60, 10, {60, 61, 62, 63}},  // clipped at len
      {5, 1, {5}},
      {33, 3, {33, 34, 35}},  // within one word
      {31, 2, {31, 32}},
  };
  for (const auto &c : cases) {
    ABitMap m(64, false);
    m.ClearBits(c.start, c.count, true);
    std::vector<unsigned long> got;
    // Find moves p to the next set bit and returns false when there is none; ++p then steps past
    // the hit. For {60, 10} it yields 60 to 63, and the search from p = 64, the length, ends the
    // loop.
    for (unsigned long p = 0; m.Find(&p, true); ++p) got.push_back(p);
    EXPECT_EQ(got, c.expect) << "start " << c.start << " count " << c.count;
    // Clearing the same range on a full map clears exactly those bits.
    ABitMap f(64, true);
    f.ClearBits(c.start, c.count, false);
    EXPECT_EQ(f.SumTotal(), 64 - c.expect.size());
  }
}

TEST(ABitMap, CombiningMapsOfOtherLengths) {
  ABitMap a(40, false), b(70, false);
  b.Set(65);
  // OR with a map of another length makes a equal to b, including its 70 bits. AND and XOR with
  // another length leave the target alone, which is why c keeps its 40 bits below.
  a |= b;
  EXPECT_TRUE(a == b);
  ABitMap c(40, true);
  c &= b;
  EXPECT_EQ(c.SumTotal(), 40u);
  c ^= b;
  EXPECT_EQ(c.SumTotal(), 40u);
  c ^= c;
  EXPECT_EQ(c.SumTotal(), 0u);
}

TEST(ABitMap, ShiftsAtTheEnds) {
  ABitMap m(40, false);
  m.Set(0);
  m.Set(39);
  ABitMap r = m;
  // A right shift moves bit i + 39 to bit i, so bit 39 lands on 0 and the old bit 0 drops out.
  r >>= 39;
  EXPECT_EQ(Bits(r), Bits([] {
              ABitMap x(40, false);
              x.Set(0);
              return x;
            }()));
  ABitMap l = m;
  l <<= 1;
  EXPECT_EQ(l.SumTotal(), 1u);
  EXPECT_TRUE(l.Check(1));
  ABitMap z = m;
  z <<= 40;
  EXPECT_EQ(z.SumTotal(), 0u);
  // Bits set beyond len by a bulk operation must not shift into the map.
  ABitMap p(40, true);
  p >>= 8;
  EXPECT_EQ(p.SumTotal(), 32u);
  EXPECT_EQ(p.Find(0, false), 32u);
}

// Every bulk operation against a plain vector<bool> model, over random maps
// whose lengths straddle word boundaries.
TEST(ABitMap, MatchesABitVectorModel) {
  // The fixed seed makes each round repeatable, so the round number in a failure message is enough
  // to find the failing input again.
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    const int n = 1 + static_cast<int>(rng() % 130);
    ABitMap m(n, false);
    std::vector<bool> model(n);
    for (int i = 0; i < n; ++i)
      if (rng() & 1) m.Set(i), model[i] = true;
    // Both values may exceed the length: a reaches n + 2 and b reaches n + 39, so starts past the
    // end and shifts that empty the map are covered too.
    const unsigned long a = rng() % (n + 3), b = rng() % (n + 40);
    switch (round % 5) {
      case 0: {
        bool val = rng() & 1;
        m.ClearBits(a, b, val);
        for (unsigned long i = a; i < a + b && i < static_cast<unsigned long>(n); ++i)
          model[i] = val;
        break;
      }
      case 1: {
        m >>= b;
        std::vector<bool> next(n);
        // The bound is tested before the model is indexed, because j + b can lie past the end;
        // such positions are filled with false.
        for (int j = 0; j < n; ++j) next[j] = j + b < static_cast<unsigned long>(n) && model[j + b];
        model = next;
        break;
      }
      case 2: {
        m <<= b;
        std::vector<bool> next(n);
        // The order of the test matters here as well: with j < b the unsigned difference j - b
        // would wrap to a huge index.
        for (int j = 0; j < n; ++j) next[j] = static_cast<unsigned long>(j) >= b && model[j - b];
        model = next;
        break;
      }
      case 3:
        m.Invert();
        model.flip();
        break;
      default:
        break;
    }
    ASSERT_EQ(Bits(m), model) << "round " << round;
    unsigned long count = 0;
    for (bool v : model) count += v;
    ASSERT_EQ(m.SumTotal(), count);
    for (bool val : {false, true}) {
      // The length is the expected answer when no bit from a onwards has the value, and also when
      // a itself is past the end.
      unsigned long expect = n;
      for (unsigned long i = a; i < static_cast<unsigned long>(n); ++i)
        if (model[i] == val) {
          expect = i;
          break;
        }
      ASSERT_EQ(m.Find(a, val), expect) << "round " << round;
    }
  }
}

TEST(ABitMap, SignedFindStartsAtZero) {
  ABitMap m(10, false);
  m.Set(3);
  EXPECT_EQ(m.Find(-4, true), 3u);
  EXPECT_EQ(m.Find(-4L, true), 3u);
  unsigned long pos = 10;
  EXPECT_FALSE(m.Find(&pos, true));
  EXPECT_FALSE(m.Find(static_cast<unsigned long *>(nullptr), true));
}

std::vector<std::string> Raster(const ABitMap2 &m) {
  std::vector<std::string> rows;
  for (int y = 0; y < m.Height(); ++y) {
    std::string r;
    for (int x = 0; x < m.Width(); ++x) r += m.Check(x, y) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

TEST(ABitMap2, RectangleFills) {
  struct Case {
    int x, y, w, h;
    std::vector<std::string> expect;
  } cases[] = {
      {1, 1, 2, 1, {"....", ".##.", "...."}}, {-1, -1, 3, 2, {"##..", "....", "...."}},
      {0, 1, 9, 9, {"....", "####", "####"}},  // full width, clipped
      {2, 0, 0, 3, {"....", "....", "...."}}, {4, 0, 1, 1, {"....", "....", "...."}},
  };
  for (const auto &c : cases) {
    ABitMap2 m(4, 3, false);
    m.ClearRect(c.x, c.y, c.w, c.h, true);
    EXPECT_EQ(Raster(m), c.expect) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  ABitMap2 m(4, 3, false);
  EXPECT_FALSE(m.Check(-1, 0));
  EXPECT_FALSE(m.Check(4, 0));
  EXPECT_FALSE(m.Check(0, 3));
}

TEST(ABitMap2, RasterShifts) {
  struct Case {
    std::vector<std::string> start;
    // Vacated positions are set for fill 1 and cleared for fill 0. With -1 the bits rotate in row
    // order through the whole raster: (3,0) shifted by dx 1 goes from position 3 to 4, which is
    // (0,1), and a shift by all three rows changes nothing.
    int dx, dy, fill;
    std::vector<std::string> expect;
  } cases[] = {
      {{"....", "....", "...."}, 1, 0, 1, {"#...", "#...", "#..."}},
      {{"####", "####", "####"}, 0, -1, 0, {"####", "####", "...."}},
      {{"#...", "....", "...."}, 1, 1, 0, {"....", ".#..", "...."}},
      {{"...#", "....", "...."}, 1, 0, -1, {"....", "#...", "...."}},  // wraps into next row
      {{"...#", "....", "...."}, 1, 0, 0, {"....", "....", "...."}},
      {{"....", "....", ".#.."}, -1, -1, 1, {"...#", "#..#", "####"}},
      {{"#...", "....", "...."}, 4, 0, 1, {"####", "####", "####"}},
      {{"#...", "....", "...."}, 0, 3, -1, {"#...", "....", "...."}},
      {{"#...", "....", "...."}, 0, 0, 1, {"#...", "....", "...."}},
  };
  for (const auto &c : cases) {
    ABitMap2 m(4, 3, false);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        if (c.start[y][x] == '#') m.Set(x, y);
    m.Shift(c.dx, c.dy, c.fill);
    EXPECT_EQ(Raster(m), c.expect) << "shift " << c.dx << "," << c.dy << " fill " << c.fill;
  }
}

TEST(ABitMap2, CombiningNeedsEqualSizes) {
  ABitMap2 a(4, 3, true), b(3, 4, false);
  // Both maps hold 12 bits but differ in shape, so AND must do nothing; ANDing with the clear map
  // b would otherwise have left 0 bits.
  a &= b;
  EXPECT_EQ(a.SumTotal(), 12u);
  a ^= b;
  EXPECT_EQ(a.SumTotal(), 12u);
  a |= b;  // same bit count: the bits are ORed, the shape taken over
  EXPECT_EQ(a.Width(), 3);
  EXPECT_EQ(a.Height(), 4);
  EXPECT_EQ(a.SumTotal(), 12u);
  ABitMap2 d(5, 5, false);
  d.Set(4, 4);
  a |= d;  // another bit count: an exact copy
  EXPECT_EQ(a.Width(), 5);
  EXPECT_EQ(a.SumTotal(), 1u);
  ABitMap2 c = a;
  EXPECT_EQ(c.Width(), 5);
  EXPECT_TRUE(c.Check(4, 4));
  EXPECT_TRUE(c == a);
}

}  // namespace
