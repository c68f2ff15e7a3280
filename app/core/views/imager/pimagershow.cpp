// PImager: slide shows. The next slide is rendered into its own buffer
// while the current one stays on the screen, and shown through the show
// timer once the interval, less the time the rendering took, has passed.
#include <algorithm>
#include <chrono>
#include <random>

#include "core/commands/pidle.h"
#include "core/forms/pshow.h"
#include "core/views/imager/pimager.h"

void PImager::SlideShow() {
  if (ShowRunning()) {
    StopShow();
    return;
  }
  if (ImageCount() < 2) return;
  const int opts = gShowWindow ? link->Options(gShowWindow, 0, 0, false) : showOpts;
  if (opts < 0) return;
  // The show runs in front, whichever window the options window handed the
  // keyboard back to.
  if (windo) windo->Select();
  showOpts = opts & 12;
  if (gShowWindow)
    if (PControl *secs = gShowWindow->GetControl(kShowSig, kShowSeconds))
      showIntvl = secs->GetValue();
  showShuffle = showOpts & 4;
  const bool endless = showOpts & 8;
  showOrder.clear();
  showNext = 0;
  if (showShuffle && !endless) {
    // A random permutation starting from the current image, each once.
    std::vector<PImageRing *> rest;
    for (PImageRing *ir : Members())
      if (ir != iring) rest.push_back(ir);
    std::shuffle(rest.begin(), rest.end(), std::mt19937(std::random_device{}()));
    showOrder.push_back(iring);
    showOrder.insert(showOrder.end(), rest.begin(), rest.end());
  } else if (!showShuffle) {
    showOrder = Members();  // ring order from the first opened image
  }
  showGoing = endless ? -1 : ImageCount();
  shownLog.clear();
  // The first slide goes up at once.
  PImageRing *first = showOrder.empty() ? iring : showOrder[0];
  if (!showOrder.empty()) showNext = 1;
  Advance(first);
  iring = first;
  Redraw();
  shownLog.push_back(iring);
  if (showGoing > 0) --showGoing;
  if (showGoing == 0) {
    // A show of one slide has ended with it.
    StopShow();
    return;
  }
  if (!slideRing) NextSlide();
}

void PImager::NextSlide() {
  if (!ShowRunning() || !iring) return;
  PreemptSlide();
  PImageRing *ir = nullptr;
  if (!showOrder.empty()) {
    if (showNext >= showOrder.size()) {
      if (showGoing >= 0) {
        StopShow();
        return;
      }
      showNext = 0;
    }
    ir = showOrder[showNext++];
  } else {
    // Random images without end: any image but the one shown.
    const std::vector<PImageRing *> m = Members();
    static std::mt19937 pick(std::random_device{}());
    do ir = m[std::uniform_int_distribution<size_t>(0, m.size() - 1)(pick)];
    while (ir == iring && m.size() > 1);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const DMsgClass before = dmessage_last_class;
  const bool ok = RenderView(ir, &slideImg);
  dmessage_last_class = before;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  slideRing = ir;
  if (!ok) {
    // A slide that cannot be shown is passed over.
    slideRing = nullptr;
    if (showGoing > 0 && --showGoing == 0) {
      StopShow();
      return;
    }
  }
  const double wait = showIntvl - took;
  if (showTimer) showTimer->Arm(wait > 0 ? wait : 0);
}

void PImager::ShowSlideNow() {
  if (!ShowRunning()) return;
  if (slideRing && ImageIndex(slideRing) >= 0) {
    iring = slideRing;
    std::swap(curImg, slideImg);
    irDrawn = iring;
    slideRing = nullptr;
    Redraw();
    shownLog.push_back(iring);
    if (showGoing > 0 && --showGoing == 0) {
      StopShow();
      return;
    }
  }
  // The redraw may have prepared the next slide already.
  if (!slideRing && !(showTimer && showTimer->Armed())) NextSlide();
}

void PImager::PreemptSlide() {
  if (showTimer) showTimer->Disarm();
  // The dropped slide is prepared again next, not skipped.
  if (slideRing && !showOrder.empty() && showNext > 0 && showOrder[showNext - 1] == slideRing)
    --showNext;
  slideRing = nullptr;
  showPreempt = true;
}

void PImager::StopShow() {
  PreemptSlide();
  showGoing = 0;
  showOrder.clear();
  showNext = 0;
  SelectImage(false);
  idleImprovements(1);
}
