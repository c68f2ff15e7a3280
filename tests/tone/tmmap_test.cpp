// The eight-lane mapping against the scalar one: the same bytes for every
// brightness of the table and beyond it, every chroma byte, gray and color,
// in place and not, over states whose chroma divisors differ.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tone/tmfloatavx2.h"
#include "tone/tmmapavx2.h"

namespace {

struct MapCase {
  const char *name;
  double gamma;
  double lddyn, ldmax;
  bool linear;  // tmFixedMapping instead of histogram adjustment
};

TEST(ToneMap, EightLanesGiveTheScalarBytes) {
  if (!tmHasAvx2()) GTEST_SKIP() << "no AVX2 on this machine";
  const MapCase cases[] = {{"plain", 2.2, 32, 100, false},
                           {"gamma 1", 1.0, 100, 500, false},
                           {"gamma 2.8, dim", 2.8, 10, 20, false},
                           {"linear, bright", 2.2, 32, 100, true}};
  std::mt19937 rng(3);
  for (const MapCase &c : cases) {
    SCOPED_TRACE(c.name);
    tmStruct *ts = tmInit(tmfQuiet, nullptr, c.gamma);
    ASSERT_TRUE(ts);
    ASSERT_EQ(tmSetSpace(stdprims, 100.0), tmErrNone);
    // A histogram over a few decades, so that the table has a range.
    std::vector<TMbright> h;
    for (int b = -600; b < 900; b += 3) h.insert(h.end(), 1 + (b % 7 + 7) % 7, TMbright(b));
    ASSERT_EQ(tmAddHisto(h.data(), int(h.size()), 1), tmErrNone);
    ASSERT_EQ(c.linear ? tmFixedMapping(4.0, c.gamma) : tmComputeMapping(c.gamma, c.lddyn, c.ldmax),
              tmErrNone);
    ASSERT_LT(ts->mbrmin, ts->mbrmax);
    // Every brightness from below the table to above it, then random ones
    // and the extremes; an odd length leaves a scalar tail.
    std::vector<TMbright> ls;
    for (int b = ts->mbrmin - 40; b <= ts->mbrmax + 40; b++) ls.push_back(TMbright(b));
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int i = 0; i < 4000; i++) ls.push_back(TMbright(any(rng)));
    ls.insert(ls.end(), {TMbright(TM_NOBRT), TMbright(-32768), TMbright(32767), ts->mbrmax});
    const int n = int(ls.size());
    std::vector<unsigned char> cs(3 * size_t(n));
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < cs.size(); i++) cs[i] = i < 768 ? (i / 3) & 255 : byte(rng);
    for (bool gray : {false, true})
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(gray ? "gray" : "color") + (inPlace ? ", in place" : ""));
        const size_t px = gray ? 1 : 3;
        std::vector<unsigned char> want(px * n), got(px * n);
        if (inPlace && !gray) want = got = cs;
        tmMapVector = false;
        ASSERT_EQ(tmMapPixelsOn(ts, want.data(), ls.data(),
                                gray      ? nullptr
                                : inPlace ? want.data()
                                          : cs.data(),
                                n),
                  tmErrNone);
        tmMapVector = true;
        ASSERT_EQ(tmMapPixelsOn(ts, got.data(), ls.data(),
                                gray      ? nullptr
                                : inPlace ? got.data()
                                          : cs.data(),
                                n),
                  tmErrNone);
        for (int i = 0; i < n; i++)
          for (size_t k = 0; k < px; k++)
            ASSERT_EQ(got[px * i + k], want[px * i + k])
                << "pixel " << i << " brightness " << ls[i] << " channel " << k;
      }
    tmDone(ts);
  }
}

}  // namespace
