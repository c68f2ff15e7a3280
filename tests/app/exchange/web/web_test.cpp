// The web album page writer on pictures made here: the page's structure,
// the inline and linked image sizes and forms, the files it writes and
// nowhere else, the metadata lines, and every text made safe for HTML.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "core/exchange/web/webauthor.h"
#include "core/exchange/web/webtext.h"
#include "files/pfiles.h"
#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "photofix.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Reads the file byte for byte, so that a copied original can be compared exactly. A file that
// cannot be opened gives an empty string.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A w x h picture of one colour, with a JPEG or the TIFF writer.
bool WriteSolid(const std::string &path, int w, int h, const _ImgWriterInterface &wi,
                uint8_t r = 20, uint8_t g = 40, uint8_t b = 240) {
  // Three bytes per pixel without padding between rows, to match the rowsize of w * 3 set below.
  // The factors are widened first so that the product is not computed in int.
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  // The write buffer only points at px, which therefore has to live until WriteImage has returned.
  wb.img = px.data();
  return wi.WriteImage(path.c_str(), &wb) > 0;
}

// The file's picture: its size and pixels as 24-bit RGB.
struct Picture {
  // A size of 0 x 0 means that the file could not be opened or rendered, so a size check fails
  // before any pixel is looked at.
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // No range check: x and y must lie inside the picture. In a picture 300 wide, at(10, 1) starts
  // at byte (300 + 10) * 3 = 930.
  const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

Picture Read(const std::string &path) {
  Picture p;
  _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
  if (!ir) return p;
  _ImgStruct ib{};
  // Asks for the picture at the size stored in the file, so that what the tests measure is not
  // scaled again here.
  ib.xres = ir->xres, ib.yres = ir->yres, ib.csp = &ICS_sRGB;
  if (PrenderImageR(&ib, ir, 1)) {
    p.w = ib.xres, p.h = ib.yres;
    // Copied row by row, because a row in memory may be longer than its 3 * w bytes of pixels.
    // Left in, such padding would shift every row after the first in at().
    for (int y = 0; y < p.h; y++)
      p.rgb.insert(p.rgb.end(), ib.img + size_t(y) * size_t(ib.rowsize),
                   ib.img + size_t(y) * size_t(ib.rowsize) + 3 * size_t(p.w));
    PfreeImage(&ib);
  }
  // Reached whether or not the rendering worked, so an opened reader is closed either way.
  ir->ri->Close(ir);
  return p;
}

// Each channel may be off by tol, as JPEG does not keep colours exactly. With the default of 12, a
// red of 30 passes for 20 and one of 33 does not.
bool Near(const uint8_t *px, int r, int g, int b, int tol = 12) {
  return abs(px[0] - r) <= tol && abs(px[1] - g) <= tol && abs(px[2] - b) <= tol;
}

// Every file under dir, as paths relative to it.
std::set<std::string> Tree(const fs::path &dir) {
  // Folders are entries too, which is why the expected sets name "img" beside the files in it.
  std::set<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// The text between the page's head and its foot.
std::string Body(const std::string &page) {
  // The search for the end of the tag starts at "<BODY", since tags in the head also end in ">"
  // and a newline. The 2 steps over those two characters. The foot is looked for from the back,
  // and a page without one gives everything after the tag.
  const size_t from = page.find("<BODY");
  const size_t start = page.find(">\n", from) + 2;
  const size_t end = page.rfind("\n<P>\n<i>Page created");
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class WebAuthor : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, and photos, site and page are each
  // built from the ones before. This order must stay.
  testutil::TempDir dir;
  fs::path photos = dir.path() / "photos", site = dir.path() / "site";
  std::string page = (site / "album.html").string();

  void SetUp() override {
    fs::create_directories(photos);
    fs::create_directories(site);
    // The message table is global, so a text from an earlier test could pass for one of this test.
    // Cleared, a non-null entry means that the message came since.
    for (DMsgClass c : {DMCwarning, DMCresource, DMCdata}) dmessage_record[c] = nullptr;
  }

  // A record for a solid picture of w x h written as name.
  DBRecord Photo(const std::string &name, int w, int h,
                 const _ImgWriterInterface &wi = IWInterfaceJPEG) {
    // The picture is written first because PgrokFile fills the record from the file on disk.
    // Failures use EXPECT, as ASSERT cannot be used in a function that returns a value.
    const std::string path = (photos / name).string();
    EXPECT_TRUE(WriteSolid(path, w, h, wi)) << path;
    DBRecord rec(&PDBFInfo);
    EXPECT_TRUE(PgrokFile(&rec, path.c_str())) << path;
    return rec;
  }

  // Takes the name as it is on disk, with blanks and quotes as they are, and not in the
  // percent-encoded form that stands in the page.
  std::string Img(const std::string &name) const { return (site / "img" / name).string(); }
};

// Element text needs only &, < and > replaced, and attributes both kinds of quotes as well. URLs
// are encoded byte by byte, so the two bytes of "ü" become %C3%BC. They also keep invalid bytes,
// as %FF%C0%80, because they must still name the same file, whereas the page text shows one U+FFFD
// for each of the three.
TEST(WebText, EachPlaceEscapesItsCharacters) {
  struct Case {
    std::string in, text, attr, url;
  } cases[] = {
      {"plain", "plain", "plain", "plain"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d", "a%26b%3Cc%3Ed"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; &#39;x&#39;",
       "say%20%22hi%22%20%27x%27"},
      {"a b#1.jpg", "a b#1.jpg", "a b#1.jpg", "a%20b%231.jpg"},
      {"javascript:x?y", "javascript:x?y", "javascript:x?y", "javascript%3Ax%3Fy"},
      {"Zürich", "Zürich", "Zürich", "Z%C3%BCrich"},
      // Bytes that are no UTF-8 become U+FFFD in the page's text.
      {"bad\xff\xc0\x80", "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "bad%FF%C0%80"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    std::string t, a, u;
    WebHtmlText(&t, c.in);
    WebHtmlAttr(&a, c.in);
    WebUrlSegment(&u, c.in);
    EXPECT_EQ(t, c.text);
    EXPECT_EQ(a, c.attr);
    EXPECT_EQ(u, c.url);
  }
  struct Name {
    const char *in, *out;
  } names[] = {{"a.jpg", "a.jpg"}, {"../../x", ".._.._x"},        {"..", "_"}, {".", "_"},
               {"", "_"},          {"/etc/passwd", "_etc_passwd"}};
  // A slash becomes '_', which turns "../../x" into the single component ".._.._x". Dots inside a
  // longer name are harmless and stay; only a name that is wholly ".", ".." or empty is replaced
  // by "_".
  for (const Name &n : names) EXPECT_EQ(WebSafeComponent(n.in), n.out) << n.in;
}

TEST(WebText, BreakLineSplitsAtTheFirstBlankPastFiftyCharacters) {
  // The two lengths stand on either side of the limit. After 50 letters the blank stays; after 51
  // it is replaced by the newline. The count then starts again, so in the fourth case the tab
  // after another 51 letters breaks the line a second time.
  const std::string fifty(50, 'a'), fiftyOne(51, 'b');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"short text", "short text"},
      {fifty + " x", fifty + " x"},  // the blank is the 51st character: not past 50
      {fiftyOne + " x y", fiftyOne + "\nx y"},
      {fiftyOne + " " + fiftyOne + "\t" + "z", fiftyOne + "\n" + fiftyOne + "\nz"},
      {std::string(120, 'c'), std::string(120, 'c')},  // no white space: unchanged
      {"ab\n" + fifty + " x", "ab\n" + fifty + " x"},  // a newline starts a line
      // Characters, not bytes: 51 two-byte letters, then the blank.
      {[] {
         std::string s;
         for (int i = 0; i < 51; i++) s += "é";
         return s + " z";
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 51; i++) s += "é";
         return s + "\nz";
       }()},
  };
  for (const Case &c : cases) {
    // breakLine changes the string in place, so it works on a copy of the constant case.
    std::string s = c.in;
    breakLine(&s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(WebAuthor, HeadAndFootWithAndWithoutATitle) {
  {
    // In a block of its own, so that this writer is gone before the next one opens the same page.
    WebAlbumAuthor wa(page.c_str(), nullptr);
    ASSERT_TRUE(wa.Ready());
    ASSERT_TRUE(wa.Close());
  }
  std::string p = Slurp(page);
  // Compared only up to the foot, whose text goes on after "Page created" and is left out of the
  // comparison. The colour C8C8C8 is the default background, 200 in each channel, which the image
  // tests look for in the margins.
  EXPECT_EQ(p.substr(0, p.find("\n<P>\n<i>Page created ")),
            "<! Web page created by Ostravue >\n<HTML>\n<HEAD>\n<META charset=\"utf-8\">\n"
            "</HEAD>\n<BODY bgcolor=#C8C8C8>\n");
  EXPECT_EQ(p.find("<TITLE>"), std::string::npos);
  EXPECT_EQ(p.find("<H1>"), std::string::npos);
  // The last 25 characters: 9 for the end of the foot's paragraph, 8 for the BODY end tag and 8
  // for the HTML one, newlines included.
  EXPECT_EQ(p.substr(p.size() - 25), "</i></P>\n</BODY>\n</HTML>\n");
  // The image folder is made with the page, even when no picture is added.
  EXPECT_TRUE(fs::is_directory(site / "img"));

  WebAlbumAuthor wa;
  // Set before Open, since the colour is part of the head. The values are written as two
  // upper-case hex digits each: 1 gives 01 and 255 gives FF, hence #01ABFF.
  wa.bgRGB[0] = 1, wa.bgRGB[1] = 0xAB, wa.bgRGB[2] = 255;
  ASSERT_TRUE(wa.Open(page.c_str(), "Trip <2004> & \"more\""));
  ASSERT_TRUE(wa.Close());
  EXPECT_FALSE(wa.Ready());
  EXPECT_TRUE(wa.Close());  // nothing open: true
  // The same path was written before without a title, so finding the title now shows that the
  // second page took the place of the first.
  p = Slurp(page);
  EXPECT_NE(
      p.find("<META charset=\"utf-8\">\n<TITLE>Trip &lt;2004&gt; &amp; \"more\"</TITLE>\n"
             "</HEAD>\n<BODY bgcolor=#01ABFF>\n\n<H1>Trip &lt;2004&gt; &amp; \"more\"</H1>\n"),
      std::string::npos)
      << p;
  // Only the page and its folder: no temporary file stays behind.
  EXPECT_EQ(Tree(site), (std::set<std::string>{"album.html", "img"}));
}

// Inline images fit a box of 300. A wide picture sets the size of its image, 3000 x 2000 giving
// 300 x 200. A tall one gets the full 300 x 300 with the picture centred: 2000 x 3000 becomes 200
// x 300 and leaves 50 pixels of background on each side.
TEST_F(WebAuthor, InlineImageKeepsAWideShapeAndFitsATallOneOnTheBackground) {
  struct Case {
    const char *name;
    int w, h;
    const char *orient, *crop;  // stored rotation, crop "l t r b"
    int iw, ih;                 // the inline image
    int picW, picH;             // the picture inside it
  } cases[] = {
      {"wide.jpg", 3000, 2000, nullptr, nullptr, 300, 200, 300, 200},
      {"tall.jpg", 2000, 3000, nullptr, nullptr, 300, 300, 200, 300},
      // Turned by its record: shown tall.
      {"turned.jpg", 3000, 2000, "90", nullptr, 300, 300, 200, 300},
      // A crop goes through the display pipeline: 1000 x 2000 shown.
      {"cropped.jpg", 3000, 2000, nullptr, "1000 0 2000 2000", 300, 300, 150, 300},
      {"wide.tif", 600, 400, nullptr, nullptr, 300, 200, 300, 200},
      // High dynamic range: tone-mapped by the display pipeline.
      {"tall.hdr", 200, 300, nullptr, nullptr, 300, 300, 200, 300},
  };
  WebAlbumAuthor wa(page.c_str(), nullptr);
  // -1 turns the linked images off, so only the inline ones are made here.
  wa.lwidth = wa.lheight = -1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool tif = std::string(c.name).ends_with(".tif"),
               hdr = std::string(c.name).ends_with(".hdr");
    DBRecord rec;
    if (hdr) {
      const std::string path = (photos / c.name).string();
      ASSERT_TRUE(photofix::WriteRadiance(path, c.w, c.h, 0.5f));
      rec = DBRecord(&PDBFInfo);
      ASSERT_TRUE(PgrokFile(&rec, path.c_str()));
    } else {
      rec = Photo(c.name, c.w, c.h, tif ? IWInterfaceTIFF : IWInterfaceJPEG);
    }
    if (c.orient) rec.SetField(PDBForient, atol(c.orient));
    if (c.crop) {
      // The order is left, top, right, bottom: "1000 0 2000 2000" keeps 1000 x 2000 pixels, which
      // fit the box as 150 x 300.
      long crop[4];
      std::istringstream(c.crop) >> crop[0] >> crop[1] >> crop[2] >> crop[3];
      rec.SetField(PDBFcrop, crop, 4);
    }
    ASSERT_TRUE(wa.ImageLink(rec));
    // The name up to its last dot, as the inline image is a JPEG whatever the source was.
    // "wide.tif" therefore writes i_wide.jpg again after "wide.jpg". That does no harm, because
    // each image is read directly after its own ImageLink call, before the page is closed.
    const std::string n(c.name, strrchr(c.name, '.') - c.name);
    const Picture p = Read(Img("i_" + n + ".jpg"));
    ASSERT_EQ(p.w, c.iw);
    ASSERT_EQ(p.h, c.ih);
    // The picture's colour in the middle (the HDR picture: not the
    // background); the background beside it.
    const bool mid = hdr ? !Near(p.at(p.w / 2, p.h / 2), 200, 200, 200, 2)
                         : Near(p.at(p.w / 2, p.h / 2), 20, 40, 240);
    EXPECT_TRUE(mid);
    // The background on one side: (300 - 200) / 2 = 50 for a tall picture, 75 for the cropped one
    // and 0 for a wide one, which has no margin to check.
    const int margin = (c.iw - c.picW) / 2;
    if (margin > 4) {
      // Samples halfway into each margin, at x = 25 and x = 274 for a margin of 50, well away from
      // the edge where JPEG mixes the colours.
      EXPECT_TRUE(Near(p.at(margin / 2, p.h / 2), 200, 200, 200));
      EXPECT_TRUE(Near(p.at(p.w - 1 - margin / 2, p.h / 2), 200, 200, 200));
      // Four pixels inside the picture's left edge, so a picture that is too narrow or off centre
      // fails. The HDR picture is left out, as its tone-mapped colour is not known beforehand.
      EXPECT_TRUE(hdr || Near(p.at(margin + 4, p.h / 2), 20, 40, 240));
    }
  }
  EXPECT_TRUE(wa.Close());
}

// Each case fixes the whole body of the page and the exact files in img/. Without linked images,
// only the name can be a link, and only when originals are copied. At full size an unedited
// picture links straight to its copied original, with image and name in one link. In the other
// cases the image alone links to a rendered l_ file.
TEST_F(WebAuthor, TheThreeLinkForms) {
  DBRecord rec = Photo("dsc01.jpg", 640, 480);
  struct Case {
    const char *what;
    int lbox;  // -1 none, 0 full size, else the box
    bool linkorig;
    std::string fragment;
    std::set<std::string> files;  // in img/
    int lw, lh;                   // the l_ image, when there is one
  } cases[] = {
      {"multiple 1",
       -1,
       false,
       "\n<P>\n<IMG src=\"img/i_dsc01.jpg\" alt=\"dsc01\" align=\"top\">\ndsc01.jpg<BR "
       "clear=\"all\">\n",
       {"i_dsc01.jpg"},
       0,
       0},
      {"multiple 1, originals",
       -1,
       true,
       "\n<P>\n<IMG src=\"img/i_dsc01.jpg\" alt=\"dsc01\" align=\"top\">\n"
       "<A href=\"img/dsc01.jpg\">\ndsc01.jpg</A><BR clear=\"all\">\n",
       {"i_dsc01.jpg", "dsc01.jpg"},
       0,
       0},
      {"full size, unedited source, originals",
       0,
       true,
       "\n<P>\n<A href=\"img/dsc01.jpg\">\n<IMG src=\"img/i_dsc01.jpg\" alt=\"dsc01\" "
       "align=\"top\">\ndsc01.jpg</A><BR clear=\"all\">\n",
       {"i_dsc01.jpg", "dsc01.jpg"},
       0,
       0},
      {"full size, no originals",
       0,
       false,
       "\n<P>\n<A href=\"img/l_dsc01.jpg\">\n<IMG src=\"img/i_dsc01.jpg\" alt=\"dsc01\" "
       "align=\"top\"></A>\ndsc01.jpg<BR clear=\"all\">\n",
       {"i_dsc01.jpg", "l_dsc01.jpg"},
       640,
       480},
      {"a box of 320",
       320,
       false,
       "\n<P>\n<A href=\"img/l_dsc01.jpg\">\n<IMG src=\"img/i_dsc01.jpg\" alt=\"dsc01\" "
       "align=\"top\"></A>\ndsc01.jpg<BR clear=\"all\">\n",
       {"i_dsc01.jpg", "l_dsc01.jpg"},
       320,
       240},
      {"a box larger than the picture",
       900,
       false,
       "\n<P>\n<A href=\"img/l_dsc01.jpg\">\n<IMG src=\"img/i_dsc01.jpg\" alt=\"dsc01\" "
       "align=\"top\"></A>\ndsc01.jpg<BR clear=\"all\">\n",
       {"i_dsc01.jpg", "l_dsc01.jpg"},
       640,
       480},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from an empty site, so the listing below shows the files of this case alone.
    fs::remove_all(site);
    fs::create_directories(site);
    WebAlbumAuthor wa(page.c_str(), nullptr);
    wa.lwidth = wa.lheight = c.lbox;
    wa.linkorig = c.linkorig;
    // No metadata lines, which leaves just the image and its file name in the body.
    wa.infflags = 0;
    ASSERT_TRUE(wa.ImageLink(rec));
    ASSERT_TRUE(wa.Close());
    EXPECT_EQ(Body(Slurp(page)), c.fragment);
    std::set<std::string> files;
    for (const auto &e : fs::directory_iterator(site / "img")) files.insert(e.path().filename());
    EXPECT_EQ(files, c.files);
    // 0 marks the cases without an l_ image. A box only shrinks: 640 x 480 in a box of 320 becomes
    // 320 x 240, while a box of 900 leaves it at its own size.
    if (c.lw) {
      const Picture l = Read(Img("l_dsc01.jpg"));
      EXPECT_EQ(l.w, c.lw);
      EXPECT_EQ(l.h, c.lh);
    }
    if (c.linkorig) {
      // The original is copied unchanged, byte for byte, and not encoded again.
      EXPECT_EQ(Slurp(Img("dsc01.jpg")), Slurp((photos / "dsc01.jpg").string()));
    }
  }
  // An edited picture (turned) is never linked as its own file: it is
  // rendered as shown.
  rec.SetField(PDBForient, 90L);
  // The site is not emptied here, so l_dsc01.jpg from the last case, 640 x 480, is still there.
  // The swapped size of 480 x 640 below can only come from a new rendering.
  WebAlbumAuthor wa(page.c_str(), nullptr);
  wa.lwidth = wa.lheight = 0;
  wa.linkorig = true;
  ASSERT_TRUE(wa.ImageLink(rec));
  ASSERT_TRUE(wa.Close());
  EXPECT_NE(Slurp(page).find("<A href=\"img/l_dsc01.jpg\">"), std::string::npos);
  const Picture l = Read(Img("l_dsc01.jpg"));
  EXPECT_EQ(l.w, 480);
  EXPECT_EQ(l.h, 640);
}

// Image files are named after the picture without its suffix, so a.tif and a.jpg both lead to
// i_a.jpg and l_a.jpg. The first call must not warn, as nothing is there yet. The second warns but
// still succeeds and replaces the files.
TEST_F(WebAuthor, NamesThatDifferOnlyInTheSuffixShareTheirImagesAfterAWarning) {
  DBRecord tif = Photo("a.tif", 64, 48, IWInterfaceTIFF), jpg = Photo("a.jpg", 48, 64);
  WebAlbumAuthor wa(page.c_str(), nullptr);
  ASSERT_TRUE(wa.ImageLink(tif));
  EXPECT_EQ(dmessage_record[DMCwarning], nullptr);
  ASSERT_TRUE(wa.ImageLink(jpg));
  ASSERT_NE(dmessage_record[DMCwarning], nullptr);
  // Position 0 means that the message starts with these words. The path after them is not
  // compared.
  EXPECT_EQ(std::string(dmessage_record[DMCwarning]).find("Overwriting image file '"), 0u);
  ASSERT_TRUE(wa.Close());
  std::set<std::string> files;
  for (const auto &e : fs::directory_iterator(site / "img")) files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"i_a.jpg", "l_a.jpg"}));
  // The second picture (tall) is the one that stays.
  EXPECT_EQ(Read(Img("l_a.jpg")).h, 64);
}

