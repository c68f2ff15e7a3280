// The verification of records' image files: the order of the visits, files
// found at an earlier location, changed files, forced refreshes, progress
// and cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "core/exchange/records/precverify.h"
#include "db/dbreclist.h"
#include "files/pfiles.h"
#include "photofix.h"
#include "testutil.h"

namespace {

std::string Str(const DBRecord &r, PDBFieldID id, int k = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > k && f.GetString(k) ? f.GetString(k) : "";
}

// A record of the file at path, as catalogued.
DBRecord Of(const std::string &path) {
  DBRecord r(&PDBFInfo);
  EXPECT_TRUE(recordFileInfo(&r, path.c_str())) << path;
  return r;
}

}  // namespace

TEST(Verify, OrdersByLocationThenName) {
  DBRecordList l(&PDBFInfo);
  const char *rows[][2] = {{"/b", "x.jpg"}, {"/a", "z.jpg"}, {"/a", "y.jpg"}, {"/b", "a.jpg"}};
  for (auto &row : rows) {
    DBRecord &r = l.NewRecord();
    r.SetField(PDBFlocation, row[0]);
    r.SetField(PDBFfile, row[1]);
  }
  EXPECT_EQ(PverifyOrder(l, {}), (std::vector<int>{2, 1, 3, 0}));
  EXPECT_EQ(PverifyOrder(l, {0, 1}), (std::vector<int>{1, 0}));
}

TEST(Verify, FilesFoundElsewhereOrChangedUpdateTheirRecords) {
  testutil::TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  photofix::WriteText(a + "/same.txt", "unchanged");
  photofix::WriteText(a + "/edit.txt", "before");
  photofix::WriteText(a + "/moved.txt", "moved back");
  DBRecordList l(&PDBFInfo);
  l.NewRecord() = Of(a + "/same.txt");
  l.NewRecord() = Of(a + "/edit.txt");
  // Catalogued in a, then seen in b: its file is back in a only.
  DBRecord moved = Of(a + "/moved.txt");
  photofix::WriteText(b + "/moved.txt", "moved back");
  recordFilePath(&moved, (b + "/moved.txt").c_str());
  std::filesystem::remove(b + "/moved.txt");
  l.NewRecord() = moved;
  photofix::WriteText(a + "/edit.txt", "after, longer");
  // Edited a moment later: a file of the same time counts as unchanged.
  std::filesystem::last_write_time(
      a + "/edit.txt", std::filesystem::last_write_time(a + "/edit.txt") + std::chrono::seconds(5));

  std::vector<std::string> changed;
  std::vector<int> pct;
  PVerifyCallbacks cb;
  cb.fileChanged = [&](const DBRecord &before, const DBRecord &now) {
    EXPECT_NE(PDBgetField(before, PDBFnbytes).GetInt(0), PDBgetField(now, PDBFnbytes).GetInt(0));
    changed.push_back(Str(now, PDBFfile));
  };
  cb.progress = [&](int p) {
    pct.push_back(p);
    return true;
  };
  PVerifyResult res;
  EXPECT_EQ(PverifyRecords(&l, {}, false, cb, &res), 3);
  EXPECT_TRUE(res.changed);
  EXPECT_EQ(changed, (std::vector<std::string>{"edit.txt"}));
  EXPECT_EQ(pct, (std::vector<int>{33, 66, 100}));
  // The changed and the moved record, each with its copy as it was.
  ASSERT_EQ(res.updated.size(), 2u);
  ASSERT_EQ(res.before.GetSize(), 2);
  for (size_t k = 0; k < 2; ++k) EXPECT_FALSE(res.before[int(k)] == l[res.updated[k]]);
  EXPECT_EQ(Str(l[2], PDBFlocation), a);
  EXPECT_EQ(PDBgetField(l[1], PDBFnbytes).GetInt(0), long(std::string("after, longer").size()));
  // All in place now: nothing to report.
  PverifyRecords(&l, {}, false, PVerifyCallbacks(), &res);
  EXPECT_FALSE(res.changed);
  EXPECT_TRUE(res.updated.empty());
}

TEST(Verify, ForceRefreshesImagesAndSkipsFilesThatAreNone) {
  testutil::TempDir dir;
  const std::string pic = dir.file("p.jpg"), txt = dir.file("n.txt");
  ASSERT_TRUE(photofix::WriteJpeg(pic, 40, 30, 1));
  photofix::WriteText(txt, "no image");
  DBRecordList l(&PDBFInfo);
  l.NewRecord() = Of(pic);
  // The text file was last seen in a folder it has left since.
  DBRecord moved = Of(txt);
  std::filesystem::create_directories(dir.file("left"));
  photofix::WriteText(dir.file("left/n.txt"), "no image");
  recordFilePath(&moved, dir.file("left/n.txt").c_str());
  std::filesystem::remove_all(dir.file("left"));
  l.NewRecord() = moved;
  int changed = 0, steps = 0;
  PVerifyCallbacks cb;
  cb.fileChanged = [&](const DBRecord &, const DBRecord &) { ++changed; };
  cb.progress = [&](int) { return ++steps > 0; };
  PVerifyResult res;
  PverifyRecords(&l, {}, true, cb, &res);
  // The image was opened and read (its size now known); the text file
  // could not be opened and is passed over without a step of progress, but
  // where it was found is kept.
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(res.changed);
  EXPECT_EQ(PDBgetField(l[0], PDBFxsize).GetInt(0), 40);
  EXPECT_EQ(Str(l[1], PDBFlocation), dir.path().string());
  EXPECT_EQ(res.updated, (std::vector<int>{0, 1}));
}

TEST(Verify, ACancelAtAMissingFileEndsTheVerification) {
  testutil::TempDir dir;
  DBRecordList l(&PDBFInfo);
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
    DBRecord &r = l.NewRecord();
    r.SetField(PDBFfile, name);
    r.SetField(PDBFlocation, dir.file("gone").c_str());
  }
  static int asked = 0;
  asked = 0;
  for (bool cancel : {false, true}) {
    PVerifyCallbacks cb;
    cb.ask = [](char *, int, const DBRecord &) {
      ++asked;
      return false;
    };
    cb.cancelled = [cancel] { return cancel; };
    PVerifyResult res;
    asked = 0;
    PverifyRecords(&l, {}, false, cb, &res);
    EXPECT_EQ(asked, cancel ? 1 : 3);
    EXPECT_EQ(res.stopped, cancel);
    EXPECT_FALSE(res.changed);
  }
}
