// The browser's drag geometry: the outline of dragged records (one frame
// per record up to ten, each 3 pixels behind the one in front) and when
// the mouse has moved far enough for a drag to start.
#include <QTest>
#include <vector>

#include "core/views/browser/pbrowserdrag.h"

class BrowserDragTest : public QObject {
  Q_OBJECT

 private slots:
  // No platform is needed here.
  void initTestCase() { QVERIFY(gPlatform == nullptr); }

  void outline() {
    const PPoint mouse{200, 300};
    struct Case {
      int t, nsel, frames;
    } cases[] = {{80, 0, 0}, {80, 1, 1}, {80, 2, 2}, {160, 10, 10}, {80, 11, 10}, {40, 25, 10}};
    for (const Case &c : cases) {
      const std::vector<PRect> f = PdragOutline(mouse, c.t, c.nsel);
      QCOMPARE(int(f.size()), c.frames);
      for (int k = 0; k < int(f.size()); ++k) {
        const PRect want{mouse.v - c.t / 2 + 3 * k, mouse.h - c.t / 2 + 3 * k,
                         mouse.v + c.t / 2 + 3 * k, mouse.h + c.t / 2 + 3 * k};
        QCOMPARE(f[size_t(k)].top, want.top);
        QCOMPARE(f[size_t(k)].left, want.left);
        QCOMPARE(f[size_t(k)].bottom, want.bottom);
        QCOMPARE(f[size_t(k)].right, want.right);
      }
    }
    // An odd size reaches t / 2 (integer division) each way.
    QCOMPARE(PdragOutline(mouse, 81, 1)[0].Width(), 80);
  }

  void moved() {
    const PPoint s{50, 50};
    struct Case {
      PPoint now;
      bool moved;
    } cases[] = {{{50, 50}, false}, {{51, 49}, false}, {{49, 51}, false},
                 {{52, 50}, true},  {{50, 48}, true},  {{48, 52}, true}};
    for (const Case &c : cases) QCOMPARE(PdragMoved(s, c.now), c.moved);
  }
};

QTEST_MAIN(BrowserDragTest)
#include "browserdrag_test.moc"
