// The thumbnail cache on pictures written by the test: sheet numbering and
// filling, serving, deletion, purging, reduced decoding, icons, crops, moved
// files, a damaged database and two processes sharing one folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "files/pfiles.h"
#include "image/imgwriter.h"
#include "testutil.h"
#include "thumb/pthumb.h"

namespace fs = std::filesystem;

namespace {

// A w x h JPEG of noise over a colour ramp (seeded, so every file differs
// and compresses to a realistic size).
void WritePhoto(const std::string &path, int w, int h, unsigned seed) {
  // Rows are packed with no padding, so byte i belongs to column i / 3 % w. The cast comes before
  // the multiplication, so the size is computed in size_t, not int.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  uint32_t s = 2463534242u + seed * 7919u;
  for (size_t i = 0; i < px.size(); i++) {
    // One xorshift step per byte. The state must not be zero, since zero would stay zero, hence
    // the large constant under the seed.
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    // The ramp gives 0 to 199 from left to right, the noise adds 0 to 31 and the seed shifts the
    // whole picture by up to 40. Sums above 255 wrap round to dark values near the right edge.
    px[i] = static_cast<uint8_t>((i / 3 % w) * 200 / w + (s & 31) + (seed * 40) % 50);
  }
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * 3;
  wb.pixAspect = 1;
  wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality;
  wb.info.quality = 90;
  wb.img = px.data();
  // A failed assertion here returns from this helper only; the test is marked failed but its
  // caller runs on.
  ASSERT_GT(IWInterfaceJPEG.WriteImage(path.c_str(), &wb), 0);
}

DBRecord Grok(const std::string &path) {
  DBRecord r(&PDBFInfo);
  PgrokFile(&r, path.c_str());
  return r;
}

// A request and its result in one: the caller sets the n x n box, and the call overwrites xres and
// yres with the fitted size. That is why the tests take a new one for each request. The destructor
// frees the pixels.
struct Thumb {
  _ImgStruct im{};
  explicit Thumb(int n = 320) {
    im.xres = im.yres = n;
    im.csp = &ICS_sRGB;
  }
  ~Thumb() { PfreeImage(&im); }
  const uint8_t *at(int x, int y) const {
    return im.img + static_cast<size_t>(y) * im.rowsize + 3 * x;
  }
};

class ThumbCache : public testing::Test {
 protected:
  void SetUp() override {
    cache = dir.file("cache");
    photos = dir.file("photos");
    fs::create_directories(photos);
  }
  // Writes the picture on first use only, so w and h have no effect once the file exists. After a
  // test removes or renames the file, another call would write it anew.
  std::string Photo(int i, int w = 400, int h = 300) {
    const std::string p = photos + "/p" + std::to_string(i) + ".jpg";
    if (!fs::exists(p)) WritePhoto(p, w, h, static_cast<unsigned>(i));
    return p;
  }
  std::string Sheet(int id) {
    char buf[1024];
    return PcontactName(buf, sizeof buf, cache.c_str(), id);
  }
  testutil::TempDir dir;
  std::string cache, photos;
};

TEST_F(ThumbCache, SheetsFillFromOneAndServeTheSheetBeingFilled) {
  PThumbnailer tn(cache.c_str());
  ASSERT_STREQ(tn.GetCacheDirectory(), cache.c_str());
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Six thumbnails fill a sheet, so all of these land on sheet 1. A 400 x 300 picture in a box of
  // 320 comes out 320 wide and 320 * 300 / 400 = 240 high.
  for (int i = 0; i < 6; i++) {
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i))));
    EXPECT_EQ(tn.LastSource(), PThumbnailer::kMade);
    EXPECT_EQ(tn.LastSheet(), 1);
    EXPECT_EQ(t.im.xres, 320);
    EXPECT_EQ(t.im.yres, 240);
  }
  // Still in memory: served from the sheet being filled.
  Thumb again;
  ASSERT_TRUE(tn.GetThumbnail(&again.im, Grok(Photo(2))));
  EXPECT_EQ(tn.LastSource(), PThumbnailer::kCached);
  // Cells are 320 pixels wide, so the third thumbnail, index 2, starts at 2 * 320 = 640.
  EXPECT_EQ(tn.LastRect().xleft, 640);
  // The seventh writes sheet 1 and starts sheet 2.
  Thumb seventh;
  ASSERT_TRUE(tn.GetThumbnail(&seventh.im, Grok(Photo(6))));
  EXPECT_EQ(tn.LastSheet(), 2);
  EXPECT_GT(fs::file_size(Sheet(1)), 1000u);
  // Sheet 2 holds one thumbnail and is not full, so it needs this call to reach the disk, where
  // the second manager below looks for it.
  ASSERT_TRUE(tn.SyncCache());
  EXPECT_EQ(tn.NumThumbs(), 7);

  // Another manager over the same folder finds them all, from the files.
  PThumbnailer other(cache.c_str());
  EXPECT_EQ(other.NumThumbs(), 7);
  // The first and last cells of the full sheet, and the only one of the partly filled sheet.
  for (int i : {0, 5, 6}) {
    Thumb t(100);
    ASSERT_TRUE(other.GetThumbnail(&t.im, Grok(Photo(i))));
    EXPECT_EQ(other.LastSource(), PThumbnailer::kCached);
    EXPECT_EQ(t.im.xres, 100);
  }
}

