// Record lists filled a record at a time grow geometrically: appending n
// records moves the array O(log n) times, not n / 32 times, while the
// small capacities stay as stated (10, then 43).
#include <gtest/gtest.h>

#include "db/dbreclist.h"
#include "db/dbschema.h"

namespace {

TEST(RecordListGrowth, AppendingReallocatesLogarithmically) {
  DBFieldInfo fi;
  fi.Field("Name", DBDTstring, nullptr, DBFDindex);
  struct Case {
    const char *how;
    int step;  // records per Resize; 0: NewRecord
  } cases[] = {{"NewRecord", 0}, {"Resize by 1", 1}, {"Resize by 64", 64}};
  for (const Case &c : cases) {
    DBRecordList l(&fi);
    int moves = 0, cap = l.GetCapacity();
    while (l.GetSize() < 200000) {
      if (c.step) {
        const int want = l.GetSize() + c.step;
        ASSERT_EQ(l.Resize(want), want) << c.how;
      } else {
        l.NewRecord().SetField(0, "x");
      }
      if (l.GetCapacity() != cap) {
        // Never less than half the old capacity added, once past the start.
        if (cap > 64) {
          EXPECT_GE(l.GetCapacity(), cap + cap / 2) << c.how;
        }
        cap = l.GetCapacity();
        moves++;
      }
    }
    EXPECT_LE(moves, 30) << c.how;
    // The records moved with the array keep their values.
    if (!c.step) {
      EXPECT_STREQ(l[12345][0].GetString(0), "x");
    }
  }
  DBRecordList l(&fi);
  EXPECT_EQ((l.Resize(10), l.GetCapacity()), 10);
  EXPECT_EQ((l.Resize(11), l.GetCapacity()), 43);
}

}  // namespace
