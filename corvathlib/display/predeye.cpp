/*
 * Finds red pupils in an RGB picture and turns their pixels gray. PfindRedEye tries seeds on a
 * grid, floodRedEye grows each into a region on a scratch bit map, and goodPupil judges and
 * reshapes that map before it is merged into the result. PneutralizeRedEye then takes the finished
 * map. The bit maps and the picture must agree in size throughout.
 */
#include "display/predeye.h"

#include <cmath>
#include <vector>

namespace {

inline const uint8_t *Pixel(const _ImgStruct *ims, int x, int y) {
  return ims->img + static_cast<int64_t>(y) * ims->rowsize + 3 * x;
}

}  // namespace

bool inEyeWhite(const uint8_t *p) {
  // The lower limit also keeps the green divisor above zero. A pixel (200, 180, 160) has ratios
  // 1.11 and 0.89 and passes.
  if (p[0] < 60 || p[1] < 60 || p[2] < 60) return false;
  const float rg = static_cast<float>(p[0]) / p[1];
  const float bg = static_cast<float>(p[2]) / p[1];
  return rg >= 0.75f && rg <= 1.33f && bg >= 0.75f && bg <= 1.33f;
}

int floodRedEye(ABitMap2 *pbm, const _ImgStruct *ims, int x, int y, int depth) {
  // An explicit stack of the recursive form's frames, so that regions as deep
  // as the rectangle's side cannot exhaust the thread's stack. Each frame is
  // a pixel that was set and the next neighbour it will visit (0..3).
  struct Frame {
    int x, y, depth, next;
  };
  static constexpr int dx[4] = {1, 0, -1, 0};
  static constexpr int dy[4] = {0, 1, 0, -1};
  // The bounds are tested before the bit map and the pixel are read.
  auto accept = [&](int px, int py, int d) {
    return d > 0 && px >= 0 && py >= 0 && px < ims->xres && py < ims->yres && !pbm->Check(px, py) &&
           inRedEye(Pixel(ims, px, py));
  };
  if (!accept(x, y, depth)) return 0;
  std::vector<Frame> stack;
  pbm->Set(x, y);
  int n = 1;
  stack.push_back({x, y, depth, 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.next == 4) {
      stack.pop_back();
      continue;
    }
    // The frame is advanced and its values copied before the push below, which may move the
    // stack's storage and leave f dangling.
    const int k = f.next++;
    const int nx = f.x + dx[k], ny = f.y + dy[k], nd = f.depth - 1;
    if (!accept(nx, ny, nd)) continue;
    // Marking before pushing keeps a pixel from entering the stack twice.
    pbm->Set(nx, ny);
    n++;
    stack.push_back({nx, ny, nd, 0});
  }
  return n;
}

bool goodPupil(ABitMap2 *pbm, const _ImgStruct *ims) {
  const int w = ims->xres, h = ims->yres;
  long area = 0, np = 0, sx = 0, sy = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (!pbm->Check(x, y)) continue;
      area++;
      if (isRedEye(Pixel(ims, x, y))) {
        np++;
        sx += x;
        sy += y;
      }
    }
  // Strong red must exceed a tenth: 50 pixels need 6. With np of 0 the test fails too, which
  // protects the divisions below.
  if (!(area < 10 * np)) return false;
  const long x0 = sx / np, y0 = sy / np;
  // The radius of a circle of this area, with slack: 314 pixels give 10 * 1.4 + 1.5, cut to 15.
  const long rad = static_cast<long>(std::sqrt(area / 3.14) * 1.4 + 1.5);
  // Keep the region's pixels inside the disc, then grow by one pixel.
  ABitMap2 disc(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= rad * rad && pbm->Check(x, y))
        disc.Set(x, y);
  // A second map is needed, since growing in place would grow the new pixels again.
  ABitMap2 grown(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (!disc.Check(x, y)) continue;
      for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
          const int gx = x + i, gy = y + j;
          if (gx >= 0 && gy >= 0 && gx < w && gy < h) grown.Set(gx, gy);
        }
    }
  *pbm = grown;
  const long area2 = static_cast<long>(pbm->SumTotal());
  if (area2 == 0) return false;
  // The eye white is sought within five pupil radii; 314 pixels give a distance of 50.
  const long erad = static_cast<long>(std::sqrt(area2 / 3.14) + 0.5) * 5;
  long nwhite = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= erad * erad && !pbm->Check(x, y) &&
          inEyeWhite(Pixel(ims, x, y)))
        nwhite++;
  return nwhite >= area2 / 4;
}

int PfindRedEye(ABitMap2 *bm, const _ImgStruct *ims) {
  if (!PmatchColorSpace(ims->csp, &ICS_sRGB, PICMptype))
    DMESSAGE(DMCassert, "assertion failed ! (PmatchColorSpace(ims->csp,&ICS_sRGB,PICMptype))");
  const int w = ims->xres, h = ims->yres;
  bm->NewBitMap(w, h);
  // The smallest pupil is three percent of the longer side: a 400 x 300 picture gives 12, a grid
  // step of 6 and at least 144 region pixels. The minimum of 2 keeps the step from being zero.
  int mind = 3 * (w > h ? w : h) / 100;
  if (mind < 2) mind = 2;
  const int maxd = w < h ? w : h;
  const int step = mind / 2;
  ABitMap2 pbm;
  for (int y = 0; y < h; y += step)
    for (int x = 0; x < w; x += step) {
      if (bm->Check(x, y) || !isRedEye(Pixel(ims, x, y))) continue;
      pbm.NewBitMap(w, h);
      const int n = floodRedEye(&pbm, ims, x, y, maxd);
      if (n < mind * mind) continue;
      if (!goodPupil(&pbm, ims)) continue;
      // Trimming to the disc may have removed the seed itself; such a region is dropped.
      if (!pbm.Check(x, y)) continue;
      *bm |= pbm;
    }
  return static_cast<int>(bm->SumTotal());
}

void PneutralizeRedEye(_ImgStruct *ims, const ABitMap2 &bm) {
  for (int y = 0; y < ims->yres; y++) {
    uint8_t *row = ims->img + static_cast<int64_t>(y) * ims->rowsize;
    for (int x = 0; x < ims->xres; x++) {
      if (!bm.Check(x, y)) continue;
      uint8_t *p = row + 3 * x;
      const uint8_t v = p[2] < p[1] ? p[2] : p[1];
      p[0] = p[1] = p[2] = v;
    }
  }
}
