// The choice of records for a sampled histogram.
#include "tone/tmsample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(SampleRecords, OneRecordFromEveryGroup) {
  for (int64_t every : {1, 2, 3, 5, 16}) {
    SCOPED_TRACE(every);
    for (int64_t g = 0; g < 500; g++) {
      int taken = 0;
      for (int64_t i = g * every; i < (g + 1) * every; i++) taken += tmSampleRecord(i, every);
      ASSERT_EQ(taken, 1) << "group " << g;
    }
  }
  EXPECT_TRUE(tmSampleRecord(7, 0));  // no sampling: every record
}

// Content that repeats: `on` records of one kind, then `off` of another. A
// sample at a fixed period sees a single kind when the period matches; this
// one sees each kind in about its share, whatever the period.
TEST(SampleRecords, StripedContentIsSeenInItsProportion) {
  for (int64_t every : {2, 3, 4, 5, 8}) {
    for (int64_t on = 1; on <= 20; on++) {
      for (int64_t off : {on, on + 1, 2 * on}) {
        SCOPED_TRACE("every " + std::to_string(every) + ", stripes " + std::to_string(on) + "/" +
                     std::to_string(off));
        const int64_t n = every * (on + off) * 64;
        int64_t taken = 0, taken_on = 0;
        for (int64_t i = 0; i < n; i++) {
          if (!tmSampleRecord(i, every)) continue;
          taken++;
          taken_on += i % (on + off) < on;
        }
        const double share = double(on) / double(on + off);
        EXPECT_NEAR(double(taken_on) / double(taken), share, 0.05);
      }
    }
  }
}

}  // namespace
