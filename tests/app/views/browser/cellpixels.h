// What a grid cell of the browser shows, against what its record's quick
// thumbnail is: both as the rows of RGB pixels of the image.
#ifndef OSTRAVUE_TESTS_CELLPIXELS_H
#define OSTRAVUE_TESTS_CELLPIXELS_H

#include <cstdint>
#include <vector>

#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "thumb/pthumb.h"

namespace cellpixels {

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const Pixels &o) const { return w == o.w && h == o.h && rgb == o.rgb; }
  bool operator<(const Pixels &o) const { return rgb < o.rgb; }
};

inline Pixels Of(const _ImgStruct &im) {
  Pixels p;
  if (!im.img) return p;
  p.w = im.xres, p.h = im.yres;
  for (int y = 0; y < im.yres; ++y) {
    const uint8_t *row = im.img + size_t(y) * size_t(im.rowsize);
    p.rgb.insert(p.rgb.end(), row, row + size_t(im.xres) * 3);
  }
  return p;
}

// Cell k of the browser.
inline Pixels Cell(int k) {
  return Of(gBrowser->CellImage(k));
}

// The quick thumbnail of rec at the browser's size, made now.
inline Pixels Quick(const DBRecord &rec) {
  _ImgStruct im{};
  im.xres = im.yres = gBrowser->ThumbSize();
  im.csp = &ICS_sRGB;
  PBrowser::tnMgr().QuickThumb(&im, rec);
  Pixels p = Of(im);
  PfreeImage(&im);
  return p;
}

// Puts the real thumbnail of each display record into the cache, so that
// each record's quick thumbnail is its own; false when one cannot be made.
inline bool CacheAll(const DBRecordList &rl) {
  for (int i = 0; i < rl.GetSize(); ++i) {
    _ImgStruct im{};
    im.xres = im.yres = gBrowser->ThumbSize();
    im.csp = &ICS_sRGB;
    const bool ok = PBrowser::tnMgr().GetThumbnail(&im, rl[i]);
    PfreeImage(&im);
    if (!ok) return false;
  }
  return PBrowser::tnMgr().SyncCache();
}

}  // namespace cellpixels

#endif
