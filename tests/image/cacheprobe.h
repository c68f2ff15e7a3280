// A cache object that notices when the memory budget purges it: with a tiny
// budget, any allocation through CacheMalloc purges it, while plain malloc
// leaves it alone. Restores the budget on destruction.
#ifndef OSTRAVUE_TESTS_IMAGE_CACHEPROBE_H
#define OSTRAVUE_TESTS_IMAGE_CACHEPROBE_H

#include <cstdlib>

#include "cache/cache.h"

class CacheProbe : public CacheObject {
 public:
  CacheProbe() : saved_(tab.memoryBudget) {
    tab.memoryBudget = 256;
    Refill();
  }
  ~CacheProbe() override {
    if (objCache) FreeMemory();
    tab.memoryBudget = saved_;
  }
  void Refill() {
    if (!objCache) {
      objSize = 128;
      objCache = malloc(objSize);
    }
    purged = false;
  }
  bool purged = false;

 protected:
  bool RestoreMemory() override {
    Refill();
    return objCache != nullptr;
  }
  void FreeMemory() override {
    free(objCache);
    objCache = nullptr;
    purged = true;
  }

 private:
  uint32_t saved_;
};

#endif
