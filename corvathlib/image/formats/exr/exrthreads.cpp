// OpenEXR's global thread pool. The image library is single-threaded; the
// pool's workers only ever run OpenEXR's own block decoding and encoding
// tasks, inside a readPixels or writePixels call of the one thread.
#include <OpenEXR/ImfThreading.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "image/formats/exr/exr.h"

// Joins the workers before the process ends, so that nothing of the pool is
// outstanding when a leak checker runs at exit. Registered after the pool
// exists, so it runs before the pool's own static destructor.
static void stopThreads() {
  try {
    Imf::setGlobalThreadCount(0);
  } catch (...) {
  }
}

void ExrUseThreads() {
  static bool done = false;
  if (done) return;
  done = true;
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) return;
  try {
    if (Imf::globalThreadCount() != 0) return;  // someone chose already
    Imf::setGlobalThreadCount(static_cast<int>(cores));
    atexit(stopThreads);
  } catch (...) {
    // No threads: decoding and encoding run on the calling thread.
  }
}
