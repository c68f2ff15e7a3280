// The drawer layout rules: growing under gravity and limits, children
// following their parent, the two-drawer and chest layouts, event routing,
// the handler table, and a real window's root keeping its minimum size;
// the platform's nested waits, which end at their deadline.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include "core/shell/papp.h"
#include "core/toolkit/pdrawer.h"
#include "platform/qtplatform.h"

namespace {

PRect R(int t, int l, int b, int r) {
  return PRect{t, l, b, r};
}

PEmptyDrawer *Pane(const PRect &r, int grav = 0) {
  auto *d = new PEmptyDrawer;
  d->Place(r);
  d->grav = grav;
  return d;
}

// A drawer that remembers the events routed to it.
class Probe : public PEmptyDrawer {
 public:
  bool Click(PPoint, int, PEvent &) override { return ++clicks, true; }
  bool Wheel(PPoint, int x, int y, PEvent &) override { return (wheel = y ? y : x), true; }
  int clicks = 0, wheel = 0;
};

}  // namespace

Q_DECLARE_METATYPE(PRect)

class DrawerTest : public QObject {
  Q_OBJECT

 private slots:
  void grow_data() {
    QTest::addColumn<int>("grav");
    QTest::addColumn<int>("dx");
    QTest::addColumn<PRect>("want");
    // Start: top 0, left 100, bottom 50, right 200; min 20 x 60, max 0 x 300.
    QTest::newRow("left only moves right edge") << int(PGleft) << 40 << R(0, 100, 50, 240);
    QTest::newRow("right only moves left edge") << int(PGright) << 40 << R(0, 60, 50, 200);
    QTest::newRow("both: halves") << int(PGleft | PGright) << 40 << R(0, 80, 50, 220);
    QTest::newRow("neither: odd loses a pixel") << 0 << 41 << R(0, 80, 50, 220);
    QTest::newRow("shrink odd") << 0 << -21 << R(0, 110, 50, 190);
    QTest::newRow("minimum width") << int(PGleft) << -90 << R(0, 100, 50, 160);
    QTest::newRow("maximum width") << int(PGleft) << 500 << R(0, 100, 50, 400);
  }
  void grow() {
    QFETCH(int, grav);
    QFETCH(int, dx);
    QFETCH(PRect, want);
    PEmptyDrawer d;
    d.Place(R(0, 100, 50, 200));
    d.grav = grav;
    d.minsize = PPoint{20, 60};
    d.maxsize = PPoint{0, 300};
    d.Grow(dx, 0);
    QCOMPARE(d.extent, want);
  }

  void heightFollowsTopAndBottom() {
    PEmptyDrawer d;
    d.Place(R(10, 0, 110, 50));
    d.grav = PGbottom;
    d.minsize = PPoint{40, 0};
    d.Grow(0, -100);  // limited to the minimum, the top edge moves
    QCOMPARE(d.extent, R(70, 0, 110, 50));
  }

  // Growing a chest by 100 x 40: a child sticking to all edges takes it all;
  // one sticking left, half as wide as the chest, takes half the width.
  void chestChildrenFollow() {
    auto *all = Pane(R(0, 0, 100, 200), PGleft | PGtop | PGright | PGbottom);
    auto *left = Pane(R(0, 0, 50, 100), PGleft);
    PChestDrawer chest(all);
    chest.AddDrawer(left);
    QCOMPARE(chest.extent, R(0, 0, 100, 200));
    QCOMPARE(chest.minsize, (PPoint{100, 200}));
    chest.extent = R(0, 0, 140, 300);
    chest.Redraw();
    QCOMPARE(all->extent, R(0, 0, 140, 300));
    QCOMPARE(left->extent.left, 0);
    QCOMPARE(left->GetWidth(), 150);
    QCOMPARE(left->GetHeight(), 70);  // no vertical gravity: its share
    QVERIFY(!chest.Changed() && !all->Changed());
  }

