// Files of catalog records: hashing, filling records from files, locating
// moved files, migration rules, opening a record's image, cached pictures.
#include "files/pfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../image/msglog.h"
#include "db/dbstrings.h"
#include "files/pcacheimg.h"
#include "photofix.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// An index past the stored values gives "", so an unset field and a field holding an empty string
// look the same to the checks below.
std::string S(const DBRecord &r, PDBFieldID id, int i = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > i ? f.GetString(i) : "";
}

// Keeps the stored order, so front() is the folder recorded last and back() is the next one to be
// dropped.
std::vector<std::string> Locations(const DBRecord &r) {
  std::vector<std::string> v;
  const DBField &f = PDBgetField(r, PDBFlocation);
  for (int i = 0; i < f.GetNV(); i++) v.push_back(f.GetString(i));
  return v;
}

// Matches any part of a message, so tests can name the stable words and ignore whatever surrounds
// them.
bool Logged(MsgLog &log, const std::string &text) {
  for (const std::string &t : log.Texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

// The contents depend only on the index, so a longer file starts with exactly the bytes of a
// shorter one. The first term repeats every 256 bytes and a hash block is 62 x 256 bytes; the i /
// 251 term keeps adjacent blocks from being identical.
void WriteBytes(const std::string &path, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + i / 251) & 0xff);
  photofix::WriteText(path, s);
}

// Clears the process's migration rules around each test.
class Files : public ::testing::Test {
 protected:
  void SetUp() override { PclearMigrations(); }
  void TearDown() override { PclearMigrations(); }
  testutil::TempDir dir;
  // Creates the parent folders but not the last component, so P("missing") is a path to nothing,
  // and P("a/old") makes only "a".
  std::string P(const std::string &rel) {
    const fs::path p = dir.path() / rel;
    fs::create_directories(p.parent_path());
    return p.string();
  }
};

// The hash is stored in catalogs, so its sampling is fixed: up to five
// blocks of 15872 bytes, spread evenly over a larger file.
TEST_F(Files, HashSamplesFiveBlocksSpreadOverTheFile) {
  // The sizes sit on the edges of the sampling: empty, part of a block, one whole block, five
  // whole blocks, one byte more, and a file with wide gaps.
  for (size_t n :
       {size_t(0), size_t(100), size_t(15872), size_t(79360), size_t(79361), size_t(250000)}) {
    const std::string path = P("h" + std::to_string(n));
    WriteBytes(path, n);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The gap between blocks is rounded up so that the fifth block always reaches the end of the
    // file. For 250000 bytes it is 170640 / 4 + 1 = 42661, the blocks start at 0, 58533, 117066,
    // 175599 and 234132, and the last is cut to 15868 bytes.
    const size_t skip = n > 79360 ? (n - 79360) / 4 + 1 : 0;
    unsigned long want = 0;
    size_t pos = 0;
    // An empty file never enters the loop, so its expected hash is 0. A file of exactly one block
    // leaves after the first pass because pos has reached n.
    for (int b = 0; b < 5 && pos < n; b++) {
      const size_t len = std::min<size_t>(15872, n - pos);
      want ^= memhash(bytes.data() + pos, int(len), 31);
      if (len < 15872) break;
      pos += len + skip;
    }
    // Both start at -1 so that an output left unwritten cannot pass for the 0 expected of an empty
    // file.
    long hash = -1, size = -1;
    ASSERT_TRUE(PhashFile(&hash, &size, path.c_str())) << n;
    EXPECT_EQ(size, long(n));
    EXPECT_EQ(hash, long(want)) << n;
  }
  // 79360 bytes: five whole blocks, nothing skipped; one more byte samples.
  const std::string a = P("a"), b = P("b");
  // The second file is the first plus one byte. The extra byte makes the gap 1, so later blocks
  // start at 15873, 31746 and so on, and the hashes part even though the shared bytes are equal.
  WriteBytes(a, 79360);
  WriteBytes(b, 79361);
  long ha = 0, hb = 0;
  ASSERT_TRUE(PhashFile(&ha, nullptr, a.c_str()));
  ASSERT_TRUE(PhashFile(&hb, nullptr, b.c_str()));
  EXPECT_NE(ha, hb);
  // Both outputs are optional; with neither, the call still reports whether the file could be
  // hashed.
  EXPECT_TRUE(PhashFile(nullptr, nullptr, a.c_str()));
  EXPECT_FALSE(PhashFile(&ha, nullptr, P("missing").c_str()));
  EXPECT_FALSE(PhashFile(&ha, nullptr, dir.path().c_str()));  // a folder
}