// Asking whether a thumbnail is cached reads no sheet: the entry and its
// sheet file decide. An entry whose sheet is gone is dropped, so that the
// thumbnail is made again.
TEST_F(ThumbCache, PresenceNeedsTheEntryAndItsSheetOnly) {
  {
    // The block ends this manager's life, so the next one knows only what was written to the
    // folder.
    PThumbnailer tn(cache.c_str());
    for (int i = 0; i < 7; i++) {
      Thumb t;
      ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i))));
    }
    EXPECT_TRUE(tn.HasThumbnail(Grok(Photo(6))));  // the sheet being filled
    EXPECT_EQ(tn.LastSheet(), 2);
    ASSERT_TRUE(tn.SyncCache());
  }
  PThumbnailer tn(cache.c_str());
  EXPECT_TRUE(tn.HasThumbnail(Grok(Photo(3))));
  EXPECT_EQ(tn.LastSheet(), 1);
  EXPECT_EQ(tn.LastRect().xleft, 0);
  // Sheets have three columns: index 3 is column 0 of the second row, which gives left 0 and top
  // 320.
  EXPECT_EQ(tn.LastRect().ytop, 320);
  // Photo(7) writes the picture, so the answer is no for want of an entry, not of a file.
  EXPECT_FALSE(tn.HasThumbnail(Grok(Photo(7))));  // never made
  fs::remove(Sheet(1));
  // Only the entry asked for is dropped. The other five of sheet 1 are still counted, which leaves
  // 7 - 1 = 6.
  EXPECT_FALSE(tn.HasThumbnail(Grok(Photo(3))));
  EXPECT_EQ(tn.NumThumbs(), 6);  // its entry went
  Thumb t;
  ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(3))));
  EXPECT_EQ(tn.LastSource(), PThumbnailer::kMade);
}

TEST_F(ThumbCache, AMovedAndRenamedFileKeepsItsThumbnail) {
  PThumbnailer tn(cache.c_str());
  Thumb t;
  ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(1))));
  ASSERT_TRUE(tn.SyncCache());
  fs::create_directories(dir.file("moved"));
  // Both folder and name change, so a hit cannot rest on either of them.
  const std::string moved = dir.file("moved/renamed.jpg");
  fs::rename(Photo(1), moved);
  Thumb u;
  ASSERT_TRUE(tn.GetThumbnail(&u.im, Grok(moved)));
  EXPECT_EQ(tn.LastSource(), PThumbnailer::kCached);
}

TEST_F(ThumbCache, DeletingOneThumbnailTakesItsSheetAlong) {
  PThumbnailer tn(cache.c_str());
  for (int i = 0; i < 7; i++) {
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i))));
  }
  ASSERT_TRUE(tn.SyncCache());
  // Sheet 1 holds pictures 0 to 5. Deleting one removes the file and all six entries, leaving 7 -
  // 6 = 1, picture 6 on sheet 2.
  tn.DeleteThumbnail(Grok(Photo(3)));
  EXPECT_FALSE(fs::exists(Sheet(1)));
  EXPECT_EQ(tn.NumThumbs(), 1);
  // Its neighbours are made again on their next request.
  Thumb t;
  ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(0))));
  EXPECT_EQ(tn.LastSource(), PThumbnailer::kMade);
}