  void chestShiftsWithEdges() {
    auto *anchor = Pane(R(0, 0, 20, 10), PGleft | PGtop);
    auto *right = Pane(R(0, 150, 20, 200), PGright | PGtop);
    auto *mid = Pane(R(0, 80, 20, 100), PGtop);
    PChestDrawer chest(anchor);
    chest.AddDrawer(right);
    chest.AddDrawer(mid);
    mid->maxsize = mid->minsize = PPoint{20, 20};
    right->maxsize = right->minsize = PPoint{20, 50};
    chest.extent = R(0, 0, 20, 300);  // wider by 100 at the right
    chest.Redraw();
    QCOMPARE(right->extent, R(0, 250, 20, 300));
    QCOMPARE(mid->extent, R(0, 130, 20, 150));  // the mean of both edges
  }

  // Side by side, a fixed-width left drawer keeps its width and the right
  // one takes all the growth; stacked, the same along the height.
  void dualKeepsFixedChild_data() {
    QTest::addColumn<bool>("stacked");
    QTest::newRow("side by side") << false;
    QTest::newRow("stacked") << true;
  }
  void dualKeepsFixedChild() {
    QFETCH(bool, stacked);
    PEmptyDrawer *tl, *br;
    if (!stacked) {
      tl = Pane(R(0, 0, 400, 200));
      br = Pane(R(0, 200, 380, 600));
      tl->minsize = tl->maxsize = PPoint{0, 200};
      tl->minsize.v = 300;
      br->minsize = PPoint{300, 100};
    } else {
      tl = Pane(R(0, 0, 30, 600));
      br = Pane(R(30, 0, 430, 580));
      tl->minsize = tl->maxsize = PPoint{30, 0};
      br->minsize = PPoint{100, 300};
    }
    PDualDrawer dual(tl, br, stacked);
    QCOMPARE(dual.resize_pref, 1);
    if (!stacked) {
      QCOMPARE(dual.extent, R(0, 0, 400, 600));
      QCOMPARE(br->extent, R(0, 200, 400, 600));  // both take the union's height
      QCOMPARE(dual.minsize, (PPoint{300, 300}));
      QCOMPARE(dual.maxsize, (PPoint{0, 0}));
      dual.extent = R(0, 0, 500, 1000);
    } else {
      QCOMPARE(dual.extent, R(0, 0, 430, 600));
      QCOMPARE(dual.minsize, (PPoint{130, 300}));
      dual.extent = R(0, 0, 830, 600);
    }
    dual.Redraw();
    if (!stacked) {
      QCOMPARE(tl->extent, R(0, 0, 500, 200));
      QCOMPARE(br->extent, R(0, 200, 500, 1000));
    } else {
      QCOMPARE(tl->extent, R(0, 0, 30, 600));
      QCOMPARE(br->extent, R(30, 0, 830, 600));
    }
  }

  void dualWithoutFixedChildGrowsBoth() {
    auto *tl = Pane(R(0, 0, 100, 100));
    auto *br = Pane(R(0, 100, 100, 300));
    PDualDrawer dual(tl, br, false);
    QCOMPARE(dual.resize_pref, 0);
    dual.extent = R(0, 0, 100, 600);
    dual.Redraw();
    QCOMPARE(tl->GetWidth(), 200);
    QCOMPARE(br->GetWidth(), 400);
    QCOMPARE(br->extent.right, 600);
  }

  void routing() {
    auto *a = new Probe, *b = new Probe;
    a->Place(R(0, 0, 100, 100));
    b->Place(R(0, 100, 100, 200));
    PDualDrawer dual(a, b, false);
    PEvent ev;
    QVERIFY(dual.Click(PPoint{10, 150}, 0, ev));
    QVERIFY(dual.Click(PPoint{10, 99}, 0, ev));
    QCOMPARE(a->clicks, 1);
    QCOMPARE(b->clicks, 1);
    ev.where = PPoint{50, 150};
    ev.wheelAxis = 1;
    ev.wheelDelta = -3;
    QVERIFY(dual.HandleWheel(ev));
    QCOMPARE(b->wheel, -3);
    auto *c = new Probe;
    c->Place(R(200, 0, 300, 100));
    PChestDrawer chest(c);
    QVERIFY(!chest.Click(PPoint{150, 50}, 0, ev));  // between the drawers
    QVERIFY(chest.Click(PPoint{250, 50}, 0, ev));
    QCOMPARE(c->clicks, 1);
  }

