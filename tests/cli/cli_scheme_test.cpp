// The command-line scheme every verb shares: help on standard output with
// status 0, usage errors as one message and the usage line on standard
// error with status 2, and nothing on standard output after an error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "../display/displayfix.h"
#include "clirun.h"
#include "image/imgwriter.h"
#include "testutil.h"

namespace {

using testutil::CliResult;
using testutil::RunCli;

// Every verb, as the words that name it.
const std::vector<std::vector<std::string>> kVerbs = {
    {"info"},
    {"read"},
    {"render"},
    {"convert"},
    {"catalog", "new"},
    {"catalog", "load"},
    {"catalog", "dump"},
    {"catalog", "stats"},
    {"catalog", "find"},
    {"catalog", "subjects"},
    {"catalog", "albums"},
    {"catalog", "keywords"},
    {"catalog", "owners"},
    {"catalog", "timeline"},
    {"catalog", "add"},
    {"catalog", "locate"},
    {"hdr"},
    {"view"},
    {"thumbs"},
};

std::string Words(const std::vector<std::string> &verb) {
  std::string w;
  for (const auto &v : verb) w += (w.empty() ? "" : " ") + v;
  return w;
}

std::vector<std::string> With(std::vector<std::string> verb, const std::vector<std::string> &args) {
  verb.insert(verb.end(), args.begin(), args.end());
  return verb;
}

// A usage error: status 2, the message naming the verb and `what`, then the
// verb's usage line; standard output empty.
void ExpectUsageError(const CliResult &r, const std::string &words, const std::string &what) {
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  auto lines = r.ErrLines();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find(words + ": "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(what), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("usage: ostravue-cli " + words + " ", 0), 0u) << lines[1];
}

TEST(CliScheme, EveryVerbGivesHelpAndRefusesUnknownOptionsAlike) {
  for (const auto &verb : kVerbs) {
    const std::string words = Words(verb);
    SCOPED_TRACE(words);
    // Help wins wherever it stands, even beside an unknown option.
    for (const char *help : {"--help", "-h"}) {
      CliResult r = RunCli(With(verb, {"--bogus", "x", help}));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind("usage: ostravue-cli " + words + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\n\n"), std::string::npos) << "no description";
    }
    ExpectUsageError(RunCli(With(verb, {"--bogus", "x"})), words, "'--bogus'");
  }
}

TEST(CliScheme, ArgumentCountsAndOptionsAreCheckedAlike) {
  struct Case {
    std::vector<std::string> args;
    std::string words, what;
  } cases[] = {
      {{"catalog", "dump"}, "catalog dump", "expected 1 argument, got 0"},
      {{"catalog", "stats", "a", "b"}, "catalog stats", "expected 1 argument, got 2"},
      {{"catalog", "load", "a"}, "catalog load", "expected 2 arguments, got 1"},
      {{"catalog", "find", "a"}, "catalog find", "at least 2"},
      {{"catalog", "owners", "--json", "--json", "a"}, "catalog owners", "given twice"},
      {{"info", "--json", "--json", "a"}, "info", "given twice"},
      {{"render", "a", "-o"}, "render", "needs a value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectUsageError(RunCli(c.args), c.words, c.what);
  }
}

TEST(CliScheme, DoubleDashEndsOptions) {
  // After "--" a "-h" is a file name: no help, the file is not found.
  CliResult r = RunCli({"catalog", "dump", "--", "-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
}

TEST(CliScheme, TopLevel) {
  CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("ostravue-cli ", 0), 0u);
  CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *verb : {"catalog", "info", "read", "render", "convert"})
    EXPECT_NE(help.out.find(std::string("  ") + verb + " "), std::string::npos) << verb;
  for (const auto &args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"catalog"}, {"catalog", "frobnicate"}}) {
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.ErrLines().empty());
    EXPECT_NE(r.ErrLines()[0].find(":input: "), std::string::npos) << r.err;
  }
}

// Runs the program from folder `dir`, then comes back.
CliResult RunCliIn(const testutil::TempDir &dir, const std::vector<std::string> &args) {
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here) || chdir(dir.path().c_str()) != 0) return {};
  CliResult r = RunCli(args);
  EXPECT_EQ(chdir(here), 0);
  return r;
}

// A picture named without a folder, or with a relative one, is found in the
// current folder by every verb that reads pictures.
TEST(CliScheme, BareAndRelativeNamesAreTheCurrentFolders) {
  testutil::TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "sub");
  ASSERT_TRUE(displayfix::WriteJPEG(tmp.file("p.jpg"), 24, 16, [](int x, int y, uint8_t *p) {
    p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(10 * y), p[2] = 90;
  }));
  const std::vector<std::vector<std::string>> cases = {
      {"info", "p.jpg"},
      {"read", "p.jpg", "-o", "r.ppm"},
      {"render", "p.jpg", "--size", "8x8", "-o", "r.ppm"},
      {"convert", "p.jpg", "c.tif"},
      {"view", "p.jpg", "--size", "12x8", "-o", "v.ppm"},
      {"view", "./p.jpg", "--size", "12x8", "-o", "v.ppm"},
      {"view", "sub/../p.jpg", "--size", "12x8", "-o", "sub/v.ppm"},
      {"view", ".//p.jpg", "--size", "12x8", "-o", "./v.ppm"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    CliResult r = RunCliIn(tmp, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// The library's warnings say why a verb did less than asked; they reach
// standard error like its errors, once each, and the verb still succeeds.
TEST(CliScheme, WarningsReachStandardError) {
  testutil::TempDir tmp;
  const std::string jpg = tmp.file("p.jpg");
  ASSERT_TRUE(displayfix::WriteJPEG(jpg, 64, 48, [](int x, int, uint8_t *p) {
    p[0] = static_cast<uint8_t>(4 * x), p[1] = 80, p[2] = 80;
  }));
  // A TIFF in other primaries than sRGB: rendered at its own size it is read
  // directly, in its own primaries, which the library warns of.
  const std::string tif = tmp.file("wide.tif");
  {
    _ImgColorSpace wide = ICS_sRGB;
    wide.chroma[0][0] = 0.70f, wide.chroma[0][1] = 0.29f;
    std::vector<uint8_t> px(16 * 8 * 3, 100);
    _ImgWriteBuf wb{};
    wb.xres = 16, wb.yres = 8, wb.rowsize = 16 * 3, wb.pixAspect = 1, wb.csp = &wide;
    wb.img = px.data();
    ASSERT_GT(IWInterfaceTIFF.WriteImage(tif.c_str(), &wb), 0);
  }
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      // A red-eye region of more than 1/64 of the frame is left alone.
      {{"view", jpg, "--size", "64x48", "--redeye", "0,0,40,30", "-o", tmp.file("v.ppm")},
       "Region too large for red-eye removal"},
      {{"render", tif, "--size", "16x8", "-o", tmp.file("r.ppm")}, "Unconverted color space"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.warning);
    CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.ErrLines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(":warning: " + c.warning), std::string::npos) << lines[0];
  }
  // Asked for, the information messages come too; nothing else changes.
  CliResult r = RunCli({"--verbose", "render", tif, "--size", "16x8", "-o", tmp.file("r.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(":warning: Unconverted color space"), std::string::npos) << r.err;
}

}  // namespace
