// The idle-improvement timer: while the user does nothing, improve the
// browser's thumbnails one step at a time, then preload the images after and
// before the current one of the image window. Every event handler and every
// nested event loop cancels it first, so background work never interleaves
// with a command.
#ifndef OSTRAVUE_PIDLE_H
#define OSTRAVUE_PIDLE_H

enum What2Improve {
  ImproveStart = 0,
  ImproveThumbs = 1,
  ImproveNextImage = 2,
  ImprovePrevImage = 3,
  ImproveCache = 4,
  ImproveDone = 5
};

extern What2Improve gImproveWhat;

// Seconds between the steps of filling the thumbnail cache.
constexpr double kIdleFillStep = 0.01;

// The work done while idle, set by the application at start-up (null: none):
// whether the browser still shows quick thumbnails, one improvement step
// (true when a thumbnail was improved), making sure the image after (+1) or
// before (-1) the current one is loaded, and filling the thumbnail cache for
// the rest of the display list: whether that has work left, and one bounded
// step of it (true while work remains).
struct PIdleWork {
  bool (*pendingThumbs)() = nullptr;
  bool (*improveThumbs)() = nullptr;
  void (*preload)(int dir) = nullptr;
  bool (*pendingFill)() = nullptr;
  bool (*fillCache)() = nullptr;
};
extern PIdleWork gIdleWork;

// A delay of 0 or less removes the timer; a positive one restarts the
// sequence and (re)arms the timer to fire after delay seconds.
void idleImprovements(double delay);
// After an event was handled: when nothing re-armed the timer and the
// browser still shows quick thumbnails, or the cache is still being filled,
// arms it with 1 second, so that background work resumes once the user is
// idle again.
void idleResume();
// One step of the sequence (the timer's callback).
void improveCallback();
// A nested event loop: cancels the timer, then dispatches the events
// arriving within maxwait seconds (see PPlatform::ProcessEvents); the number
// of dispatch rounds.
int checkEvents(double maxwait);
// Whether the timer is armed.
bool idleTimerArmed();
// Releases the timer (at quit).
void idleTimerDispose();

#endif
