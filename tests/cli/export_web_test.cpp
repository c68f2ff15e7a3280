// End-to-end tests of 'ostravue-cli export web' on catalogs of pictures made
// here: the page and its images for the options as flags, the album's
// order, titles and captions, refused input, a record whose file is gone,
// a folder that cannot be written, and the page as a browser shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clirun.h"
#include "photofix.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> Names(const fs::path &dir) {
  std::set<std::string> out;
  if (fs::is_directory(dir))
    for (const auto &e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// The JPEG's size from its start-of-frame marker.
std::pair<int, int> JpegSize(const fs::path &path) {
  const std::string b = Slurp(path);
  for (size_t i = 2; i + 9 < b.size();) {
    if (uint8_t(b[i]) != 0xFF) return {0, 0};
    const int m = uint8_t(b[i + 1]);
    const size_t len = size_t(uint8_t(b[i + 2])) << 8 | uint8_t(b[i + 3]);
    if (m == 0xC0 || m == 0xC1 || m == 0xC2)
      return {uint8_t(b[i + 7]) << 8 | uint8_t(b[i + 8]),
              uint8_t(b[i + 5]) << 8 | uint8_t(b[i + 6])};
    i += 2 + len;
  }
  return {0, 0};
}

class ExportWeb : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  fs::path photos = dir.path() / "photos", site = dir.path() / "site";
  std::string cat = dir.file("photos.ctg"), page = (site / "album.html").string();

  void SetUp() override {
    fs::create_directories(photos);
    fs::create_directories(site);
    // Three pictures: wide, tall and one with a name that needs encoding.
    ASSERT_TRUE(photofix::WriteJpeg((photos / "wide.jpg").string(), 1200, 800, 1));
    ASSERT_TRUE(photofix::WriteJpeg((photos / "tall.jpg").string(), 800, 1200, 2));
    ASSERT_TRUE(photofix::WriteJpeg((photos / "a b#1.jpg").string(), 600, 600, 3));
    Cli({"catalog", "new", cat});
    Cli({"catalog", "add", cat, photos.string(), "-r"});
    Cli({"catalog", "set", cat, "--where", "File=tall.jpg", "--album", "Trip", "--title", "Tall"});
    Cli({"catalog", "set", cat, "--where", "File=wide.jpg", "--album", "Trip", "--caption",
         "Trip=<b>wide</b> & more", "--add-keyword", "k1", "--add-keyword", "k2"});
  }

  void Cli(std::vector<std::string> args) {
    const testutil::CliResult r = testutil::RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  testutil::CliResult Export(std::vector<std::string> more) {
    std::vector<std::string> args = {"export", "web", cat, page};
    args.insert(args.end(), more.begin(), more.end());
    return testutil::RunCli(args);
  }
};

TEST_F(ExportWeb, TheOptionsAsFlags) {
  struct Case {
    std::vector<std::string> flags;
    std::string out;
    std::set<std::string> files;
    std::vector<std::string> inPage, notInPage;
    std::pair<int, int> wideInline, wideLinked;
  } cases[] = {
      {{},
       "Exported 3 records\n",
       {"i_wide.jpg", "l_wide.jpg", "i_tall.jpg", "l_tall.jpg", "i_a b#1.jpg", "l_a b#1.jpg"},
       {"<A href=\"img/l_a%20b%231.jpg\">\n<IMG src=\"img/i_a%20b%231.jpg\" alt=\"a b#1\"",
        "<b>Tall</b><br>\n"},
       {"<TITLE>", "<H1>", "Keywords"},
       {300, 200},
       {900, 600}},
      {{"--album", "Trip", "--fields", "title,caption,keywords", "--size", "120", "--link", "1"},
       "Exported 2 records\n",
       {"i_wide.jpg", "i_tall.jpg"},
       {"<TITLE>Trip</TITLE>", "\n<H1>Trip</H1>\n",
        // Album order: tall was added first.
        "alt=\"tall\" align=\"top\">\ntall.jpg<BR clear=\"all\">\n<b>Tall</b><br>\n\n<P>\n"
        "<IMG src=\"img/i_wide.jpg\"",
        "&lt;b&gt;wide&lt;/b&gt; &amp; more<br>\n<i>Keywords</i> k1, k2<br>\n"},
       {"<A href", "Captured"},
       {120, 80},
       {0, 0}},
      {{"--full", "--quality", "50", "--fields", ""},
       "Exported 3 records\n",
       {"i_wide.jpg", "l_wide.jpg", "i_tall.jpg", "l_tall.jpg", "i_a b#1.jpg", "l_a b#1.jpg"},
       {"<A href=\"img/l_wide.jpg\">"},
       {"<b>Tall</b>"},
       {300, 200},
       {1200, 800}},
      {{"--full", "--link-originals", "--where", "File=wide.jpg"},
       "Exported 1 record\n",
       {"i_wide.jpg", "wide.jpg"},
       {"<A href=\"img/wide.jpg\">\n<IMG src=\"img/i_wide.jpg\" alt=\"wide\" align=\"top\">\n"
        "wide.jpg</A><BR clear=\"all\">\n"},
       {"tall"},
       {300, 200},
       {0, 0}},
  };
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &f : c.flags) what += f + " ";
    SCOPED_TRACE(what);
    fs::remove_all(site);
    fs::create_directories(site);
    const testutil::CliResult r = Export(c.flags);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Names(site), (std::set<std::string>{"album.html", "img"}));
    EXPECT_EQ(Names(site / "img"), c.files);
    const std::string p = Slurp(page);
    for (const std::string &s : c.inPage) EXPECT_NE(p.find(s), std::string::npos) << s << "\n" << p;
    for (const std::string &s : c.notInPage) EXPECT_EQ(p.find(s), std::string::npos) << s;
    EXPECT_EQ(JpegSize(site / "img" / "i_wide.jpg"), c.wideInline);
    if (c.wideLinked.first) {
      EXPECT_EQ(JpegSize(site / "img" / "l_wide.jpg"), c.wideLinked);
    }
    // The tall picture keeps the whole square box.
    if (c.files.count("i_tall.jpg")) {
      EXPECT_EQ(JpegSize(site / "img" / "i_tall.jpg"),
                std::make_pair(c.wideInline.first, c.wideInline.first));
    }
  }
  // --json for scripts; a relative page name is taken from the working
  // folder and reported absolute.
  fs::remove_all(site);
  fs::create_directories(site);
  testutil::CliResult r =
      testutil::RunCli({"export", "web", cat, "rel.html", "--json"}, {.cwd = site.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["exported"], 3);
  EXPECT_EQ(j["failed"], 0);
  EXPECT_EQ(j["page"], (site / "rel.html").string());
}

