#include "core/pidle.h"

#include "core/papp.h"

What2Improve improveWhat = ImproveStart;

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
  improveWhat = ImproveStart;
  idleTimer->Arm(delay);
}

void idleResume() {
  if (!idleTimerArmed() && gBrowser && gBrowser->PendingImprovements()) idleImprovements(1.0);
}

bool idleTimerArmed() {
  return idleTimer && idleTimer->Armed();
}

void idleTimerDispose() {
  delete idleTimer;
  idleTimer = nullptr;
}

// Continues the sequence from improveWhat: thumbnails while the browser has
// any to improve (every 0.1 seconds), then the image after the current one,
// and half a second later the one before it.
void improveCallback() {
  for (;;) {
    switch (improveWhat) {
      case ImproveStart:
        improveWhat = ImproveThumbs;
        continue;
      case ImproveThumbs:
        if (gBrowser && gBrowser->ImproveDisplay(false)) {
          if (idleTimer) idleTimer->Arm(0.1);
          return;
        }
        improveWhat = ImproveNextImage;
        continue;
      case ImproveNextImage:
        if (gImager && gImager->ImageCount() > 0) gImager->CheckLoadNeighbour(1);
        improveWhat = ImprovePrevImage;
        if (idleTimer) idleTimer->Arm(0.5);
        return;
      case ImprovePrevImage:
        if (gImager && gImager->ImageCount() > 0) gImager->CheckLoadNeighbour(-1);
        improveWhat = ImproveDone;
        return;
      case ImproveDone:
        return;
    }
  }
}
