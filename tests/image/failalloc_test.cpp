// Failed allocations while pictures are read and thumbnails rendered: for
// each format, the loop fails the 1st, 2nd, 3rd ... large allocation (the
// cache's and the readers' buffers) of opening the file and rendering a
// thumbnail of it, until a render makes no more allocations than the one
// failed. Every failed render is reported as a memory failure and cleaned
// up (the sanitizer build checks for leaks); a render that gets over the
// failure gives the same picture as one that never failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "exrfix.h"
#include "image/imgreader.h"
#include "msglog.h"
#include "photofix.h"
#include "testutil.h"
#include "tifffix.h"

namespace {

// A thumbnail of the picture at path, as the browser renders one (24-bit,
// half the size); empty when opening or rendering failed.
std::vector<uint8_t> Thumbnail(const std::string &path) {
  _ImgReader *ir = PopenImageF(path.c_str(), 0, nullptr);
  if (!ir) return {};
  _ImgStruct im{};
  im.xres = ir->xres / 2;
  im.yres = ir->yres / 2;
  im.csp = &ICS_sRGB;
  std::vector<uint8_t> px;
  if (PrenderImageR(&im, ir, 0)) {
    for (int y = 0; y < im.yres; y++)
      px.insert(px.end(), im.img + static_cast<size_t>(y) * im.rowsize,
                im.img + static_cast<size_t>(y) * im.rowsize + 3 * im.xres);
    PfreeImage(&im);
  }
  ir->ri->Close(ir);
  return px;
}

struct Format {
  const char *name;
  std::function<bool(const std::string &)> make;
};

const Format kFormats[] = {
    {"jpg", [](const std::string &p) { return photofix::WriteJpeg(p, 48, 32, 3); }},
    {"hdr", [](const std::string &p) { return photofix::WriteRadiance(p, 48, 32, 0.5f); }},
    {"tif",
     [](const std::string &p) {
       tifffix::Recipe r;
       r.w = 48, r.h = 32, r.rps = 8;
       return tifffix::Make(p, r, tifffix::Pattern8(r.w, r.h, 3));
     }},
    {"exr",
     [](const std::string &p) {
       exrfix::Recipe r;
       r.w = 48, r.h = 32;
       return exrfix::write(p, r);
     }},
};

TEST(FailedAllocation, EveryReaderAndTheThumbnailRenderUnwind) {
  testutil::TempDir dir;
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.file(std::string("picture.") + f.name);
    ASSERT_TRUE(f.make(path));
    const std::vector<uint8_t> want = Thumbnail(path);
    ASSERT_FALSE(want.empty());
    int failures = 0;
    for (long n = 1;; n++) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
      MsgLog log;
      CacheFailAllocation(n);
      const std::vector<uint8_t> got = Thumbnail(path);
      const long failed = CacheAllocationsFailed();
      CacheFailAllocation(0);
      if (!failed) {  // past the render's last allocation
        EXPECT_EQ(got, want);
        break;
      }
      failures++;
      if (!got.empty()) {
        EXPECT_EQ(got, want) << "a render that got over the failure";
        continue;
      }
      bool reported = false;
      for (const MsgLog::Msg &m : log.Messages()) reported = reported || m.cls == "memory";
      EXPECT_TRUE(reported) << "a failed render without a memory message";
      ASSERT_LT(n, 1000) << "the allocations never end";
    }
    EXPECT_GT(failures, 0) << "the hook never reached the reader";
    RecordProperty(std::string(f.name) + " allocations failed", failures);
  }
}

// The hook itself: the nth counted allocation fails once, and disarmed
// nothing fails.
TEST(FailedAllocation, TheHookFailsTheNthAllocationOnly) {
  MsgLog log;
  CacheFailAllocation(3);
  std::vector<bool> got;
  for (int i = 0; i < 5; i++) {
    void *m = BufferMalloc(64);
    got.push_back(m != nullptr);
    free(m);
  }
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true}));
  EXPECT_EQ(CacheAllocationsCounted(), 5);
  EXPECT_EQ(CacheAllocationsFailed(), 1);
  CacheFailAllocation(0);
  void *m = CACHE_MALLOC(64);
  EXPECT_NE(m, nullptr);
  free(m);
  EXPECT_EQ(CacheAllocationsFailed(), 0);
  CacheFailAllocation(1);
  EXPECT_EQ(CACHE_MALLOC(64), nullptr);
  CacheFailAllocation(0);
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0].cls, "memory");
}

}  // namespace
