// The generic thumbnail: what a cell shows for a record without a picture of
// its own, tinted by why.
#include <array>
#include <cmath>
#include <random>

#include "thumb/pthumb.h"

namespace {

// A picture frame with a landscape in it: sky, a sun and two hills, in gray.
uint8_t IconGray(int x, int y) {
  if (x < 6 || x >= 74 || y < 12 || y >= 68)
    return (x < 4 || x >= 76 || y < 10 || y >= 70) ? 235 : 90;
  const int hill1 = 52 - static_cast<int>(10 * std::sin((x - 6) * 0.09));
  const int hill2 = 60 - static_cast<int>(6 * std::cos((x - 30) * 0.12));
  if (y >= hill2) return 110;
  if (y >= hill1) return 140;
  const int dx = x - 54, dy = y - 26;
  if (dx * dx + dy * dy < 49) return 250;
  return static_cast<uint8_t>(200 - (y - 12) * 2);
}

// The icon's gray levels, worked out once: a browser page of records
// without pictures asks for dozens of icons at a time, and the hills'
// curves cost more than the copy.
constexpr size_t kIconPixels = PThumbIconWidth * PThumbIconWidth;
const uint8_t *IconPlane() {
  static const std::array<uint8_t, kIconPixels> plane = [] {
    std::array<uint8_t, kIconPixels> p{};
    for (int y = 0; y < PThumbIconWidth; y++)
      for (int x = 0; x < PThumbIconWidth; x++) p[size_t(y * PThumbIconWidth + x)] = IconGray(x, y);
    return p;
  }();
  return plane.data();
}

}  // namespace

bool PgenericThumbnail(_ImgStruct *image, const DBRecord *rec, PTStatus status) {
  (void)rec;
  if (!image || !image->csp || !PmatchColorSpace(image->csp, &ICS_sRGB, PICMptype)) return false;
  const bool small = image->xres < PThumbIconWidth || image->yres < PThumbIconWidth;
  _ImgStruct tmp{};
  _ImgStruct *icon = image;
  if (small) {
    tmp.csp = image->csp;
    icon = &tmp;
  }
  if (!small) PfreeImage(image);
  icon->xres = icon->yres = PThumbIconWidth;
  if (!icon->img && !PnewImage(icon, 0)) return false;
  const uint8_t *gray = IconPlane();
  for (int y = 0; y < PThumbIconWidth; y++) {
    uint8_t *row = icon->img + static_cast<size_t>(y) * icon->rowsize;
    for (int x = 0; x < PThumbIconWidth; x++) {
      const uint8_t g = gray[y * PThumbIconWidth + x];
      row[3 * x] = g;
      row[3 * x + 1] = status == PTSgood ? g : g >> 1;
      row[3 * x + 2] = status == PTSgood ? g : g >> 2;
    }
  }
  if (status == PTSbad) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < PThumbIconWidth * PThumbIconWidth / 50; i++) {
      const double v = u(rng), r = v * v, a = u(rng) * 2 * M_PI;
      const int x = static_cast<int>(40 * (r * std::cos(a) + 1)),
                y = static_cast<int>(40 * (r * std::sin(a) + 1));
      if (x < 0 || y < 0 || x >= PThumbIconWidth || y >= PThumbIconWidth) continue;
      uint8_t *p = icon->img + static_cast<size_t>(y) * icon->rowsize + 3 * x;
      p[0] = p[1] = p[2] = 255;
    }
  }
  if (!small) return true;
  const bool ok = PrenderImageI(image, &tmp) != 0;
  PfreeImage(&tmp);
  return ok;
}
