// Orientation flags: the eight orientations, their mappings and round trips.
#include "display/porient.h"

#include <gtest/gtest.h>

#include "catalog/ostravue.h"
#include "db/dbrecord.h"

namespace {

POrient Make(int deg, int flip, int w = 4, int h = 3) {
  DBRecord rec(&PDBFInfo);
  rec.SetField(PDBFxsize, static_cast<long>(w));
  rec.SetField(PDBFysize, static_cast<long>(h));
  rec.SetField(PDBForient, static_cast<long>(deg));
  rec.SetField(PDBFflip, static_cast<long>(flip));
  return POrient(&rec);
}

struct Case {
  int deg, flip;
  int w, h;      // oriented size of a 4 x 3 picture
  int x00, y00;  // where file pixel (0, 0) lands
};

TEST(POrient, EveryOrientationMapsAndRoundTrips) {
  const Case cases[] = {
      {0, 0, 4, 3, 0, 0}, {90, 0, 3, 4, 2, 0}, {180, 0, 4, 3, 3, 2}, {270, 0, 3, 4, 0, 3},
      {0, 1, 4, 3, 3, 0}, {0, 2, 4, 3, 0, 2},  {90, 1, 3, 4, 0, 0},  {-90, 0, 3, 4, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.deg << " degrees, flip " << c.flip);
    const POrient o = Make(c.deg, c.flip);
    EXPECT_EQ(o.GetWidth(), c.w);
    EXPECT_EQ(o.GetHeight(), c.h);
    int x, y;
    o.MapToCorrect(&x, &y, 0, 0);
    EXPECT_EQ(x, c.x00);
    EXPECT_EQ(y, c.y00);
    for (int fy = 0; fy < 3; fy++)
      for (int fx = 0; fx < 4; fx++) {
        int ox, oy, bx, by;
        o.MapToCorrect(&ox, &oy, fx, fy);
        ASSERT_TRUE(ox >= 0 && ox < c.w && oy >= 0 && oy < c.h);
        o.MapToOrig(&bx, &by, ox, oy);
        EXPECT_EQ(bx, fx);
        EXPECT_EQ(by, fy);
      }
  }
}

TEST(POrient, RotationsComposeAndSmallAnglesDoNothing) {
  POrient o;
  o.SetOrigSize(4, 3);
  for (int i = 0; i < 4; i++) o.RotateCW(90);
  EXPECT_TRUE(o.IsNoop());
  o.RotateCW(30);
  o.RotateCW(320);
  EXPECT_TRUE(o.IsNoop());
  // A flip after a quarter turn mirrors the oriented picture: left to right.
  o.RotateCW(90);
  o.HFlip();
  int x, y;
  o.MapToCorrect(&x, &y, 0, 0);  // top-left ends top-left after turn + mirror
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(o.IsNoop());
}

}  // namespace
