// What the tone mapper makes of a picture from its full histogram: the
// reference for readers that build their histogram from a sample.
#ifndef OSTRAVUE_TESTS_TONE_TMEXPECT_H
#define OSTRAVUE_TESTS_TONE_TMEXPECT_H

#include <array>
#include <vector>

#include "tone/tonemap.h"

namespace tmexpect {

using Rgb = std::array<float, 3>;

// Display bytes of each color of a picture made of counts[i] pixels of
// colors[i], mapped as a reader prepares plain 24-bit output: display
// primaries disp and gamma, input primaries inp, 100 cd/m2 per unit, the
// mapping computed from the histogram of every pixel. Empty when the
// mapping fails.
inline std::vector<std::array<int, 3>> MapByFullHistogram(const std::vector<Rgb> &colors,
                                                          const std::vector<int> &counts,
                                                          RGBPRIMP disp, double gamma,
                                                          RGBPRIMP inp) {
  std::vector<std::array<int, 3>> out;
  tmStruct *t = tmInit(tmfQuiet, disp, gamma);
  if (!t) return out;
  bool ok = tmSetSpace(inp, 100.0) == tmErrNone;
  for (size_t i = 0; ok && i < colors.size(); i++) {
    TMbright b;
    COLOR c = {colors[i][0], colors[i][1], colors[i][2]};
    ok = tmCvColors(&b, nullptr, &c, 1) == tmErrNone && tmAddHisto(&b, 1, counts[i]) == tmErrNone;
  }
  ok = ok && tmComputeMapping(gamma, 32, 100) == tmErrNone;
  for (size_t i = 0; ok && i < colors.size(); i++) {
    TMbright b;
    unsigned char chroma[3], px[3];
    COLOR c = {colors[i][0], colors[i][1], colors[i][2]};
    ok = tmCvColors(&b, chroma, &c, 1) == tmErrNone && tmMapPixels(px, &b, chroma, 1) == tmErrNone;
    out.push_back({px[0], px[1], px[2]});
  }
  tmDone(t);
  if (!ok) out.clear();
  return out;
}

}  // namespace tmexpect

#endif