TEST_F(ExportWeb, BadInputIsRefusedAndWritesNothing) {
  struct Case {
    std::vector<std::string> flags;
    int status;
  } cases[] = {
      {{"--fields", "title,colour"}, 2},
      {{"--link", "2", "--full"}, 2},
      {{"--size", "0"}, 2},
      {{"--quality", "101"}, 2},
      {{"--where", "Nofield=1"}, 2},
      {{"--album", ""}, 2},
      {{"--link", "x"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags.front() + " " + c.flags.back());
    const testutil::CliResult r = Export(c.flags);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Names(site).empty());
  }
  testutil::CliResult r = testutil::RunCli({"export", "web", dir.file("none.ctg"), page});
  EXPECT_EQ(r.status, 1);
  r = testutil::RunCli({"export", "pdf", cat, page});
  EXPECT_EQ(r.status, 2);
  // A page whose folder cannot be written: reported, nothing written.
  photofix::WriteText((site / "plain").string(), "a file");
  r = testutil::RunCli({"export", "web", cat, (site / "plain" / "x.html").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot open file '"), std::string::npos) << r.err;
  EXPECT_EQ(Names(site), (std::set<std::string>{"plain"}));
}

TEST_F(ExportWeb, ARecordWhoseFileIsGoneIsSkipped) {
  fs::remove(photos / "tall.jpg");
  const testutil::CliResult r = Export({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Error creating image link"), std::string::npos) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["exported"], 2);
  EXPECT_EQ(j["failed"], 1);
  const std::string p = Slurp(page);
  EXPECT_EQ(p.find("tall"), std::string::npos);
  EXPECT_NE(p.find("alt=\"wide\""), std::string::npos);
  EXPECT_NE(p.find("</BODY>\n</HTML>\n"), std::string::npos);
}

// Ctrl-C while the images are written: the record being written is
// finished, the page is closed with its foot and holds just the records
// done, and the verb fails saying so. The program is held (SIGSTOP) as soon
// as its first image is there, so the interrupt always comes mid-way.
TEST_F(ExportWeb, CtrlCStillClosesThePage) {
  const fs::path many = dir.path() / "many";
  fs::create_directories(many);
  const int n = 60;
  for (int i = 0; i < n; i++)
    ASSERT_TRUE(
        photofix::WriteJpeg((many / ("m" + std::to_string(i) + ".jpg")).string(), 320, 240, i));
  const std::string big = dir.file("many.ctg");
  Cli({"catalog", "new", big});
  Cli({"catalog", "add", big, many.string()});

  const std::string err = dir.file("err.txt");
  std::vector<std::string> args = {OSTRAVUE_CLI, "export", "web", big, page, "--link", "1"};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  bool held = false;
  for (int tries = 0; tries < 2000000 && !held; tries++) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(site / "img", ec))
      if (e.path().filename().string().starts_with("i_")) held = true;
    if (held) {
      kill(pid, SIGSTOP);
      kill(pid, SIGINT);
      kill(pid, SIGCONT);
    }
    int st;
    if (!held && waitpid(pid, &st, WNOHANG) == pid) FAIL() << "finished before any image was seen";
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(held);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_NE(Slurp(err).find("export web: interrupted after "), std::string::npos) << Slurp(err);
  const std::string p = Slurp(page);
  EXPECT_TRUE(p.ends_with("</i></P>\n</BODY>\n</HTML>\n")) << p;
  int fragments = 0;
  for (size_t at = p.find("<IMG src="); at != std::string::npos; at = p.find("<IMG src=", at + 1))
    fragments++;
  std::set<std::string> images = Names(site / "img");
  EXPECT_GE(fragments, 1);
  EXPECT_LT(fragments, n);
  EXPECT_EQ(fragments, int(images.size()));
  EXPECT_EQ(Names(site), (std::set<std::string>{"album.html", "img"}));
}

// The page in a real browser: headless Chromium opens a small harness that
// frames the exported page and records, once it has loaded, how many images
// it has, how many of them loaded, how many scripts and event handlers the
// page holds, whether any hostile text ran, whether a link leaves the
// local files, and the length of the title (the album's name as text). The page itself holds no
// script; the harness reads it from outside.
TEST_F(ExportWeb, ABrowserShowsEveryImageAndRunsNoScript) {
  std::string chromium;
  for (const char *c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(c, X_OK) == 0) chromium = c;
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";

  const std::string hostile = "<script>parent.ran=1</script><img src=x onerror=parent.ran=1>";
  Cli({"catalog", "set", cat, "--title", hostile, "--subject", hostile, "--owner", hostile,
       "--add-comment", hostile, "--add-keyword", hostile, "--album", "Trip\"<script>", "--caption",
       "Trip\"<script>=" + hostile});
  const testutil::CliResult r =
      Export({"--album", "Trip\"<script>", "--fields",
              "title,caption,date,subject,owner,keywords,comments,size,format,length,source,"
              "exposure",
              "--link-originals"});
  ASSERT_EQ(r.status, 0) << r.err;
  photofix::WriteText(
      (site / "harness.html").string(),
      "<!DOCTYPE html><html><body><iframe id=\"f\" src=\"album.html\"></iframe><script>\n"
      "var ran = 0;\n"
      "document.getElementById('f').onload = function () {\n"
      "  var d = this.contentDocument, imgs = Array.from(d.images), ok = 0;\n"
      "  imgs.forEach(function (i) { if (i.complete && i.naturalWidth > 0) ok++; });\n"
      "  var handlers = d.querySelectorAll('[onerror],[onload],[onclick]').length;\n"
      "  var links = Array.from(d.links).filter(function (a) {\n"
      "    return a.href.indexOf('file:') !== 0; }).length;\n"
      "  document.body.setAttribute('data-result', 'images=' + imgs.length + ' loaded=' + ok +\n"
      "    ' scripts=' + d.scripts.length + ' handlers=' + handlers + ' ran=' + ran +\n"
      "    ' foreign=' + links + ' title=' + d.title.length);\n"
      "};\n"
      "</script></body></html>\n");
  const std::string out = dir.file("dom.txt");
  const std::string cmd = chromium +
                          " --headless --no-sandbox --disable-gpu --allow-file-access-from-files "
                          "--virtual-time-budget=10000 --dump-dom file://" +
                          (site / "harness.html").string() + " >" + out + " 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  const std::string dom = Slurp(out);
  EXPECT_NE(
      dom.find("data-result=\"images=3 loaded=3 scripts=0 handlers=0 ran=0 foreign=0 title=13\""),
      std::string::npos)
      << dom;
}

}  // namespace
