// Thumbnails rendered by a worker over the pipe protocol: a picture comes
// back fitted into a cell, a missing file and a file that is not a picture
// come back with their statuses, names with any bytes travel whole, and the
// worker's loop ends when its requests end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "catalog/ostravue.h"
#include "files/pfiles.h"
#include "photofix.h"
#include "testutil.h"
#include "thumb/pthumbsheet.h"
#include "thumb/ptworker.h"

namespace fs = std::filesystem;

namespace {

DBRecord Grok(const std::string &path) {
  DBRecord r(&PDBFInfo);
  PgrokFile(&r, path.c_str());
  return r;
}

TEST(ThumbWorker, RepliesInTurnWithEveryStatus) {
  testutil::TempDir dir;
  // A folder name with a tab and a newline: the request carries bytes, not
  // lines.
  const std::string folder = dir.file("odd\tname\nhere");
  fs::create_directories(folder);
  const std::string photo = folder + "/wide.jpg", text = folder + "/notes.jpg";
  ASSERT_TRUE(photofix::WriteJpeg(photo, 640, 400, 3));
  photofix::WriteText(text, "not a picture at all");
  DBRecord gone = Grok(photo);
  gone.SetField(PDBFfile, "gone.jpg");

  int req[2], rep[2];
  ASSERT_EQ(pipe(req), 0);
  ASSERT_EQ(pipe(rep), 0);
  int served = -1;
  std::thread worker([&] {
    served = PTserveRequests(req[0], rep[1]);
    close(rep[1]);
  });
  struct Case {
    DBRecord rec;
    PTWStatus want;
    int w, h;
  } cases[] = {{Grok(photo), PTWrendered, PThumbCell, 200},
               {gone, PTWmissing, 0, 0},
               {Grok(text), PTWunreadable, 0, 0}};
  for (const Case &c : cases) ASSERT_TRUE(PTwriteRequest(req[1], c.rec));
  close(req[1]);  // the worker answers what it has, then ends
  for (const Case &c : cases) {
    _ImgStruct im{};
    EXPECT_EQ(PTreadReply(rep[0], &im), c.want);
    EXPECT_EQ(im.xres, c.w);
    EXPECT_EQ(im.yres, c.h);
    if (c.want == PTWrendered) {
      ASSERT_NE(im.img, nullptr);
      // The picture itself came through: it is not one flat colour.
      const uint8_t *first = im.img, *mid = im.img + (im.yres / 2) * im.rowsize + im.xres * 3 / 2;
      EXPECT_NE(std::string(first, first + 3), std::string(mid, mid + 3));
    }
    PfreeImage(&im);
  }
  _ImgStruct none{};
  EXPECT_EQ(PTreadReply(rep[0], &none), PTWbroken);  // the pipe ended
  worker.join();
  close(req[0]);
  close(rep[0]);
  EXPECT_EQ(served, 3);
}

// A request that is not of the format ends the loop without an answer.
TEST(ThumbWorker, MalformedRequestsEndTheLoop) {
  int req[2], rep[2];
  ASSERT_EQ(pipe(req), 0);
  ASSERT_EQ(pipe(rep), 0);
  const int32_t bad[3] = {100, 7, 99};  // 99 locations: too many
  ASSERT_EQ(write(req[1], bad, sizeof bad), ssize_t(sizeof bad));
  close(req[1]);
  EXPECT_EQ(PTserveRequests(req[0], rep[1]), 0);
  close(rep[1]);
  char c;
  EXPECT_EQ(read(rep[0], &c, 1), 0);  // nothing was written
  close(req[0]);
  close(rep[0]);
}

}  // namespace