TEST_F(ThumbCache, DeletingFromAWrittenSheetBeingFilledGivesItsSizeBack) {
  PThumbnailer tn(cache.c_str());
  for (int i = 0; i < 2; i++) {
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i))));
  }
  ASSERT_TRUE(tn.SyncCache());
  ASSERT_GT(tn.CacheKB(), 0);
  // Both thumbnails share the one written sheet, so the count and the size both fall to zero.
  tn.DeleteThumbnail(Grok(Photo(1)));
  EXPECT_EQ(tn.CacheKB(), 0);
  EXPECT_EQ(tn.NumThumbs(), 0);
  // Filled again and written, the sheet counts once.
  Thumb t;
  ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(2))));
  ASSERT_TRUE(tn.SyncCache());
  // The sheet number is asked for, not assumed, so the check holds whichever number the refilled
  // sheet gets.
  EXPECT_EQ(tn.CacheKB(), Kbytes(static_cast<int64_t>(fs::file_size(Sheet(tn.LastSheet())))));
}

TEST_F(ThumbCache, PurgingTakesAtLeastTheExcessAndATenth) {
  PThumbnailer tn(cache.c_str());
  // 25 thumbnails make four full sheets and a fifth with a single one, the sheet being filled.
  for (int i = 0; i < 25; i++) {
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i, 640, 480))));
  }
  ASSERT_TRUE(tn.SyncCache());
  const int total = tn.CacheKB();
  ASSERT_GT(total, 30);
  // With a total of 90 the budget is 60: the excess of 30 outweighs the tenth, 9, so at least 30
  // must go.
  const int budget = total * 2 / 3;
  tn.SetCacheSize(budget);
  EXPECT_LE(tn.CacheKB(), budget);
  EXPECT_LE(tn.CacheKB(), total - total / 10);
  // Every remaining record's sheet is on disk; the sheet being filled stays.
  int onDisk = 0;
  for (int id = 1; id <= 5; id++) onDisk += fs::exists(Sheet(id));
  EXPECT_LT(onDisk, 5);
  EXPECT_TRUE(fs::exists(Sheet(5)));
  // Every picture must still be served after the purge, whether from a remaining sheet or made
  // again.
  for (int i = 0; i < 25; i++) {
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i, 640, 480))));
  }
}

TEST(ThumbSheets, ReducedDecodeFollowsTheDestination) {
  // The shift is the largest, up to 3, that keeps the reduced limit no smaller than the longer
  // side asked for. 320 >> 3 is 40, enough for 40 but not for 41, which gets 2. A limit of 0 gives
  // the full 3.
  const struct {
    int size, limit, shift;
  } cases[] = {{30, 0, 3},    {40, 320, 3},  {41, 320, 2}, {80, 320, 2},
               {160, 320, 1}, {161, 320, 0}, {30, 100, 1}};
  for (const auto &c : cases) {
    _ImgStruct im{};
    im.xres = c.size;
    im.yres = c.size / 2;
    EXPECT_EQ(DenomShift(&im, c.limit), c.shift) << c.size << " in " << c.limit;
  }
}

TEST_F(ThumbCache, IconsForMissingAndUnreadableFiles) {
  PThumbnailer tn(cache.c_str());
  // The record is taken while the file exists; it then describes a picture that is gone.
  DBRecord gone = Grok(Photo(1));
  fs::remove(Photo(1));
  Thumb t(100);
  // The call reports failure yet still fills the image, with an icon of 80 pixels that is not
  // enlarged to the box of 100.
  EXPECT_FALSE(tn.GetThumbnail(&t.im, gone));
  EXPECT_EQ(tn.LastSource(), PThumbnailer::kMissing);
  ASSERT_EQ(t.im.xres, 80);
  const uint8_t *p = t.at(40, 30);
  EXPECT_EQ(p[1], p[0] >> 1);
  EXPECT_EQ(p[2], p[0] >> 2);

  Thumb good(100);
  ASSERT_TRUE(PgenericThumbnail(&good.im, nullptr, PTSgood));
  Thumb bad(100);
  ASSERT_TRUE(PgenericThumbnail(&bad.im, nullptr, PTSbad));
  // Comparisons add 0 or 1 per pixel. The good icon must be neutral gray throughout, 80 * 80 =
  // 6400 pixels, and the bad one must show more than 60 pure white ones.
  int specks = 0, gray = 0;
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 80; x++) {
      const uint8_t *b = bad.at(x, y), *g = good.at(x, y);
      specks += b[0] == 255 && b[1] == 255 && b[2] == 255;
      gray += g[0] == g[1] && g[1] == g[2];
    }
  EXPECT_GT(specks, 60);
  EXPECT_EQ(gray, 6400);
  // A destination smaller than the icon gets it scaled down.
  Thumb small(30);
  ASSERT_TRUE(PgenericThumbnail(&small.im, nullptr, PTSgood));
  EXPECT_EQ(small.im.xres, 30);
}

