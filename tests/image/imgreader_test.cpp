// The reader registry, suffix matching, opening files with the right reader,
// error reports, and the file-name and file-system helpers.
#include "image/imgreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "msglog.h"
#include "synth_reader.h"
#include "testutil.h"

namespace {

// Restores the registry after a test that changes it.
class RegistryGuard {
 public:
  // Takes all PIREADER_MAX pointers, not just the ones in use, so that the destructor also puts
  // back the null slots behind them. Only the pointers are saved; the interfaces they lead to are
  // not copied.
  RegistryGuard() { std::memcpy(saved_, PIReaderI, sizeof saved_); }
  ~RegistryGuard() { std::memcpy(PIReaderI, saved_, sizeof saved_); }

 private:
  const _ImgReaderInterface *saved_[PIREADER_MAX];
};

int RegistryCount() {
  int n = 0;
  while (n < PIREADER_MAX && PIReaderI[n]) n++;
  return n;
}

TEST(ImgReader, MatchSuffix) {
  // A suffix list is one string of parts divided by dots: the format's name first, then its
  // suffixes. The name counts as a match too, which is why "Tiff" and "jpeg" are expected to
  // succeed below.
  const _ImgReaderInterface tiff = {"TIFF.tif", nullptr, nullptr, nullptr,
                                    nullptr,    nullptr, nullptr, nullptr};
  const _ImgReaderInterface jpeg = {
      "JPEG.jpg.jfif.jff.jiff", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const _ImgReaderInterface nolist = {nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr};
  // A suffix has to equal one whole part, letter case aside. "jf" is only the beginning of "jfif",
  // and "jiffy" runs past "jiff"; "g.jfif" does occur in the JPEG list as a plain substring, but
  // it crosses a dot and must fail. A null interface, a null list and a null or empty suffix give
  // 0.
  struct Case {
    const _ImgReaderInterface *iri;
    const char *sfx;
    int want;
  } cases[] = {
      {&tiff, "TIF", 1},   {&tiff, "Tiff", 1},  {&tiff, "tif", 1},    {&tiff, "ti", 0},
      {&tiff, "tiffs", 0}, {&tiff, "", 0},      {&tiff, nullptr, 0},  {&tiff, "tif.", 0},
      {&tiff, ".tif", 0},  {&jpeg, "jpeg", 1},  {&jpeg, "JFF", 1},    {&jpeg, "jf", 0},
      {&jpeg, "jiff", 1},  {&jpeg, "jiffy", 0}, {&jpeg, "g.jfif", 0}, {&nolist, "tif", 0},
      {nullptr, "tif", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(PmatchSuffix(c.iri, c.sfx), c.want) << (c.sfx ? c.sfx : "(null)");
}

TEST(ImgReader, FileNamesAndSuffixes) {
  struct Case {
    const char *path;
    const char *name;    // PgetFilename
    const char *suffix;  // PgetSuffix, null for none
  } cases[] = {
      {"photo.jpg", "photo.jpg", "jpg"}, {"/a/b/photo.JPG", "photo.JPG", "JPG"},
      {"a.b/c", "c", nullptr},           {"x.", "x.", nullptr},
      {".hdr", ".hdr", "hdr"},           {"dir/photo.tar.gz", "photo.tar.gz", "gz"},
      {"photo", "photo", nullptr},       {"dir/", "", nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(PgetFilename(c.path), c.name) << c.path;
    const char *s = PgetSuffix(c.path);
    if (c.suffix) {
      EXPECT_STREQ(s, c.suffix) << c.path;
      // Equal end addresses show that the result is the tail of the caller's own string and not a
      // copy, so it lives only as long as the path does.
      EXPECT_EQ(s + std::strlen(s), c.path + std::strlen(c.path)) << "points into the path";
    } else {
      EXPECT_EQ(s, nullptr) << c.path;
    }
  }
  EXPECT_EQ(PgetFilename(nullptr), nullptr);
  // For a null path the suffix is a fixed text instead of null, and that text must not match the
  // synthetic reader.
  EXPECT_STREQ(PgetSuffix(nullptr), "NO FILE");
  EXPECT_EQ(PmatchSuffix(&synth::kInterface, PgetSuffix(nullptr)), 0);
}

TEST(ImgReader, RegistryFillsUpAndTargets) {
  RegistryGuard guard;
  const int builtin = RegistryCount();
  EXPECT_LE(builtin, 4);
  EXPECT_EQ(PaddIReaderI(nullptr), 0);
  // The last slot stays null as the end mark, so PIREADER_MAX - 1 entries are the most that fit.
  // Odd indices get kInterface and even ones kJpegLike, which lets the number of matches be worked
  // out below.
  for (int i = builtin; i < PIREADER_MAX - 1; i++)
    ASSERT_EQ(PaddIReaderI(i % 2 ? &synth::kInterface : &synth::kJpegLike), 1) << i;
  EXPECT_EQ(PaddIReaderI(&synth::kInterface), 0);
  EXPECT_EQ(RegistryCount(), PIREADER_MAX - 1);
  EXPECT_EQ(PIReaderI[PIREADER_MAX - 1], nullptr);

  const _ImgReaderInterface *list[PIREADER_MAX];
  const int n = PtargetReader(list, "SY");
  int want = 0;
  for (int i = builtin; i < PIREADER_MAX - 1; i++) want += i % 2;
  ASSERT_EQ(n, want);
  for (int i = 0; i < n; i++) EXPECT_EQ(list[i], &synth::kInterface);
  EXPECT_EQ(list[n], nullptr);
  EXPECT_EQ(PtargetReader(list, "nothing"), 0);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(PtargetReader(nullptr, "syn"), 0);
}

// Two formats that answer to the same suffix: the later registration is
// tried first; when it declines the file, the earlier one gets it.
TEST(ImgReader, OpenPicksTheReaderBySuffix) {
  RegistryGuard guard;
  MsgLog log;
  testutil::TempDir dir;
  // Static, so that the registered pointer stays valid until guard, which is declared earlier and
  // therefore destroyed later, has restored the registry.
  static const _ImgReaderInterface kOther = {"Other.syn",    synth::Open, nullptr,
                                             synth::GetInfo, nullptr,     nullptr,
                                             synth::ReadRec, synth::Close};
  ASSERT_EQ(PaddIReaderI(&synth::kInterface), 1);
  ASSERT_EQ(PaddIReaderI(&kOther), 1);
  // "Sy" is missing from kOther's list, so that file goes to kInterface although kOther was
  // registered later. In "dir.syn/photo" the dot belongs to the directory, so there is no suffix;
  // "missing.syn" has a suffix that matches but no file behind it.
  struct Case {
    const char *name;
    bool create;
    const _ImgReaderInterface *want;  // null: no reader
  } cases[] = {
      {"photo.syn", true, &kOther},
      {"photo.SYN", true, &kOther},
      {"photo.Sy", true, &synth::kInterface},
      {"photo.synth", true, &synth::kInterface},
      {"photo.OTHER", true, &kOther},
      {"photo.synthx", true, nullptr},
      {"photo", true, nullptr},
      {"dir.syn/photo", false, nullptr},
      {"missing.syn", false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    synth::Reset();
    const std::string path = dir.file(c.name);
    if (c.create) std::ofstream(path) << "synthetic";
    _ImgReader *ir = PopenImageF(path.c_str(), 0, nullptr);
    if (!c.want) {
      EXPECT_EQ(ir, nullptr);
    } else {
      ASSERT_NE(ir, nullptr);
      EXPECT_EQ(synth::g_opens, 1);
      EXPECT_STREQ(ir->file, path.c_str());
      synth::Close(ir);
    }
  }
  // The quiet argument is 0 throughout the loop, yet an unknown suffix or a missing file just
  // gives null without a message.
  EXPECT_TRUE(log.Messages().empty());

  // With an interface given, only that one is tried, whatever the suffix.
  const std::string odd = dir.file("photo.tif");
  std::ofstream(odd) << "synthetic";
  synth::Reset();
  _ImgReader *ir = PopenImageF(odd.c_str(), 0, &synth::kInterface);
  ASSERT_NE(ir, nullptr);
  synth::Close(ir);
  EXPECT_EQ(PopenImageF(nullptr, 0, &synth::kInterface), nullptr);
}

TEST(ImgReader, OpenReportsAndClosesAFailedReader) {
  RegistryGuard guard;
  MsgLog log;
  testutil::TempDir dir;
  ASSERT_EQ(PaddIReaderI(&synth::kInterface), 1);
  const std::string path = dir.file("bad.syn");
  std::ofstream(path) << "synthetic";
  for (int quiet : {0, 1}) {
    log.Clear();
    synth::Config cfg;
    cfg.openErr = IREformat;
    synth::Reset(cfg);
    EXPECT_EQ(PopenImageF(path.c_str(), quiet, nullptr), nullptr);
    EXPECT_EQ(synth::g_opens, 1);
    // PopenImageF closes the failed reader itself, because the caller gets null and would have
    // nothing to close.
    EXPECT_EQ(synth::g_closes, 1);
    const auto msgs = log.Messages();
    if (quiet) {
      EXPECT_TRUE(msgs.empty());
    } else {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0].cls, "data");
      EXPECT_EQ(msgs[0].text, path + ": Format error: synthetic open failure");
    }
  }
}

TEST(ImgReader, ReportReaderError) {
  MsgLog log;
  synth::Reader rd;
  std::snprintf(rd.file, sizeof rd.file, "/x/y.syn");
  struct Case {
    ImgReadErr code;
    const char *cls;
    const char *text;
  } cases[] = {
      {IREunsupported, "parameter", "Unsupported feature"},
      {IREtruncated, "data", "Truncated file"},
      {IREformat, "data", "Format error"},
      {IREread, "system", "Read error"},
      {IREmemory, "memory", "Out of memory"},
      {IREunknown, "parameter", "Unknown error"},
      {static_cast<ImgReadErr>(42), "parameter", "Unknown error"},
  };
  // The code 42 lies outside the enumeration and must fall back to the same class and text as
  // IREunknown.
  for (const Case &c : cases) {
    log.Clear();
    rd.errCode = c.code;
    std::snprintf(rd.errMsg, sizeof rd.errMsg, "detail %d", c.code);
    PreportReaderErr(&rd);
    const auto msgs = log.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].cls, c.cls);
    EXPECT_EQ(msgs[0].text,
              std::string("/x/y.syn: ") + c.text + ": detail " + std::to_string(c.code));
  }
  log.Clear();
  // errMsg still holds "detail 42" from the loop, so the silence comes from the code IREnone and
  // not from an empty text.
  rd.errCode = IREnone;
  PreportReaderErr(&rd);
  PreportReaderErr(nullptr);
  EXPECT_TRUE(log.Messages().empty());

  // Texts that fill their arrays without a terminator stay within them, and
  // the message is cut to the shared buffer.
  std::memset(rd.file, 'f', sizeof rd.file);
  std::memset(rd.errMsg, 'm', sizeof rd.errMsg);
  rd.errCode = IREread;
  PreportReaderErr(&rd);
  const auto msgs = log.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_LT(msgs[0].text.size(), static_cast<size_t>(DMESSAGE_BUFSIZ));
  EXPECT_EQ(msgs[0].text.substr(0, 4), "ffff");
}

TEST(ImgReader, FileSystemHelpers) {
  testutil::TempDir dir;
  const std::string file = dir.file("f.txt");
  std::ofstream(file) << "x";
  // Access time first, then modification time. The two differ so that getfiletime is seen to
  // return the second.
  struct utimbuf times = {1000000000, 1234567890};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  // Three answers are possible: 1 for a directory, 0 for an ordinary file, -1 for a missing or
  // null path. A plain truth test would take -1 for a directory.
  EXPECT_EQ(isdirectory(dir.path().c_str()), 1);
  EXPECT_EQ(isdirectory(file.c_str()), 0);
  EXPECT_EQ(isdirectory(dir.file("missing").c_str()), -1);
  EXPECT_EQ(isdirectory(nullptr), -1);
  EXPECT_EQ(getfiletime(file.c_str()), 1234567890);
  EXPECT_EQ(getfiletime(dir.file("missing").c_str()), 0);
  EXPECT_EQ(getfiletime(nullptr), 0);

  // The expected text comes from localtime_r, so the test holds in any time zone. The negative
  // value, 365 days before the start of 1970, shows that a time before the epoch is still written
  // out, unlike 0.
  for (time_t t : {time_t{1}, time_t{1234567890}, time_t{951782400}, time_t{-86400 * 365}}) {
    // "YYYY:MM:DD HH:MM:SS" is 19 characters, and the terminator makes 20.
    char dt[20], want[32];
    struct tm tm;
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    strftime(want, sizeof want, "%Y:%m:%d %H:%M:%S", &tm);
    EXPECT_EQ(cvtdate(dt, t), dt);
    EXPECT_STREQ(dt, want);
  }
  // Nothing is written for 0, or for a year that needs more than four digits.
  for (time_t t : {time_t{0}, time_t{400000000000LL}}) {
    char dt[21];
    std::memset(dt, '#', sizeof dt);
    EXPECT_EQ(cvtdate(dt, t), nullptr);
    for (char ch : dt) EXPECT_EQ(ch, '#');
  }
  EXPECT_EQ(cvtdate(nullptr, 5), nullptr);
}

}  // namespace
