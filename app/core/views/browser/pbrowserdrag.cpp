// The browser's drag geometry: the outline of dragged records and the
// insertion point under the mouse.
#include "core/views/browser/pbrowserdrag.h"

#include <algorithm>
#include <cstdlib>

#include "core/views/browser/pbrowser.h"

std::vector<PRect> PdragOutline(PPoint pt, int t, int nsel) {
  std::vector<PRect> frames;
  if (nsel < 1) return frames;
  const int r = t / 2;
  // Three records give frames offset by 0, 3 and 6 pixels; fifty give ten frames, the last offset
  // by 27.
  const int copies = std::min(nsel - 1, int(kDragMaxFrames) - 1);
  for (int k = 0; k <= copies; ++k)
    frames.push_back(PRect{pt.v - r + 3 * k, pt.h - r + 3 * k, pt.v + r + 3 * k, pt.h + r + 3 * k});
  return frames;
}

bool PdragMoved(PPoint start, PPoint now) {
  return std::abs(now.v - start.v) > 1 || std::abs(now.h - start.h) > 1;
}

void dragPosition(PBrowser *bp, const PDragRef &dref) {
  if (!bp) return;
  // The old mark is erased before any scrolling, while insertIndex still matches the cells on
  // screen. The new one is set last because a scroll lays out the grid again and resets
  // insertIndex.
  bp->ClearInsertion();
  if (!dref.hasMouse) return;
  PPoint pt = dref.mouse;
  const int m = bp->ThumbSize() / 4;
  if (pt.v - bp->extent.top < m) {
    bp->ScrollDown(-1);
    pt.v = bp->extent.top + 1;
  } else if (bp->extent.bottom - pt.v < m) {
    bp->ScrollDown(1);
    pt.v = bp->extent.bottom - 2;
  }
  bp->InsertionPoint(pt);
}