TEST_F(ThumbCache, CroppedAwayPartsShowAsBackground) {
  PThumbnailer tn(cache.c_str());
  DBRecord rec = Grok(Photo(1));
  // Left, top, right, bottom in picture pixels. The thumbnail keeps the whole frame at a scale of
  // 320 / 400 = 0.8, so the crop covers 80 to 240 across and 60 to 180 down: (5, 5) lies outside
  // it and (160, 120) at its centre.
  const long crop[] = {100, 75, 300, 225};  // the middle half of 400 x 300
  rec.SetField(PDBFcrop, crop, 4);
  for (int pass = 0; pass < 2; pass++) {  // made, then from the cache
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, rec));
    ASSERT_EQ(t.im.xres, 320);
    const uint8_t *corner = t.at(5, 5), *mid = t.at(160, 120);
    EXPECT_EQ(corner[0], 200);
    EXPECT_EQ(corner[1], 200);
    EXPECT_EQ(corner[2], 200);
    // The source pixels at the centre lie between 140 and 171 for this seed, well away from the
    // background's 200.
    EXPECT_FALSE(mid[0] == 200 && mid[1] == 200 && mid[2] == 200);
    ASSERT_TRUE(tn.SyncCache());
  }
}

TEST_F(ThumbCache, ADamagedDatabaseIsSetAside) {
  // The database is planted before any manager exists, so the test has to make the folder itself.
  fs::create_directories(cache);
  {
    FILE *f = fopen((cache + "/tncache.ctg").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("CTLG = {\n\tSoftware = \"Something Else\"\n}\n", f);
    fclose(f);
  }
  PThumbnailer tn(cache.c_str());
  ASSERT_STREQ(tn.GetCacheDirectory(), cache.c_str());
  int aside = 0;
  // rfind with position 0 matches only at the start of the name, so this counts files with that
  // prefix.
  for (const auto &e : fs::directory_iterator(cache))
    aside += e.path().filename().string().rfind("tncache.ctg.damaged-", 0) == 0;
  EXPECT_EQ(aside, 1);
  Thumb t;
  ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(1))));
  ASSERT_TRUE(tn.SyncCache());
  // A missing sheet turns its thumbnails into misses, made again.
  fs::remove(Sheet(1));
  // The synced database still lists the thumbnail, so this manager starts with an entry whose
  // sheet is gone.
  PThumbnailer fresh(cache.c_str());
  Thumb u;
  ASSERT_TRUE(fresh.GetThumbnail(&u.im, Grok(Photo(1))));
  EXPECT_EQ(fresh.LastSource(), PThumbnailer::kMade);
}

TEST_F(ThumbCache, TwoProcessesShareOneFolder) {
  // All pictures are written before the fork, so the children never write the same one at once.
  for (int i = 0; i < 20; i++) Photo(i);
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      PThumbnailer tn(cache.c_str());
      bool ok = true;
      // Interleaved halves, with some overlap between the two.
      for (int i = k * 8; i < k * 8 + 12; i++) {
        Thumb t;
        // The call stands before ok, so a failure does not stop the later requests.
        ok = tn.GetThumbnail(&t.im, Grok(Photo(i))) && ok;
        if (i % 3 == 0) ok = tn.SyncCache() && ok;
      }
      ok = tn.SyncCache() && ok;
      // _exit runs no destructors, so the child neither cleans up the parent's test folder nor
      // relies on the manager's destructor to save; the sync above does that. The exit status
      // carries the result to the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  PThumbnailer tn(cache.c_str());
  // At least 20, not exactly: the children make 12 requests each, and the four shared pictures may
  // be stored twice.
  EXPECT_GE(tn.NumThumbs(), 20);
  for (int i = 0; i < 20; i++) {
    Thumb t;
    ASSERT_TRUE(tn.GetThumbnail(&t.im, Grok(Photo(i)))) << i;
    EXPECT_EQ(tn.LastSource(), PThumbnailer::kCached) << i;
  }
}

}  // namespace
