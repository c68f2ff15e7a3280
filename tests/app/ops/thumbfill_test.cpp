// Filling the thumbnail cache in the background on Qt's offscreen platform,
// with the real application binary as the worker: every record of the
// display list gets its thumbnail, each asked for once (a record whose file
// is missing keeps its icon and is not asked again), with the progress
// shown while it runs; and through the idle timer, while key presses keep
// arriving and are answered.
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "catalog/ostravue.h"
#include "core/commands/pidle.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pthumbfill.h"
#include "files/pfiles.h"
#include "photofix.h"
#include "testutil.h"
#include "thumb/pthumb.h"

namespace {

// Photographs that exist, and records of files that do not.
std::vector<DBRecord> Records(const std::string &folder, int photos, int absent) {
  std::vector<DBRecord> recs;
  for (int i = 0; i < photos; i++) {
    const std::string p = folder + "/p" + std::to_string(i) + ".jpg";
    if (!photofix::WriteJpeg(p, 240, 160, i + 1)) return {};
    DBRecord r(&PDBFInfo);
    PgrokFile(&r, p.c_str());
    r.SetField(PDBFsubject, "Trip");
    recs.push_back(r);
  }
  for (int i = 0; i < absent; i++) {
    DBRecord r(&PDBFInfo);
    const std::string name = "gone" + std::to_string(i) + ".jpg";
    r.SetField(PDBFfile, name.c_str());
    r.SetField(PDBFlocation, (folder + "/nowhere").c_str());
    r.SetField(PDBFnbytes, 5000L + i);
    r.SetField(PDBFhashval, 77L + i);
    r.SetField(PDBFsubject, "Trip");
    recs.push_back(r);
  }
  return recs;
}

}  // namespace

class ThumbFillTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home;

  void Open(const std::string &name, int photos, int absent) {
    const std::string folder = home + "/" + name;
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    const std::vector<DBRecord> recs = Records(folder, photos, absent);
    QCOMPARE(int(recs.size()), photos + absent);
    const std::string cat = home + "/" + name + ".ctg";
    appfix::MakeCatalog(cat, recs);
    QVERIFY(openCatalogPath(cat.c_str()));
    QCOMPARE(gMainContext->rdisp.GetSize(), photos + absent);
  }
  int CachedCount() {
    int n = 0;
    for (int i = 0; i < gMainContext->rdisp.GetSize(); i++)
      n += PBrowser::tnMgr().Cached(gMainContext->rdisp[i]);
    return n;
  }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    gThumbWorkerPath = OSTRAVUE_APP;
    appfix::StartApp(home);
    gMainWindow->Show(true);
    QVERIFY(PBrowser::tnMgr().GetCacheDirectory()[0]);
  }
  void cleanupTestCase() {
    appfix::StopApp();
    dir.reset();
  }

  void fillsTheWholeListOnce() {
    gThumbsInBackground = 0;  // this case drives the steps itself
    Open("steps", 12, 1188);
    PThumbFiller filler;
    filler.SetWorkerCommand({OSTRAVUE_APP, "--thumbnail-worker"});
    filler.SetWorkerCount(2);
    QVERIFY(filler.Pending(gBrowser));
    QVERIFY(filler.Step(gBrowser, &PBrowser::tnMgr()));
    QCOMPARE(filler.Workers(), 2);
    const QString first = QString::fromStdString(filler.ProgressText());
    QVERIFY2(QRegularExpression("^Thumbnails: [0-9,]+ of 1,200$").match(first).hasMatch(),
             qPrintable(first));
    QElapsedTimer clock;
    clock.start();
    while (filler.Step(gBrowser, &PBrowser::tnMgr()) && clock.elapsed() < 90000) QTest::qWait(2);
    QVERIFY(!filler.Pending(gBrowser));
    QCOMPARE(filler.Known(), 1200);
    QCOMPARE(filler.ProgressText(), std::string());
    QCOMPARE(CachedCount(), 12);  // the absent files have their icons only
    // Nothing is asked again: the next step has nothing to do.
    QVERIFY(!filler.Step(gBrowser, &PBrowser::tnMgr()));
    filler.Stop();
    QCOMPARE(filler.Workers(), 0);
  }

  // Through the idle timer, as the application runs it: key presses posted
  // while it fills are delivered between its steps.
  void fillsWhileIdleAndKeepsAnswering() {
    gThumbsInBackground = 1;
    Open("idle", 40, 0);
    QWidget *w = appfix::Win(gMainWindow)->Canvas();
    QVERIFY(w);
    qint64 worst = 0;
    int answered = 0;
    QElapsedTimer clock;
    clock.start();
    struct Filter : QObject {
      qint64 *worst;
      int *answered;
      qint64 posted = -1;
      QElapsedTimer *clock;
      bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::KeyPress && posted >= 0) {
          *worst = std::max(*worst, clock->elapsed() - posted);
          ++*answered;
          posted = -1;
        }
        return false;
      }
    } filter;
    filter.worst = &worst, filter.answered = &answered, filter.clock = &clock;
    w->installEventFilter(&filter);
    QTimer keys;
    connect(&keys, &QTimer::timeout, this, [&] {
      if (filter.posted >= 0) return;
      filter.posted = clock.elapsed();
      QCoreApplication::postEvent(w,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
    });
    idleImprovements(0.01);
    keys.start(150);
    QTRY_VERIFY_WITH_TIMEOUT(CachedCount() == 40, 90000);
    keys.stop();
    w->removeEventFilter(&filter);
    QVERIFY(answered > 0);
    qInfo("key presses answered while filling: %d, longest wait %lld ms", answered, worst);
    // A guard against a window that stops answering, not a speed test.
    QVERIFY2(worst < 3000, qPrintable(QString::number(worst)));
  }
};

QTEST_MAIN(ThumbFillTest)
#include "thumbfill_test.moc"
