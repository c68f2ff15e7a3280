#include "core/commands/pidle.h"

#include "core/toolkit/pplatform.h"

PIdleWork gIdleWork;

What2Improve gImproveWhat = ImproveStart;

static PTimer *idleTimer = nullptr;

void idleImprovements(double delay) {
  if (delay <= 0) {
    if (idleTimer) idleTimer->Disarm();
    return;
  }
  if (!idleTimer) {
    if (!gPlatform) return;
    idleTimer = gPlatform->NewTimer(improveCallback);
    if (!idleTimer) return;
  }
  gImproveWhat = ImproveStart;
  idleTimer->Arm(delay);
}

void idleResume() {
  if (idleTimerArmed()) return;
  if ((gIdleWork.pendingThumbs && gIdleWork.pendingThumbs()) ||
      (gIdleWork.pendingFill && gIdleWork.pendingFill()))
    idleImprovements(1.0);
}

int checkEvents(double maxwait) {
  idleImprovements(0);
  return gPlatform ? gPlatform->ProcessEvents(maxwait) : 0;
}

bool idleTimerArmed() {
  return idleTimer && idleTimer->Armed();
}

void idleTimerDispose() {
  delete idleTimer;
  idleTimer = nullptr;
}

// Continues the sequence from gImproveWhat: thumbnails while the browser has
// any to improve (every 0.1 seconds), then the image after the current one,
// and half a second later the one before it, then the thumbnail cache for
// the rest of the display list in short steps (the workers render between
// them).
void improveCallback() {
  for (;;) {
    switch (gImproveWhat) {
      case ImproveStart:
        gImproveWhat = ImproveThumbs;
        continue;
      case ImproveThumbs:
        if (gIdleWork.improveThumbs && gIdleWork.improveThumbs()) {
          if (idleTimer) idleTimer->Arm(0.1);
          return;
        }
        gImproveWhat = ImproveNextImage;
        continue;
      case ImproveNextImage:
        if (gIdleWork.preload) gIdleWork.preload(1);
        gImproveWhat = ImprovePrevImage;
        if (idleTimer) idleTimer->Arm(0.5);
        return;
      case ImprovePrevImage:
        if (gIdleWork.preload) gIdleWork.preload(-1);
        gImproveWhat = ImproveCache;
        if (gIdleWork.fillCache && idleTimer) idleTimer->Arm(kIdleFillStep);
        return;
      case ImproveCache:
        if (gIdleWork.fillCache && gIdleWork.fillCache()) {
          if (idleTimer) idleTimer->Arm(kIdleFillStep);
          return;
        }
        gImproveWhat = ImproveDone;
        return;
      case ImproveDone:
        return;
    }
  }
}
