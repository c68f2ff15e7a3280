// Which commands are enabled in each state of the application: no catalog,
// a catalog open with nothing, one or several records selected, and the image window in front with
// and without images. One update pass sets every menu action and the Add button; the expected sets
// are the application's behaviour, which no reorganisation of the rules may change.
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/ops/pcatalog.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

class FakeImager : public PImagerIface {
 public:
  int images = 0;
  bool selection = false;
  int ImageCount() const override { return images; }
  bool CloseImages(bool) override { return true; }
  bool SelectImage(bool) override { return images > 0; }
  bool HasSelection() const override { return selection; }
  void CheckLoadNeighbour(int) override {}
};

DBRecord Pic(int i) {
  DBRecord r(&PDBFInfo);
  std::string name = "img" + std::to_string(i) + ".jpg";
  r.SetField(PDBFfile, name.c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  return r;
}

void MakeCatalog(const std::string &path, int n) {
  PContext ctx;
  QVERIFY(ctx.OpenDB(path.c_str(), false));
  ctx.SetExternal();
  for (int i = 0; i < n; ++i) ctx.rdisp.NewRecord() = Pic(i);
  QCOMPARE(ctx.AddRecords(), n);
  QVERIFY(ctx.CloseDB());
}

// The codes whose menu action is enabled, in table order, as text.
std::string EnabledSet() {
  std::string s;
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
    if (ci->code && gPlatform->CommandEnabled(ci->code)) {
      if (!s.empty()) s += ' ';
      std::string t = FourCCText(ci->code);
      std::replace(t.begin(), t.end(), ' ', '_');
      s += t;
    }
  return s;
}

bool AddButtonEnabled() {
  PControl *add = gMainWindow->GetControl(FourCC("pict"), 138);
  return add && add->IsEnabled();
}

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home;
  FakeImager imager;

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    appfix::StartApp(home);
    MakeCatalog(home + "/three.ctg", 3);
    MakeCatalog(home + "/other.ctg", 2);
  }

  void cleanupTestCase() {
    gImager = nullptr;
    appfix::StopApp();
    dir.reset();
  }

  void enabledSets_data() {
    QTest::addColumn<QString>("catalog");  // "" none, else a file under home
    QTest::addColumn<int>("selected");     // records selected from the first
    QTest::addColumn<QString>("front");    // "main" or "image"
    QTest::addColumn<int>("images");       // -1: no image window controller
    QTest::addColumn<bool>("add");         // the Add button
    QTest::addColumn<QString>("expected");
    // The catalog window's view commands follow the browser, which is there
    // with or without a catalog; commands whose work is not built yet
    // (the image commands) stay dimmed in every state, and Paste without
    // records on the clipboard. New Catalog and Open Folder never are, and
    // Open Image wants the image window's controller. Importing is always
    // there; exporting records
    // and the web album need some, exporting the catalog an open one. An
    // open catalog that may be written enables Add (and its button). The
    // editing commands need a selection (Set Position one that leaves records
    // unselected); their value items wait for the menu's filling, and Undo
    // and Redo for a step.
    const QString mainSet =
        "catn dir_ irec relo quit cat1 cata sall snon invs vall vset vfil vcap tpvw tlrg tmed tsml "
        "zin_ zout "
        "zfit "
        "z100 sman sdat sfil stit ssub sown sort phlp elog abtb";
    const QString catalogSet =
        "catn dir_ irec erec ecat eweb relo quit cat1 cata sall snon invs add_ vall vset vfil "
        "vcap tpvw tlrg tmed tsml zin_ zout zfit z100 sman sdat sfil stit ssub sown sort show "
        "phlp elog abtb";
    const QString oneSelectedSet =
        "catn dir_ irec erec ecat eweb relo mhdr quit cat1 cata cut_ copy clea dele sall snon "
        "invs cpfn add_ info titl comm date renm posn cw90 cc90 c180 flhz flvt subj albm keyw "
        "ownr vall vset vfil vcap tpvw tlrg tmed tsml zin_ zout zfit z100 sman sdat sfil stit "
        "ssub sown sort show phlp elog abtb";
    const QString selectedSet =
        "catn dir_ irec erec ecat eweb relo mhdr quit cat1 cata cut_ copy clea dele sall snon "
        "invs cpfn add_ info titl comm date posn cw90 cc90 c180 flhz flvt subj albm keyw ownr "
        "vall vset vfil vcap tpvw tlrg tmed tsml zin_ zout zfit z100 sman sdat sfil stit ssub "
        "sown sort show phlp elog abtb";
    const QString allSelectedSet =
        "catn dir_ irec erec ecat eweb relo mhdr quit cat1 cata cut_ copy clea dele sall snon "
        "invs cpfn add_ info titl comm date cw90 cc90 c180 flhz flvt subj albm keyw ownr vall "
        "vset vfil vcap tpvw tlrg tmed tsml zin_ zout zfit z100 sman sdat sfil stit ssub sown "
        "sort show phlp elog abtb";
    // In front of the image window, the browser's view commands are dimmed,
    // and without images the image commands but closing; the catalog, sort
    // and help commands stay, and the rotations, which act on the image in
    // front (else on the browser's selection).
    const QString imageSet =
        "catn dir_ clos irec relo quit cat1 cata sall snon add_ cw90 cc90 c180 flhz flvt sman "
        "sdat sfil stit ssub sown sort phlp elog abtb";
    // With an image in front that has a record, the editing commands act on
    // that record.
    const QString imageRecordSet =
        "catn dir_ open clos save irec relo quit cat1 cata dele sall snon cpfn add_ info titl comm "
        "date renm posn cw90 cc90 c180 flhz flvt subj albm keyw ownr zin_ zout zfit z100 z013 "
        "z017 z025 z033 z050 z067 z150 z200 z300 z400 sman sdat sfil stit ssub sown sort show "
        "crop reye expa exph expw expm fadv phlp elog abtb";
    QTest::newRow("no catalog") << "" << 0 << "main" << -1 << false << mainSet;
    QTest::newRow("catalog, none selected")
        << "three.ctg" << 0 << "main" << -1 << true << catalogSet;
    QTest::newRow("catalog, one selected")
        << "three.ctg" << 1 << "main" << -1 << true << oneSelectedSet;
    QTest::newRow("catalog, two selected")
        << "three.ctg" << 2 << "main" << -1 << true << selectedSet;
    QTest::newRow("catalog, all selected")
        << "three.ctg" << 3 << "main" << -1 << true << allSelectedSet;
    QTest::newRow("image window, no controller")
        << "three.ctg" << 1 << "image" << -1 << true << imageSet;
    QTest::newRow("image window, two images")
        << "three.ctg" << 1 << "image" << 2 << true << imageRecordSet;
  }
  void enabledSets() {
    QFETCH(QString, catalog);
    QFETCH(int, selected);
    QFETCH(QString, front);
    QFETCH(int, images);
    QFETCH(bool, add);
    QFETCH(QString, expected);
    invalidCatalog();
    DBHeaderLink *hl = gPrefLink->FindVar("RecentCatalog");
    while (hl->nset > 0) hl->DeleteSVal(0);
    // A second catalog in the recent list, so that "cat1" has one to open.
    QVERIFY(openCatalogPath((home + "/other.ctg").c_str()));
    if (catalog.isEmpty())
      invalidCatalog();
    else
      QVERIFY(openCatalogPath((home + "/" + catalog.toStdString()).c_str()));
    gMainContext->SelectNone();
    for (int i = 0; i < selected; ++i) gMainContext->Select(i, true);
    imager.images = images;
    gImager = images >= 0 ? &imager : nullptr;
    PWindow *w = front == "image" ? gImageWindow : gMainWindow;
    w->Show(true);
    w->Select();
    QTRY_VERIFY(gPlatform->FrontWindow() == w);
    PUpdateAllCommands();
    const std::string got = EnabledSet();
    gImager = nullptr;
    gImageWindow->Show(false);
    QCOMPARE(AddButtonEnabled(), add);
    QCOMPARE(QString::fromStdString(got), expected);
  }
};

QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