TEST_F(Files, SpecialFilesAreNeverOpenedForReading) {
  // The name ends like a picture's, so a check of the suffix alone would let the pipe through.
  // Nothing ever opens it for writing, so a blocking open for reading would hang the test.
  const std::string fifo = P("x.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  long h = 0;
  EXPECT_FALSE(PhashFile(&h, nullptr, fifo.c_str()));  // would block if opened plainly
  DBRecord rec;
  EXPECT_FALSE(PgrokFile(&rec, fifo.c_str()));
  EXPECT_EQ(PDBgetField(rec, PDBFhashval).GetNV(), 0);
  PCacheImage ci;
  EXPECT_FALSE(ci.SetImage(fifo.c_str(), true));
}

TEST_F(Files, LocationListIsMostRecentFirstWithoutDuplicatesAndBounded) {
  DBRecord rec(&PDBFInfo);
  for (const char *d : {"/p/a", "/p/b", "/p/c"})
    recordFilePath(&rec, (std::string(d) + "/f.jpg").c_str());
  EXPECT_EQ(Locations(rec), (std::vector<std::string>{"/p/c", "/p/b", "/p/a"}));
  recordFilePath(&rec, "/p/a/f.jpg");  // the third moves to the front
  EXPECT_EQ(Locations(rec), (std::vector<std::string>{"/p/a", "/p/c", "/p/b"}));
  // Three folders plus these thirteen fill the list to its limit of 16 without dropping any.
  // "/p/b" is then last, because recording "/p/a" again made that one recent.
  for (int i = 0; i < 13; i++) recordFilePath(&rec, ("/q/" + std::to_string(i) + "/f.jpg").c_str());
  ASSERT_EQ(Locations(rec).size(), 16u);
  EXPECT_EQ(Locations(rec).back(), "/p/b");
  recordFilePath(&rec, "/q/new/f.jpg");  // the seventeenth folder drops the oldest
  ASSERT_EQ(Locations(rec).size(), 16u);
  EXPECT_EQ(Locations(rec).front(), "/q/new");
  EXPECT_EQ(Locations(rec).back(), "/p/c");
  EXPECT_EQ(S(rec, PDBFfile), "f.jpg");
  recordFilePath(&rec, "/top.jpg");  // the root keeps its slash
  EXPECT_EQ(Locations(rec).front(), "/");
}

// Runs a test body from another current folder and comes back.
class InFolder {
 public:
  // A constructor cannot use the ASSERT macros, so failure is kept for the caller to test through
  // ok().
  explicit InFolder(const std::string &dir) {
    char buf[PFILE_MAXPATH];
    if (getcwd(buf, sizeof buf)) back_ = buf;
    ok_ = chdir(dir.c_str()) == 0;
  }
  // Nested objects unwind in reverse order, each returning to the folder that was current when it
  // was made. If that folder could not be read, back_ is empty and the process stays where it is.
  ~InFolder() {
    if (!back_.empty() && chdir(back_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
  }
  bool ok() const { return ok_; }

 private:
  std::string back_;
  bool ok_ = false;
};

// A path relative to the current folder, or a bare file name, is recorded
// with an absolute folder, tidied without following links, so that the
// record finds its file from any folder.
TEST_F(Files, RelativePathsAreRecordedAbsoluteAndLinksKeptAsNamed) {
  fs::create_directories(dir.path() / "work/sub");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "work/link");
  std::string cwd, parent;
  {
    InFolder in((dir.path() / "work").string());
    ASSERT_TRUE(in.ok());
    // The expected folder comes from getcwd and not from dir, since the system reports the current
    // folder with links resolved and the temporary path may contain some.
    char buf[PFILE_MAXPATH];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd = buf;
    parent = cwd.substr(0, cwd.rfind('/'));
    struct Case {
      const char *given;
      std::string folder, file;
    };
    // Empty and "." components vanish, and ".." removes the component before it:
    // "/x//y/./z/../f.jpg" loses z and becomes "/x/y". At the root ".." has nothing to remove and
    // stays at "/".
    const Case cases[] = {
        {"a.jpg", cwd, "a.jpg"},
        {"./a.jpg", cwd, "a.jpg"},
        {"sub/./b.jpg", cwd + "/sub", "b.jpg"},
        {"sub//../a.jpg", cwd, "a.jpg"},
        {"../up.jpg", parent, "up.jpg"},
        {"link/c.jpg", cwd + "/link", "c.jpg"},  // the link, not where it leads
        {"/x//y/./z/../f.jpg", "/x/y", "f.jpg"},
        {"/../../f.jpg", "/", "f.jpg"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.given);
      DBRecord rec(&PDBFInfo);
      recordFilePath(&rec, c.given);
      EXPECT_EQ(Locations(rec), std::vector<std::string>{c.folder});
      EXPECT_EQ(S(rec, PDBFfile), c.file);
    }
    char out[PFILE_MAXPATH];
    EXPECT_TRUE(PabsolutePath(out, sizeof out, "sub/.."));
    EXPECT_EQ(std::string(out), cwd);
    char tiny[8];
    // A result that does not fit is refused whole: the buffer is left as an empty string, never as
    // a shortened path that might name another file.
    EXPECT_FALSE(PabsolutePath(tiny, sizeof tiny, "a-long-name.jpg"));
    EXPECT_STREQ(tiny, "");
    EXPECT_FALSE(PabsolutePath(out, sizeof out, ""));

    // A bare name makes a complete record that is found from elsewhere.
    ASSERT_TRUE(photofix::WriteJpeg(cwd + "/pic.jpg", 16, 16, 1));
    DBRecord pic(&PDBFInfo);
    ASSERT_TRUE(PgrokFile(&pic, "pic.jpg"));
    EXPECT_EQ(Locations(pic), std::vector<std::string>{cwd});
    // The parent folder holds no pic.jpg, so only the recorded absolute folder can lead to the
    // file. This object is destroyed before the outer one, which restores the folders in the right
    // order.
    InFolder away(parent);
    ASSERT_TRUE(away.ok());
    char found[PFILE_MAXPATH];
    EXPECT_EQ(PlocateFile(found, sizeof found, pic), PLFRok);
    EXPECT_EQ(std::string(found), cwd + "/pic.jpg");
  }
}

TEST_F(Files, GrokFillsRecordsFromJpegExifAndRadiance) {
  photofix::Camera cam;
  // The third name claims to be a JPEG while its content is text, so recognition has to rest on
  // the content.
  const std::string jpg = P("trip/img1.jpg"), hdr = P("trip/sky.hdr"), txt = P("trip/notes.jpg");
  ASSERT_TRUE(photofix::WriteJpeg(jpg, 64, 48, 1, &cam));
  ASSERT_TRUE(photofix::WriteRadiance(hdr, 20, 10, 0.5f));
  photofix::WriteText(txt, "not a picture");

  // Made without a field layout; filling it from a file gives it the catalog's layout, which is
  // checked first below.
  DBRecord rec;
  ASSERT_TRUE(PgrokFile(&rec, jpg.c_str()));
  EXPECT_EQ(rec.GetFieldInfo(), &PDBFInfo);
  EXPECT_EQ(S(rec, PDBFfile), "img1.jpg");
  EXPECT_EQ(Locations(rec), std::vector<std::string>{P("trip")});
  EXPECT_EQ(PDBgetField(rec, PDBFnbytes).GetInt(), long(fs::file_size(jpg)));
  EXPECT_EQ(PDBgetField(rec, PDBFxsize).GetInt(), 64);
  EXPECT_EQ(PDBgetField(rec, PDBFysize).GetInt(), 48);
  // A result of 0 from rfind with start 0 means "begins with"; the rest of the format text is left
  // open.
  EXPECT_EQ(S(rec, PDBFformat).rfind("JPEG ", 0), 0u) << S(rec, PDBFformat);
  EXPECT_EQ(S(rec, PDBFmake), "Maker");
  EXPECT_EQ(S(rec, PDBFmodel), "Model 7");
  EXPECT_EQ(S(rec, PDBFcapdate), "2005:06:07 08:09:10");
  EXPECT_FLOAT_EQ(PDBgetField(rec, PDBFexptime).GetFloat(), 0.004f);
  EXPECT_FLOAT_EQ(PDBgetField(rec, PDBFaperture).GetFloat(), 2.8f);
  EXPECT_FLOAT_EQ(PDBgetField(rec, PDBFasa).GetFloat(), 200.0f);
  EXPECT_GT(PDBgetField(rec, PDBFmodtime).GetInt(), 0);

  // The information record goes back out of the catalog record.
  _ImgInfo info;
  EXPECT_FLOAT_EQ(PsetInfo(&info, rec), 1.0f);
  EXPECT_TRUE(info.flags & IIFsource);
  EXPECT_STREQ(info.source.model, "Model 7");
  EXPECT_STREQ(info.capdate, "2005:06:07 08:09:10");
  EXPECT_FLOAT_EQ(info.aperture, 2.8f);
  EXPECT_EQ(PsetInfo(nullptr, rec), 0.0f);

  DBRecord rad;
  ASSERT_TRUE(PgrokFile(&rad, hdr.c_str()));
  EXPECT_EQ(S(rad, PDBFformat).rfind("Radiance", 0), 0u) << S(rad, PDBFformat);
  EXPECT_EQ(PDBgetField(rad, PDBFxsize).GetInt(), 20);
  // Without EXIF the capture date comes from the modification time.
  EXPECT_EQ(S(rad, PDBFcapdate).size(), 19u);

  DBRecord other;
  // A false return does not mean an untouched record: the 13 bytes of the text are still counted,
  // while the format stays empty.
  EXPECT_FALSE(PgrokFile(&other, txt.c_str()));  // not an image, but hashed
  EXPECT_EQ(PDBgetField(other, PDBFnbytes).GetInt(), 13);
  EXPECT_EQ(S(other, PDBFformat), "");
}

TEST_F(Files, PsetInfoReadsDensitiesCropAndHistory) {
  DBRecord rec(&PDBFInfo);
  rec.SetField(PDBFxdensity, 300.0f);
  rec.SetField(PDBFydensity, 600.0f);
  const long crop[4] = {1, 2, 30, 40};
  rec.SetField(PDBFcrop, crop, 4);
  const char *hist[2] = {"made", "edited"};
  rec.SetField(PDBFhistory, hist, 2);
  _ImgInfo info;
  // The result is the vertical density over the horizontal one, 600 / 300 = 2. A null destination
  // gives 0, as the test above checks.
  EXPECT_FLOAT_EQ(PsetInfo(&info, rec), 2.0f);
  EXPECT_TRUE(info.flags & IIFcrop);
  EXPECT_EQ(info.crop.xright, 30);
  EXPECT_EQ(info.crop.ybottom, 40);
  EXPECT_TRUE(info.flags & IIFcomments);
  // Each history entry becomes a line of its own in the comments, closed by a newline.
  EXPECT_NE(std::string(info.comments).find("made\n"), std::string::npos);
  EXPECT_NE(std::string(info.comments).find("edited\n"), std::string::npos);
}

TEST(Migration, GetChangeFindsTheFoldersThatDiffer) {
  // The common tail of the two paths is cut off by whole components, and what remains is the pair
  // of folders. In the first case "2004/x.jpg" goes. In the last, "ab" and "b" end in the same
  // letter but are different folders, so the cut must stop at the slash.
  struct Case {
    const char *from, *to, *od, *nd;
  } cases[] = {
      {"/Volumes/A/Photos/2004/x.jpg", "/Users/b/Pictures/2004/x.jpg", "/Volumes/A/Photos",
       "/Users/b/Pictures"},
      {"/a/old/f.jpg", "/a/new/f.jpg", "/a/old", "/a/new"},
      {"/a/x/f.jpg", "/a/xy/f.jpg", "/a/x", "/a/xy"},
      {"/ab/f.jpg", "/b/f.jpg", "/ab", "/b"},
  };
  char od[PFILE_MAXPATH], nd[PFILE_MAXPATH];
  for (const Case &c : cases) {
    ASSERT_TRUE(PFileMigration::GetChange(od, nd, c.from, c.to)) << c.from;
    EXPECT_STREQ(od, c.od);
    EXPECT_STREQ(nd, c.nd);
  }
  // The whole old path is a tail of the new one, so no differing old folder remains to make a rule
  // from.
  EXPECT_FALSE(PFileMigration::GetChange(od, nd, "/p/f.jpg", "/q/p/f.jpg"));
  EXPECT_FALSE(PFileMigration::GetChange(od, nd, nullptr, "/q/f.jpg"));
}

TEST(Migration, MatchAndMigrateRespectFolderBoundaries) {
  // Built from the two paths of one file, the rule reduces to "/a/old" becoming "/a/new". It is a
  // local object, so this test needs no clearing of the process's list.
  PFileMigration rule("/a/old/f.jpg", "/a/new/f.jpg", nullptr);
  EXPECT_EQ(rule.Match("/a/old/g.jpg"), &rule);
  EXPECT_EQ(rule.Match("/a/old"), &rule);
  EXPECT_EQ(rule.Match("/a/older/f.jpg"), nullptr);
  // Given two paths, a match also requires that the rule turns the first into the second.
  EXPECT_EQ(rule.Match("/a/old/x/g.jpg", "/a/new/x/g.jpg"), &rule);
  EXPECT_EQ(rule.Match("/a/old/g.jpg", "/b/new/g.jpg"), nullptr);
  char out[32];
  ASSERT_TRUE(rule.Migrate(out, sizeof out, "/a/old/sub/g.jpg"));
  EXPECT_STREQ(out, "/a/new/sub/g.jpg");
  EXPECT_FALSE(rule.Migrate(out, sizeof out, "/a/older/g.jpg"));
  // The result "/a/new/g.jpg" needs 13 bytes with its terminator.
  EXPECT_FALSE(rule.Migrate(out, 8, "/a/old/g.jpg"));  // does not fit
}

TEST_F(Files, MigrationRulesSurviveWritingAndReading) {
  PFMigrations = PFileMigration::FromFolders("/one/old", "/one/new", PFMigrations);
  // A trailing slash is dropped when the rule is made, and the quotes in the new folder check that
  // the written text can carry them back.
  PFMigrations = PFileMigration::FromFolders("/two/old/", "/two/\"new\"", PFMigrations);
  std::ostringstream os;
  ASSERT_EQ(WriteMigrations(&os, 1), 2);
  // The writer leaves the closing brace to its caller, so it is added here. The reader needs it to
  // know where the rules end; without it the read below returns -1.
  std::istringstream is(os.str() + "}\n");
  ASSERT_EQ(ReadMigrations(&is), 2);
  ASSERT_NE(PFMigrations, nullptr);
  // New rules go in at the head of the list, and the round trip has to keep that order, newest
  // first.
  EXPECT_STREQ(PFMigrations->GetOldDir(), "/two/old");
  EXPECT_STREQ(PFMigrations->GetNewDir(), "/two/\"new\"");
  ASSERT_NE(PFMigrations->GetNext(), nullptr);
  EXPECT_STREQ(PFMigrations->GetNext()->GetOldDir(), "/one/old");
  MsgLog log;
  std::istringstream unterminated(os.str());
  EXPECT_EQ(ReadMigrations(&unterminated), -1);
  EXPECT_TRUE(Logged(log, "Missing '}' in preferences file"));
}

TEST_F(Files, LocateFindsMovedChangedAndMigratedFiles) {
  const std::string f = P("a/old/f.jpg"), g = P("a/old/g.jpg");
  ASSERT_TRUE(photofix::WriteJpeg(f, 32, 32, 1));
  ASSERT_TRUE(photofix::WriteJpeg(g, 32, 32, 2));
  DBRecord rf, rg;
  ASSERT_TRUE(PgrokFile(&rf, f.c_str()));
  ASSERT_TRUE(PgrokFile(&rg, g.c_str()));
  char path[PFILE_MAXPATH];
  // This form takes the record itself and only searches, leaving it as it was. The form taking a
  // pointer may ask the user and updates the record with what it finds.
  EXPECT_EQ(PlocateFile(path, sizeof path, rf), PLFRok);
  EXPECT_EQ(path, f);

  // The folder moves; searching finds nothing, the user points to f.
  fs::rename(P("a/old"), P("a/new"));
  EXPECT_EQ(PlocateFile(path, sizeof path, rf), PLFRfail);
  // Static, so that the lambda can read it without capturing anything.
  static std::string chosen;
  chosen = P("a/new/f.jpg");
  auto ask = [](char *out, int len, const DBRecord &) {
    snprintf(out, size_t(len), "%s", chosen.c_str());
    return true;
  };
  // The chosen file has the record's name and content but another folder, so the answer is kept
  // twice: as the record's first location and as a rule for other files.
  EXPECT_EQ(PlocateFile(path, sizeof path, &rf, ask), PLFRmigrated);
  EXPECT_EQ(Locations(rf).front(), P("a/new"));
  ASSERT_NE(PFMigrations, nullptr);
  EXPECT_EQ(PFMigrations->GetOldDir(), P("a/old"));
  EXPECT_EQ(PFMigrations->GetNewDir(), P("a/new"));
  // The rule learned from f finds g by searching alone.
  EXPECT_EQ(PlocateFile(path, sizeof path, rg), PLFRmigrated);
  EXPECT_EQ(path, P("a/new/g.jpg"));
  // The updating form moves g's new folder to the front; f is ok now.
  EXPECT_EQ(PlocateFile(path, sizeof path, &rg, nullptr), PLFRmigrated);
  EXPECT_EQ(Locations(rg).front(), P("a/new"));
  EXPECT_EQ(PlocateFile(path, sizeof path, rf), PLFRok);
  // Back at the old place: found at an earlier location.
  fs::create_directories(P("a/old"));
  fs::rename(P("a/new/f.jpg"), P("a/old/f.jpg"));
  // The record now lists a/new before a/old. The file is missing from the first and found in the
  // second, which is what this result reports.
  EXPECT_EQ(PlocateFile(path, sizeof path, rf), PLFRputback);
  EXPECT_EQ(path, f);

  // Content changed in place: changed, and the updating form re-reads it.
  ASSERT_TRUE(photofix::WriteJpeg(f, 40, 30, 9));
  // Moved well into the future, because the rewrite may fall within the same second as the first
  // write and leave the modification time equal.
  const time_t later = time(nullptr) + 100;
  struct timespec ts[2] = {{later, 0}, {later, 0}};
  utimensat(AT_FDCWD, f.c_str(), ts, 0);
  // The searching form does not touch the record, so the next call sees the same change. Only that
  // call reads the new size and content, after which the file counts as unchanged.
  EXPECT_EQ(PlocateFile(path, sizeof path, rf), PLFRchanged);
  EXPECT_EQ(PlocateFile(path, sizeof path, &rf, nullptr), PLFRchanged);
  EXPECT_EQ(PDBgetField(rf, PDBFxsize).GetInt(), 40);
  EXPECT_EQ(PlocateFile(path, sizeof path, rf), PLFRok);
}

TEST_F(Files, RecordWithoutSizeAndHashMatchesAnyFileOfItsName) {
  const std::string f = P("two/f.jpg");
  photofix::WriteText(f, "anything");
  // Only a name and folders are set. With no size or hash to compare, a text file under the right
  // name is accepted.
  DBRecord rec(&PDBFInfo);
  rec.SetField(PDBFfile, "f.jpg");
  const char *locs[2] = {"/nonexistent/one", P("two").c_str()};
  std::string second = P("two");
  locs[1] = second.c_str();
  rec.SetField(PDBFlocation, locs, 2);
  char path[PFILE_MAXPATH];
  // The file lies in the second folder listed, so it counts as found at an earlier location and
  // not simply as ok.
  EXPECT_EQ(PlocateFile(path, sizeof path, rec), PLFRputback);
  EXPECT_EQ(path, f);
  char small[8];
  EXPECT_EQ(PlocateFile(small, sizeof small, rec), PLFRfail);  // no candidate fits
  EXPECT_EQ(PlocateFile(nullptr, 10, rec), PLFRfail);
}

TEST_F(Files, RenamedFileThePointedToIsRenamedOrRefused) {
  const std::string f = P("r/f.jpg");
  ASSERT_TRUE(photofix::WriteJpeg(f, 16, 16, 3));
  DBRecord rec;
  ASSERT_TRUE(PgrokFile(&rec, f.c_str()));
  // The content is the same under the new name, so size and hash still identify it and the user's
  // choice is accepted.
  fs::rename(f, P("r/renamed.jpg"));
  static std::string chosen;
  chosen = P("r/renamed.jpg");
  auto ask = [](char *out, int len, const DBRecord &) {
    snprintf(out, size_t(len), "%s", chosen.c_str());
    return true;
  };
  char path[PFILE_MAXPATH];
  EXPECT_EQ(PlocateFile(path, sizeof path, &rec, ask), PLFRrenamed);
  EXPECT_EQ(S(rec, PDBFfile), "renamed.jpg");
  EXPECT_EQ(PFMigrations, nullptr);  // a rename teaches no folder rule
  // Another picture under another name is refused.
  ASSERT_TRUE(photofix::WriteJpeg(P("r/other.jpg"), 16, 16, 4));
  // The record already names renamed.jpg, so that file has to go before the user is asked again.
  // The one offered next differs in both name and content.
  fs::remove(P("r/renamed.jpg"));
  chosen = P("r/other.jpg");
  EXPECT_EQ(PlocateFile(path, sizeof path, &rec, ask), PLFRfail);
  auto refuse = [](char *, int, const DBRecord &) { return false; };
  EXPECT_EQ(PlocateFile(path, sizeof path, &rec, refuse), PLFRfail);
}

TEST_F(Files, OpenImageDReportsEachFailure) {
  const std::string f = P("o/pic.jpg");
  ASSERT_TRUE(photofix::WriteJpeg(f, 16, 16, 5));
  DBRecord rec;
  ASSERT_TRUE(PgrokFile(&rec, f.c_str()));
  _ImgReader *ir = PopenImageD(rec, false);
  ASSERT_NE(ir, nullptr);
  EXPECT_EQ(ir->xres, 16);
  // The caller owns the reader it is given and closes it through the reader's own interface.
  ir->ri->Close(ir);

  struct Case {
    const char *what;
    void (*edit)(DBRecord *);
    const char *message;
  } cases[] = {
      {"no name", [](DBRecord *r) { r->ClearField(PDBFfile); }, "Missing image file name"},
      {"unknown format", [](DBRecord *r) { r->SetField(PDBFformat, "Nonesuch 8-bit"); },
       "pic.jpg: unknown image format"},
      {"missing file", [](DBRecord *r) { r->SetField(PDBFfile, "gone.jpg"); },
       "gone.jpg: cannot find image"},
  };
  for (const Case &c : cases) {
    // Each case damages its own copy, so one edit cannot hide the failure the next case expects.
    DBRecord r = rec;
    c.edit(&r);
    MsgLog log;
    EXPECT_EQ(PopenImageD(r, false), nullptr) << c.what;
    EXPECT_TRUE(Logged(log, c.message)) << c.what;
    // With the second argument true the same failure must be reported by the null result alone,
    // without a message.
    MsgLog quiet;
    EXPECT_EQ(PopenImageD(r, true), nullptr) << c.what;
    EXPECT_TRUE(quiet.Texts().empty()) << c.what;
  }
  photofix::WriteText(f, "garbage, no longer a JPEG");
  DBRecord r = rec;
  // With these fields the record would no longer fit the rewritten file. Without them the file is
  // accepted by name, so the failure comes from reading the image and not from locating it.
  r.ClearField(PDBFmodtime);
  r.ClearField(PDBFnbytes);
  r.ClearField(PDBFhashval);
  MsgLog log;
  EXPECT_EQ(PopenImageD(r, false), nullptr);
  EXPECT_TRUE(Logged(log, "image format error"));
}

TEST_F(Files, CachedPictureViewsPinOnceAndPurgedPicturesComeBack) {
  const std::string f = P("c/pic.jpg");
  ASSERT_TRUE(photofix::WriteJpeg(f, 64, 32, 6));
  PCacheImage ci;
  EXPECT_FALSE(ci.Ready());
  ASSERT_TRUE(ci.SetImage(f.c_str(), true));
  EXPECT_EQ(PDBgetField(ci.GetRecord(), PDBFxsize).GetInt(), 64);

  // The same size and colour space as the decoded picture, so the view can share the cached
  // pixels; that sharing is what holds a pin.
  _ImgStruct view{};
  view.xres = 64, view.yres = 32, view.csp = &ICS_sRGB;
  ASSERT_TRUE(ci.GetImage(&view));
  EXPECT_TRUE(ci.IsResident());
  EXPECT_EQ(ci.InUse(), 1);
  // A destination that already holds the view is not pinned a second time, so a single FreeImage
  // is enough to release it.
  ASSERT_TRUE(ci.GetImage(&view));  // the same destination again
  EXPECT_EQ(ci.InUse(), 1);

  // A part rendered into an image of a different size is a copy: no pin.
  _ImgStruct part{};
  part.xres = 8, part.yres = 8, part.csp = &ICS_sRGB;
  const _ImgRect r = {0, 16, 0, 16};
  ASSERT_TRUE(ci.GetSubimage(&part, &r));
  EXPECT_EQ(ci.InUse(), 1);
  // Freeing the copy clears its pointer and must leave the pin held by view alone.
  ci.FreeImage(&part);
  EXPECT_EQ(part.img, nullptr);

  ci.FreeImage(&view);
  EXPECT_EQ(ci.InUse(), 0);
  // Counts decodes, not requests: the three image requests so far were served by one.
  EXPECT_EQ(ci.NumRestores(), 1);

  // Purged under a tiny budget, decoded again on the next use.
  const uint32_t budget = CacheObject::tab.memoryBudget;
  CacheObject::tab.memoryBudget = 1024;
  CacheObject::tab.MakeRoom(4096);
  CacheObject::tab.memoryBudget = budget;
  EXPECT_FALSE(ci.IsResident());
  ASSERT_TRUE(ci.GetImage(&view));
  EXPECT_EQ(ci.NumRestores(), 2);
  // The new pin is released before the picture is closed. After closing, requests fail until an
  // image is set again.
  ci.FreeImage(&view);
  ci.CloseImage();
  EXPECT_FALSE(ci.Ready());
  EXPECT_FALSE(ci.GetImage(&view));
}

}  // namespace
