// ostravue-cli thumbs end to end: made, then found in the cache; missing
// files as icons; files written by pattern; JSON per record.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clirun.h"
#include "image/imgwriter.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Each test builds a catalog of small generated JPEGs in a temporary directory, runs the
// command-line program on it, and checks exit status, printed text and files on disk. The order of
// runs matters: the catalog must exist before thumbs reads it, and a later run on the same cache
// directory shows what an earlier one stored. WritePhoto supplies the pictures; a failed write
// ends only that helper, and the calling test goes on.
void WritePhoto(const std::string &path, int w, int h, int shade) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  // i / 3 is the pixel index, so all three components are equal: a gray ramp that restarts every
  // 64 columns. The largest shade used, 140, peaks at 203 and still fits a byte.
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(shade + (i / 3 % w) % 64);
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * 3;
  wb.pixAspect = 1;
  wb.csp = &ICS_sRGB;
  wb.img = px.data();
  ASSERT_GT(IWInterfaceJPEG.WriteImage(path.c_str(), &wb), 0);
}

// Rendered here (0) and in worker processes (2): both paths on any machine.
class ThumbsJobs : public ::testing::TestWithParam<const char *> {};

TEST_P(ThumbsJobs, MakesThenFindsAndReportsIcons) {
  testutil::TempDir tmp;
  const std::string photos = tmp.file("photos"), cat = tmp.file("c.ctg"), cache = tmp.file("cache");
  fs::create_directories(photos);
  for (int i = 0; i < 8; i++)
    WritePhoto(photos + "/p" + std::to_string(i) + ".jpg", 300, 200, 20 * i);
  auto r = testutil::RunCli({"catalog", "add", cat, photos});
  ASSERT_EQ(r.status, 0) << r.err;
  // Removed only after cataloging, so the record stays while its file is gone: eight records give
  // seven thumbnails and one icon.
  fs::remove(photos + "/p7.jpg");

  r = testutil::RunCli({"thumbs", cat, "--cache", cache, "--size", "100", "--jobs", GetParam(),
                        "-o", tmp.file("t-%s.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 found in the cache, 7 made, 1 icons\n");
  EXPECT_TRUE(fs::exists(tmp.file("t-p0.ppm")));
  EXPECT_TRUE(fs::exists(cache + "/C000000001.jpg"));
  EXPECT_TRUE(fs::exists(cache + "/C000000002.jpg"));

  // No --size or --jobs this time: the seven made at size 100 must still count as cached.
  r = testutil::RunCli({"thumbs", cat, "--cache", cache, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 8u);
  int cached = 0, missing = 0;
  for (const auto &o : j) {
    if (o["status"] == "cached") {
      cached++;
      EXPECT_GE(o["sheet"].get<int>(), 1);
      EXPECT_EQ(o["rect"].size(), 4u);
    }
    // The comparison adds 1 when true. With seven cached and one missing out of eight, no record
    // can have another status.
    missing += o["status"] == "missing";
  }
  EXPECT_EQ(cached, 7);
  EXPECT_EQ(missing, 1);
}

INSTANTIATE_TEST_SUITE_P(ThumbsVerb, ThumbsJobs, ::testing::Values("0", "2"));

// --no-make reports what the cache holds and makes nothing, before and after
// the thumbnails are made.
TEST(ThumbsVerb, NoMakeOnlyReports) {
  testutil::TempDir tmp;
  const std::string photos = tmp.file("photos"), cat = tmp.file("c.ctg"), cache = tmp.file("cache");
  fs::create_directories(photos);
  for (int i = 0; i < 3; i++)
    WritePhoto(photos + "/p" + std::to_string(i) + ".jpg", 200, 100, 50 * i);
  ASSERT_EQ(testutil::RunCli({"catalog", "add", cat, photos}).status, 0);
  auto r = testutil::RunCli({"thumbs", cat, "--cache", cache, "--no-make"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 found in the cache, 3 absent\n");
  EXPECT_FALSE(fs::exists(cache + "/C000000001.jpg"));
  ASSERT_EQ(testutil::RunCli({"thumbs", cat, "--cache", cache}).status, 0);
  r = testutil::RunCli({"thumbs", cat, "--cache", cache, "--no-make", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 3u);
  for (const auto &o : j) EXPECT_EQ(o["status"], "cached");
  EXPECT_EQ(testutil::RunCli({"thumbs", cat, "--no-make", "-o", "x.ppm"}).status, 2);
}

TEST(ThumbsVerb, UsageAndMissingCatalog) {
  testutil::TempDir tmp;
  EXPECT_EQ(testutil::RunCli({"thumbs"}).status, 2);
  // c.ctg is not created here, so status 2 rather than 1 shows that the arguments are rejected
  // before the catalog matters.
  EXPECT_EQ(testutil::RunCli({"thumbs", "c.ctg", "--size", "0"}).status, 2);
  EXPECT_EQ(testutil::RunCli({"thumbs", "c.ctg", "--jobs", "-1"}).status, 2);
  EXPECT_EQ(testutil::RunCli({"thumbs", "c.ctg", "-o", "x.gif"}).status, 2);
  // Well-formed arguments with an absent catalog fail with 1, apart from the 2 of usage errors.
  EXPECT_EQ(testutil::RunCli({"thumbs", tmp.file("none.ctg"), "--cache", tmp.file("cache")}).status,
            1);
}

}  // namespace
