// OpenEXR's global thread pool. The image library is single-threaded; the
// pool's workers run OpenEXR's own block decoding and encoding tasks, inside
// a readPixels or writePixels call of the one thread, the tone-mapped read's
// row batches (exrtonerows.h) and the writer's row conversions, which all end
// before the read or write returns. The histogram pass of a large picture
// also runs a side reader (exrside.h) on a thread of its own, joined before
// the pass returns; a pool of no threads runs none.
#include <OpenEXR/ImfThreading.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "image/formats/exr/exr.h"

namespace {

bool chosen = false;  // the pool size is settled (by ExrUseThreads or ExrSetThreads)

// Joins the workers before the process ends, so that nothing of the pool is
// outstanding when a leak checker runs at exit. Registered after the pool
// exists, so it runs before the pool's own static destructor.
void stopThreads() {
  try {
    Imf::setGlobalThreadCount(0);
  } catch (...) {
  }
}

void registerStop() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  atexit(stopThreads);
}

}  // namespace

void ExrUseThreads() {
  if (chosen) return;
  chosen = true;
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) return;
  try {
    if (Imf::globalThreadCount() != 0) return;  // someone chose already
    Imf::setGlobalThreadCount(static_cast<int>(cores));
    registerStop();
  } catch (...) {
    // No threads: decoding and encoding run on the calling thread.
  }
}

bool ExrSetThreads(int n) {
  if (n < 0) return false;
  chosen = true;
  try {
    Imf::setGlobalThreadCount(n);
  } catch (...) {
    return false;
  }
  if (n > 0) registerStop();
  return true;
}

int ExrThreads() {
  try {
    return Imf::globalThreadCount();
  } catch (...) {
    return 0;
  }
}
