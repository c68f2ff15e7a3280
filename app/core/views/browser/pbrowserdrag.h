// The browser's part in drag and drop: the geometry of a drag of records
// (when the mouse has left its starting point, the outline it shows) and
// the insertion point that follows the mouse while the application's own
// drag is over the grid. The routines that track, receive and send drags
// are the record commands' (core/ops/pdrop.h).
#ifndef OSTRAVUE_PBROWSERDRAG_H
#define OSTRAVUE_PBROWSERDRAG_H

#include <vector>

#include "core/toolkit/pplatform.h"

class PBrowser;

// At most this many frames make a drag's outline.
enum { kDragMaxFrames = 10 };

// The outline of a drag of nsel records from the mouse at pt with
// thumbnail size t: the square reaching t / 2 from the mouse in each
// direction first, then one copy fewer than nsel (at most nine), each 3
// pixels further right and down than the one in front of it. Of every copy
// only the part outside the front square shows.
std::vector<PRect> PdragOutline(PPoint pt, int t, int nsel);

// True once the mouse at now has left the square reaching one pixel from
// start in each direction.
bool PdragMoved(PPoint start, PPoint now);

// Marks the insertion point at the drag's mouse (window coordinates): with
// m = T / 4, a mouse less than m below the pane's top scrolls one row up
// and counts as one pixel below the top; one less than m above the bottom
// scrolls one row down and counts as two pixels above it. Without a mouse
// only the old mark is cleared.
void dragPosition(PBrowser *bp, const PDragRef &dref);

#endif
