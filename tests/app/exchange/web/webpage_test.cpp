// The web album export of the catalog window on Qt's offscreen platform:
// the web window's options and controls, the caption option closed without
// an album, the first export's exposure options, Cancel of the options and
// of the progress (the page still closed with its foot), and a record whose
// picture cannot be loaded.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pcodes.h"
#include "core/commands/preport.h"
#include "core/forms/pweb.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pwebpage.h"
#include "core/shell/papp.h"
#include "files/pfiles.h"
#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

using appfix::Win;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteJpeg(const std::string &path, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3, 90);
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  return JPEGwriteImage(path.c_str(), &wb) > 0;
}

// Counts of a text in another.
int Count(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// A report that records what it is told and stops the progress at its
// stopAt-th call.
class FakeReport : public PReport {
 public:
  int stopAt = -1;
  std::vector<std::string> progress, status;
  void Status(const char *msg, bool) override { status.push_back(msg ? msg : ""); }
  void Alert(const char *) override {}
  bool Progress(const char *msg, int pct) override {
    progress.push_back(std::string(msg ? msg : "") + " " + std::to_string(pct));
    return int(progress.size()) != stopAt;
  }
  PCode Ask(const char *, const char *) override { return kAnswerCancel; }
};

QWidget *Option(int n) {
  return Win(gWebWindow)->FindWidget(kWebOptionSig, 128 + n);
}

}  // namespace

class WebPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home, photos, page;
  QTimer *locateAnswer = nullptr;
  PReport *shellReport = nullptr;
  FakeReport fake;
  // What the options window showed when it was answered.
  bool captionEnabled = true, autoChecked = false;
  QString answer;  // "ok", "cancel"

  // Answers the options dialog once it is up: sets the checked options and
  // presses OK or Cancel.
  static int Ask(PWindow *w, unsigned setM, unsigned clrM, bool always) {
    auto *self = current;
    QTimer::singleShot(0, qApp, [self] {
      self->captionEnabled = Option(kWebOptCaption)->isEnabled();
      self->autoChecked = static_cast<QCheckBox *>(Option(kWebOptAuto))->isChecked();
      for (int n = 4; n <= 12; n++)
        static_cast<QCheckBox *>(Option(n))->setChecked(self->checked.count(n) > 0);
      const int button = self->answer == "ok" ? kWebOK : kWebCancel;
      static_cast<QAbstractButton *>(Win(gWebWindow)->FindWidget(kWebSig, button))->click();
    });
    return optionsDialog(w, setM, clrM, always);
  }
  static inline WebPageTest *current = nullptr;
  std::set<int> checked;

  void SetNumber(int cid, int v) {
    static_cast<QSpinBox *>(Win(gWebWindow)->FindWidget(kWebControlSig, cid))->setValue(v);
  }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    photos = home + "/photos";
    page = home + "/site/album.html";
    fs::create_directories(photos);
    fs::create_directories(home + "/site");
    gPEMDefault = 1;  // the first export presets option 4 from it
    appfix::StartApp(home);
    // An export verifies the records' files first; those this test leaves
    // missing on purpose are not looked for (the answer is Cancel).
    locateAnswer = new QTimer(this);
    connect(locateAnswer, &QTimer::timeout, this, [] {
      if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
        if (d->windowTitle().startsWith("Locate image")) d->reject();
    });
    locateAnswer->start(20);
    gMainWindow->Show(true);
    gMainWindow->Select();
    current = this;
    std::vector<DBRecord> recs;
    for (int i = 0; i < 5; i++) {
      const std::string p = photos + "/p" + std::to_string(i) + ".jpg";
      QVERIFY(WriteJpeg(p, 600 + 100 * i, 400));
      DBRecord r(&PDBFInfo);
      QVERIFY(PgrokFile(&r, p.c_str()));
      r.SetField(PDBFtitle, ("Title " + std::to_string(i)).c_str());
      r.SetField(PDBFsubject, "Sea");
      const char *albums[] = {"Trip"}, *caps[] = {"at <sea>"};
      r.SetField(PDBFalbum, albums, 1);
      r.SetField(PDBFcaption, caps, 1);
      recs.push_back(r);
    }
    const std::string cat = home + "/c.ctg";
    appfix::MakeCatalog(cat, recs);
    QVERIFY(openCatalogPath(cat.c_str()));
    sortRecords(kCmdSfil, 0);
    shellReport = gReport;
    gReport = &fake;
  }
  void cleanupTestCase() {
    gReport = shellReport;
    appfix::StopApp();
    dir.reset();
  }
  void init() {
    gAlbum[0] = '\0';
    fake = FakeReport();
    fs::remove_all(home + "/site");
    fs::create_directories(home + "/site");
    gMainContext->SelectNone();
    answer = "ok";
    checked = {kWebOptTitle};
  }

  // Without an album the page has no title and no heading and the caption
  // option is closed; the first export took option 4 from the preference.
  void noAlbum() {
    SetNumber(kWebSize, 50);
    SetNumber(kWebMultiple, 1);
    QCOMPARE(saveWebPage(page.c_str(), nullptr, Ask), 5);
    QVERIFY(!captionEnabled);
    QVERIFY(autoChecked);
    const std::string p = Slurp(page);
    QCOMPARE(Count(p, "<TITLE>"), 0);
    QCOMPARE(Count(p, "<H1>"), 0);
    QCOMPARE(Count(p, "<IMG src=\"img/i_p"), 5);
    QCOMPARE(Count(p, "<A href"), 0);  // multiple 1: no linked images
    QCOMPARE(Count(p, "<b>Title "), 5);
    QCOMPARE(fake.progress.front(), std::string("Converting 'p0.jpg'... 0"));
    QCOMPARE(fake.progress.back(), std::string("Done. 100"));
    QCOMPARE(fake.status.back(), std::string("Exported 5 records"));
    QVERIFY(fs::exists(home + "/site/img/i_p4.jpg"));
  }

  // With an album: its name as the title, its captions; the selection only;
  // the options and numbers of the window in effect.
  void albumAndSelection() {
    snprintf(gAlbum, sizeof gAlbum, "Trip");
    gMainContext->Select(1, true);
    gMainContext->Select(3, true);
    checked = {kWebOptCaption, kWebOptFile, kWebOptAuto};
    SetNumber(kWebSize, 40);
    SetNumber(kWebMultiple, 2);
    QCOMPARE(saveWebPage(page.c_str(), nullptr, Ask), 2);
    QVERIFY(captionEnabled);
    // The first export unchecked option 4: it is not preset again.
    QVERIFY(!autoChecked);
    const std::string p = Slurp(page);
    QCOMPARE(Count(p, "<TITLE>Trip</TITLE>"), 1);
    QCOMPARE(Count(p, "at &lt;sea&gt;<br>\n"), 2);
    QCOMPARE(Count(p, "<b>Title"), 0);
    QCOMPARE(Count(p, "<i>Size</i> 700x400 pixels"), 1);
    QCOMPARE(Count(p, "<A href=\"img/l_p1.jpg\">"), 1);
    QCOMPARE(Count(p, "<A href=\"img/l_p3.jpg\">"), 1);
    QCOMPARE(Count(p, "p0.jpg"), 0);
  }

  // Cancel in the options window: nothing exported and an existing page
  // left as it was.
  void cancelOptions() {
    { std::ofstream(page) << "old page"; }
    answer = "cancel";
    dmessage_record[DMCtrace] = nullptr;
    QCOMPARE(saveWebPage(page.c_str(), nullptr, Ask), 0);
    QCOMPARE(Slurp(page), std::string("old page"));
    QCOMPARE(std::string(dmessage_record[DMCtrace] ? dmessage_record[DMCtrace] : ""),
             std::string("User cancelled web export"));
    QVERIFY(fake.progress.empty());
  }

  // Cancel in the progress window after two records: the page holds them
  // and is closed with its foot.
  void cancelProgress() {
    fake.stopAt = 3;
    QCOMPARE(saveWebPage(page.c_str(), nullptr, Ask), 2);
    const std::string p = Slurp(page);
    QCOMPARE(Count(p, "<IMG src="), 2);
    QVERIFY(p.ends_with("</i></P>\n</BODY>\n</HTML>\n"));
    QCOMPARE(fake.progress.back(), std::string("Converting 'p2.jpg'... 40"));
    QCOMPARE(fake.status.back(), std::string("Exported 2 records"));
  }

  // A record whose file is gone: "Error creating image link" and the others
  // exported.
  void unloadable() {
    fs::rename(photos + "/p2.jpg", photos + "/gone.jpg");
    dmessage_record[DMCwarning] = nullptr;
    QCOMPARE(saveWebPage(page.c_str(), nullptr, Ask), 5);
    fs::rename(photos + "/gone.jpg", photos + "/p2.jpg");
    QCOMPARE(std::string(dmessage_record[DMCwarning] ? dmessage_record[DMCwarning] : ""),
             std::string("Error creating image link"));
    const std::string p = Slurp(page);
    QCOMPARE(Count(p, "<IMG src="), 4);
    QCOMPARE(Count(p, "p2.jpg"), 0);
  }

  // A page that cannot be written: -1, nothing asked.
  void unwritable() {
    { std::ofstream(home + "/site/plain") << "a file"; }
    answer = "ok";
    captionEnabled = true;
    QCOMPARE(saveWebPage((home + "/site/plain/x.html").c_str(), nullptr, Ask), -1);
    QVERIFY(fake.progress.empty());
  }
};

QTEST_MAIN(WebPageTest)
#include "webpage_test.moc"