TEST_F(WebAuthor, MetadataLinesInTheirOrder) {
  DBRecord rec = Photo("m.jpg", 40, 30);
  rec.SetField(PDBFtitle, "T");
  // Two parallel lists: caption k belongs to album k. With the album set to "Trip", the second
  // caption is the one to appear, and the empty one of "Other" must not be used.
  const char *albums[] = {"Other", "Trip"}, *caps[] = {"", "the caption"};
  rec.SetField(PDBFalbum, albums, 2);
  rec.SetField(PDBFcaption, caps, 2);
  rec.SetField(PDBFcapdate, "2004:02:28 23:30:00");
  rec.SetField(PDBFsubject, "S");
  rec.SetField(PDBFowner, "O");
  const char *kw[] = {"k1", "k2", "k3"}, *cm[] = {"c1", "c2"};
  rec.SetField(PDBFkeyword, kw, 3);
  rec.SetField(PDBFcomment, cm, 2);
  rec.SetField(PDBFmake, "Maker");
  rec.SetField(PDBFmodel, "Model 7");
  rec.SetField(PDBFexptime, 0.004f);
  rec.SetField(PDBFaperture, 2.8f);
  rec.SetField(PDBFasa, 200.0f);
  // The expected date, exposure and aperture come from the program's own formatters, so this test
  // checks where the values stand in the lines and not how they are formatted.
  char date[64], expo[64], aper[64];
  ASSERT_TRUE(PDBformatDate(date, sizeof date, PDBgetField(rec, PDBFcapdate)));
  ASSERT_TRUE(PDBformatExposure(expo, sizeof expo, PDBgetField(rec, PDBFexptime)));
  ASSERT_TRUE(PDBformatAperture(aper, sizeof aper, PDBgetField(rec, PDBFaperture)));
  const std::string bytes = std::to_string(PDBgetField(rec, PDBFnbytes).GetInt());

  // From no line to all of them: 0xFFF sets the twelve low bits. The order is that of the writer,
  // whatever the flags. Keywords share one line, parted by commas, while each comment gets its
  // own.
  struct Case {
    int flags;
    std::string lines;
  } cases[] = {
      {0, ""},
      {WAItitle | WAIcaption | WAIdate,
       "<b>T</b><br>\nthe caption<br>\n<i>Captured</i> " + std::string(date) + "<br>\n"},
      {WAIkeywords, "<i>Keywords</i> k1, k2, k3<br>\n"},
      {0xFFF, "<b>T</b><br>\nthe caption<br>\n<i>Captured</i> " + std::string(date) +
                  "<br>\n<i>Subject</i> S<br>\n<i>Owner</i> O<br>\n<i>Keywords</i> k1, k2, k3<br>\n"
                  "<i>Comment</i> c1<br>\n<i>Comment</i> c2<br>\n<i>Size</i> 40x30 pixels<br>\n"
                  "<i>Format</i> " +
                  PDBgetField(rec, PDBFformat).GetString() + "<br>\n<i>Length</i> " + bytes +
                  " bytes<br>\n<i>Source</i> Maker Model 7<br>\n<i>Exposure</i> " + expo + " @ " +
                  aper + ", ASA 200<br>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    WebAlbumAuthor wa(page.c_str(), "Trip");
    wa.album = "Trip";
    wa.infflags = c.flags;
    // Called without ImageLink, so the body holds nothing but the heading and the lines chosen by
    // the flags.
    wa.Info(rec);
    ASSERT_TRUE(wa.Close());
    const std::string body = Body(Slurp(page));
    EXPECT_EQ(body, "\n<H1>Trip</H1>\n" + c.lines);
  }
}

TEST_F(WebAuthor, HostileTextsAreEscapedInEveryField) {
  const std::string evil = "<script>alert(1)</script>\"'&";
  // The form expected in element text: angle brackets and the ampersand are replaced, and the
  // quotes stay as they are. Being unlike the attribute form, it is not counted there.
  const std::string text = "&lt;script&gt;alert(1)&lt;/script&gt;\"'&amp;";
  const std::string fileName = "<img src=x onerror=alert(1)>\"'.jpg";
  DBRecord rec = Photo(fileName, 40, 30);
  const PDBFieldID fields[] = {PDBFtitle,   PDBFsubject, PDBFowner, PDBFkeyword,
                               PDBFcomment, PDBFmake,    PDBFmodel};
  for (PDBFieldID f : fields) rec.SetField(f, evil.c_str());
  const char *albums[] = {evil.c_str()}, *caps[] = {evil.c_str()};
  rec.SetField(PDBFalbum, albums, 1);
  rec.SetField(PDBFcaption, caps, 1);

  WebAlbumAuthor wa(page.c_str(), evil.c_str());
  // The same text as the record's album, since otherwise the caption would not be chosen and one
  // of the counted fields would be missing.
  wa.album = evil;
  wa.infflags = 0xFFF;
  wa.linkorig = true;
  ASSERT_TRUE(wa.ImageLink(rec));
  // The format names the reader, so it is hostile only in a second record's
  // lines.
  rec.SetField(PDBFformat, evil.c_str());
  wa.Info(rec);
  ASSERT_TRUE(wa.Close());
  const std::string p = Slurp(page);
  // The writer's own tags are in capitals, so a lower-case "<script" or "<img" could only have
  // come from the record's texts.
  EXPECT_EQ(p.find("<script"), std::string::npos);
  EXPECT_EQ(p.find("<img"), std::string::npos);
  // Each escaped as element text: the page's title and heading; then, for
  // both records, the title, caption, subject, owner, keywords, comment and
  // source (make and model); and the second record's format.
  size_t count = 0;
  // Counting makes sure that no field was left out: a text dropped from the page would also pass
  // the two searches above. The sum is 2 + 16 + 1 = 19.
  for (size_t at = p.find(text); at != std::string::npos; at = p.find(text, at + 1)) count++;
  EXPECT_EQ(count, 2u + 2u * 8u + 1u) << p;
  // The file name: its image references percent-encoded, its alternative
  // text escaped as an attribute and the name itself as text.
  EXPECT_NE(p.find("src=\"img/i_%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%22%27.jpg\""),
            std::string::npos);
  EXPECT_NE(p.find("alt=\"&lt;img src=x onerror=alert(1)&gt;&quot;&#39;\""), std::string::npos);
  EXPECT_NE(p.find("\n&lt;img src=x onerror=alert(1)&gt;\"'.jpg</A>"), std::string::npos);
  // On disk the name keeps its characters. Only the references in the page are encoded.
  EXPECT_TRUE(fs::exists(Img("i_<img src=x onerror=alert(1)>\"'.jpg")));
}

TEST_F(WebAuthor, FileNamesCannotReachOutsideTheImageFolder) {
  // A record whose file name climbs out: its picture is read where the
  // record says, and its images stay in img/.
  fs::create_directories(photos / "deep" / "er");
  DBRecord rec = Photo("x.jpg", 40, 30);
  rec.SetField(PDBFlocation, (photos / "deep" / "er").c_str());
  // From photos/deep/er the name leads two folders up to photos/x.jpg, so the picture can be read.
  // Used as it stands for an output, the same name would leave img/.
  rec.SetField(PDBFfile, "../../x.jpg");
  rec.SetField(PDBFformat, "JPEG");
  WebAlbumAuthor wa(page.c_str(), nullptr);
  wa.linkorig = true;
  wa.lwidth = wa.lheight = -1;
  ASSERT_TRUE(wa.ImageLink(rec));
  ASSERT_TRUE(wa.Close());
  EXPECT_EQ(Tree(site),
            (std::set<std::string>{"album.html", "img", "img/i_.._.._x.jpg", "img/.._.._x.jpg"}));
  // Nothing was written on the side of the source pictures either.
  EXPECT_EQ(Tree(photos), (std::set<std::string>{"x.jpg", "deep", "deep/er"}));
  const std::string p = Slurp(page);
  EXPECT_NE(p.find("src=\"img/i_.._.._x.jpg\""), std::string::npos);
  EXPECT_NE(p.find("href=\"img/.._.._x.jpg\""), std::string::npos);

  // A name with blanks and a hash still names its files.
  DBRecord odd = Photo("a b#1.jpg", 40, 30);
  WebAlbumAuthor wb(page.c_str(), nullptr);
  ASSERT_TRUE(wb.ImageLink(odd));
  ASSERT_TRUE(wb.Close());
  // The blank is written as %20 and the hash as %23. A bare '#' would end the path in a browser,
  // and the link would ask for "l_a b" alone.
  EXPECT_NE(Slurp(page).find("<A href=\"img/l_a%20b%231.jpg\">\n<IMG src=\"img/i_a%20b%231.jpg\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(Img("i_a b#1.jpg")));
  EXPECT_TRUE(fs::exists(Img("l_a b#1.jpg")));
}

TEST_F(WebAuthor, AnUnloadableRecordIsSkippedAndThePageGoesOn) {
  DBRecord good = Photo("good.jpg", 40, 30), gone = Photo("gone.jpg", 40, 30);
  fs::remove(photos / "gone.jpg");
  photofix::WriteText((photos / "junk.jpg").string(), "not a picture");
  // A copy of the good record with another file name, so its fields are in order and only the
  // content of the file makes it fail.
  DBRecord junk = good;
  junk.SetField(PDBFfile, "junk.jpg");
  WebAlbumAuthor wa(page.c_str(), nullptr);
  wa.infflags = 0;
  EXPECT_FALSE(wa.ImageLink(gone));
  EXPECT_FALSE(wa.ImageLink(junk));
  // Comes after two failures on the same writer, which shows that they leave the page open and
  // usable.
  EXPECT_TRUE(wa.ImageLink(good));
  wa.iwidth = 0;
  EXPECT_FALSE(wa.ImageLink(good));  // no inline box: nothing done
  ASSERT_TRUE(wa.Close());
  // A failed picture must leave no trace in the page, not even its name or the start of a
  // paragraph.
  const std::string body = Body(Slurp(page));
  EXPECT_EQ(body.find("gone"), std::string::npos);
  EXPECT_EQ(body.find("junk"), std::string::npos);
  EXPECT_NE(body.find("alt=\"good\""), std::string::npos);
}

TEST_F(WebAuthor, AFolderThatCannotBeWrittenIsRefused) {
  photofix::WriteText((site / "plain").string(), "a file");
  // Three paths that cannot become a page: one whose folder is really a file, one whose folder is
  // missing and one that is a folder itself.
  std::vector<std::string> pages = {(site / "plain" / "album.html").string(),
                                    (site / "missing" / "album.html").string(),
                                    (site / "sub").string()};
  fs::create_directories(site / "sub");  // the page's name is a folder
  // Permissions do not bind root; a read-only folder is tried otherwise.
  if (geteuid() != 0) {
    fs::create_directories(site / "ro");
    // Read and execute still let Tree walk through the folder, while creating a file in it fails.
    fs::permissions(site / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    pages.push_back((site / "ro" / "album.html").string());
  }
  const std::set<std::string> before = Tree(site);
  for (const std::string &p : pages) {
    SCOPED_TRACE(p);
    // Cleared for each path, so the message checked below belongs to this attempt and not to the
    // one before.
    dmessage_record[DMCresource] = nullptr;
    WebAlbumAuthor wa(p.c_str(), nullptr);
    EXPECT_FALSE(wa.Ready());
    ASSERT_NE(dmessage_record[DMCresource], nullptr);
    EXPECT_EQ(std::string(dmessage_record[DMCresource]),
              "Cannot open file '" + p + "' for writing");
    // With no page open there is nothing to finish, and Close reports success.
    EXPECT_TRUE(wa.Close());
  }
  // A refused page leaves nothing behind, neither a temporary file nor an image folder.
  EXPECT_EQ(Tree(site), before);
  if (geteuid() != 0) fs::permissions(site / "ro", fs::perms::owner_all);
}

// The page itself could be written, but its image folder cannot be made because a file has that
// name. The writer is not ready, the file stays, and no album.html or temporary file appears
// beside it.
TEST_F(WebAuthor, AnImageFolderThatIsAFileIsRefused) {
  photofix::WriteText((site / "img").string(), "in the way");
  WebAlbumAuthor wa(page.c_str(), nullptr);
  EXPECT_FALSE(wa.Ready());
  EXPECT_EQ(Tree(site), (std::set<std::string>{"img"}));
}

}  // namespace