  void handlerTableHolds64() {
    PWindowHandlerBase h;
    auto noop = [](PEvent &) { return int(PEShandled); };
    int added = 0;
    for (int k = 0; k < 70; ++k) added += h.AddHandler(PEventClass(100 + k), PEKprocess, noop);
    QCOMPARE(added, 64);
    QVERIFY(h.AddHandler(PEventClass(100), PEKprocess, noop));  // reuse
    QCOMPARE(h.HandlerCount(), 64);
    PEvent ev;
    ev.cls = PEventClass(100);
    ev.kind = PEKprocess;
    QCOMPARE(h.HandleEvent(ev), int(PEShandled));
    h.DelHandler(PEventClass(100), PEKprocess);
    QCOMPARE(h.HandleEvent(ev), int(PESnotHandled));
    ev.cls = PECwindow;
    QCOMPARE(h.HandleEvent(ev), int(PESnotHandled));
  }

  // A real window: tabs in place, and the root's minimum size both answered
  // and enforced on a window made smaller.
  void windowRootAndTabs() {
    QtPlatform platform;
    gPlatform = &platform;
    PWindow *w = platform.CreateWindowFromForm("MainWindow");
    QVERIFY(w);
    auto *tabs = new PTabControlDrawer(w, FourCC("pict"), 128);
    QVERIFY(tabs->cntl);
    for (int i = 0; i < 5; ++i) QCOMPARE(tabs->AddTab(nullptr), i + 1);
    auto *last = new Probe;
    QCOMPARE(tabs->AddTab(last), 6);
    QCOMPARE(tabs->AddTab(nullptr), 0);  // the control has six tabs
    QCOMPARE(last->extent, tabs->cntl->ContentBounds());
    QVERIFY(!last->visible);
    QCOMPARE(tabs->Select(0), 1);
    QCOMPARE(tabs->Select(7), 0);
    QCOMPARE(tabs->Select(6), 6);
    QVERIFY(last->visible && !tabs->GetTabDrawer(1)->visible);
    QCOMPARE(tabs->cntl->GetValue(), 6);
    tabs->cntl->SetValue(2);  // the user picks a tab: the hit event selects it
    QCOMPARE(tabs->Selected(), 2);
    QVERIFY(!last->visible);

    tabs->minsize.v = 425;
    tabs->maxsize.v = 0;
    auto rootp = std::make_unique<PWindowDrawer>(w, tabs);
    PWindowDrawer &root = *rootp;
    tabs->grav = PGleft | PGtop | PGbottom;
    QCOMPARE(root.minsize, (PPoint{425, 220}));
    root.Show(true);
    w->SetContentSize(900, 700);  // from 960 x 600
    root.Redraw();
    QCOMPARE(tabs->extent, R(8, 8, 692, 228));
    QCOMPARE(tabs->cntl->GetBounds(), tabs->extent);
    w->SetContentSize(100, 100);
    root.Redraw();
    PRect b = w->GetContentBounds();
    QCOMPARE(b.Width(), 220);
    QCOMPARE(b.Height(), 425);
    root.Show(false);
    rootp.reset();  // the layout goes before its window
    platform.DisposeWindow(w);
    gPlatform = nullptr;
  }

  // A wait with a timeout ends at its deadline on an idle loop, never
  // earlier, and needs no event to end it: the watchdog, an event far
  // later, is what would end a wait that blocked.
  void nestedWaitsEndAtTheirDeadline_data() {
    QTest::addColumn<int>("ms");
    for (int ms : {30, 70, 100, 150, 200, 250})
      QTest::newRow(qPrintable(QString::number(ms))) << ms;
  }

  void nestedWaitsEndAtTheirDeadline() {
    QFETCH(int, ms);
    QtPlatform platform;
    bool woken = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&] { woken = true; });
    watchdog.start(20000);
    platform.ProcessEvents(0);  // whatever start-up left pending
    for (int i = 0; i < 4; ++i) {
      QElapsedTimer t;
      t.start();
      QCOMPARE(platform.ProcessEvents(ms / 1000.0), 0);  // nothing but the clock happened
      QVERIFY2(!woken, "a wait blocked until an unrelated event came");
      QVERIFY(t.elapsed() >= ms - 1);
    }
  }
};

QTEST_MAIN(DrawerTest)
#include "drawer_test.moc"
