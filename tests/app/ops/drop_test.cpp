// Drag and drop on the catalog window's browser, on Qt's offscreen platform
// with the real windows, driven through the platform layer's drag service:
// drag events sent to the window's canvas as the desktop sends them, and the
// application's own drag run by a runner of the test's (gQtDragRunner) in
// place of the desktop's. Records dragged within the grid move in the
// manual order; dragged out, they arrive as file:// URLs of their current
// files, without the records whose file cannot be found; files dropped in
// are loaded, imported or opened by the rules for their kinds and number,
// and drags that offer no local files are refused without a frame.
#include <sys/stat.h>
#include <unistd.h>

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pdrop.h"
#include "core/views/browser/pbrowserdrag.h"
#include "files/pfiles.h"
#include "image/imgwriter.h"
#include "platform/qtdrag.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

// The Qt platform with a mouse the test holds down and moves.
class HeldMouse : public QtPlatform {
 public:
  bool down = false;
  PPoint at;
  bool StillDown() const override { return down; }
  bool MouseWhere(PWindow *w, PPoint *pt) const override {
    if (!down) return QtPlatform::MouseWhere(w, pt);
    *pt = at;
    return true;
  }
};

std::function<Qt::DropAction(QDrag *)> gRun;
Qt::DropAction TestRunner(QDrag *d) {
  return gRun ? gRun(d) : Qt::IgnoreAction;
}

bool WriteJpeg(const std::string &path, int shade) {
  std::vector<uint8_t> px(16 * 16 * 3, uint8_t(shade));
  _ImgWriteBuf wb{};
  wb.xres = 16, wb.yres = 16, wb.rowsize = 48, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  return IWInterfaceJPEG.WriteImage(path.c_str(), &wb) > 0;
}

QtCanvas *Canvas() {
  return appfix::Win(gMainWindow)->Canvas();
}

// A drag event of kind at pt (window coordinates) carrying md; whether the
// window accepted it.
bool Send(QEvent::Type kind, QPoint pt, const QMimeData *md) {
  if (kind == QEvent::DragEnter) {
    QDragEnterEvent e(pt, Qt::CopyAction | Qt::MoveAction, md, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Canvas(), &e);
    return e.isAccepted();
  }
  if (kind == QEvent::DragMove) {
    QDragMoveEvent e(pt, Qt::CopyAction | Qt::MoveAction, md, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Canvas(), &e);
    return e.isAccepted();
  }
  if (kind == QEvent::DragLeave) {
    QDragLeaveEvent e;
    QCoreApplication::sendEvent(Canvas(), &e);
    return true;
  }
  QDropEvent e(pt, Qt::CopyAction | Qt::MoveAction, md, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Canvas(), &e);
  return e.isAccepted();
}

// A drag from outside with these URLs (or plain text without URLs).
std::unique_ptr<QMimeData> Outside(const std::vector<std::string> &urls) {
  auto md = std::make_unique<QMimeData>();
  QList<QUrl> list;
  for (const std::string &u : urls)
    list << (u[0] == '/' ? QUrl::fromLocalFile(QString::fromStdString(u))
                         : QUrl(QString::fromStdString(u)));
  if (urls.empty())
    md->setText("just text");
  else
    md->setUrls(list);
  return md;
}

std::vector<std::string> DisplayedNames() {
  std::vector<std::string> v;
  for (int i = 0; i < gMainContext->rdisp.GetSize(); ++i)
    v.push_back(PDBgetField(gMainContext->rdisp[i], PDBFfile).GetString(0));
  return v;
}

QPoint Centre(int k) {
  PRect b = gBrowser->CellImageBox(k - gBrowser->TopIndex());
  return QPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
}

// Whether the drag frame shows: the pane's left edge in the highlight
// colour.
bool FrameShown() {
  const PRect e = gBrowser->extent;
  const QColor c = Canvas()->Backing().pixelColor(e.left, (e.top + e.bottom) / 2);
  return c == Canvas()->palette().color(QPalette::Highlight);
}

}  // namespace

class DropTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> home, pics;
  HeldMouse *mouse = nullptr;
  std::string catalog;
  std::vector<std::string> opened;  // what the hooks were asked to open
  std::string kind;

  void Open5() {
    QVERIFY(openCatalogPath(catalog.c_str()));
    sortRecords(kCmdSfil, 0);
    QCOMPARE(DisplayedNames(),
             (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}));
    gBrowser->Redisplay();
  }

 private slots:
  void initTestCase() {
    home = std::make_unique<testutil::TempDir>();
    pics = std::make_unique<testutil::TempDir>();
    setenv("HOME", home->path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    gPlatform = mouse = new HeldMouse;
    PBrowser::quiet = true;
    QCOMPARE(PAppStart({"-"}), 0);
    dmessage_alert = nullptr;
    gQtDragRunner = TestRunner;
    std::vector<DBRecord> recs;
    for (int i = 1; i <= 5; ++i) {
      const std::string path = pics->file("p" + std::to_string(i) + ".jpg");
      QVERIFY(WriteJpeg(path, 40 * i));
      DBRecord r;
      QVERIFY(PgrokFile(&r, path.c_str()));
      r.SetField(PDBFsubject, "Trip");
      recs.push_back(r);
    }
    catalog = home->file("five.ctg");
    appfix::MakeCatalog(catalog, recs);
    gDropHooks.loadFolder = [](const char *p) { Self()->opened.push_back(std::string("F ") + p); };
    gDropHooks.importRecords = [](const char *p) {
      Self()->opened.push_back(std::string("I ") + p);
    };
  }
  void cleanupTestCase() {
    gQtDragRunner = nullptr;
    appfix::StopApp();
  }
  void init() {
    opened.clear();
    gRun = nullptr;
    mouse->down = false;
  }

  // Records 2 and 3 dragged to the insertion point before record 5 give
  // 1, 4, 2, 3, 5, still selected.
  void reorderOwnDrag() {
    Open5();
    gMainContext->SelectNone();
    gMainContext->Select(1, true);
    gMainContext->Select(2, true);
    const QPoint from = Centre(1);
    const PRect five = gBrowser->CellImageBox(4);
    const QPoint before5(five.left + 5, five.top + 10);
    bool entered = false, moved = false;
    int frames = 0;
    gRun = [&](QDrag *d) {
      frames = d->pixmap().width();
      entered = Send(QEvent::DragEnter, from, d->mimeData());
      moved = Send(QEvent::DragMove, before5, d->mimeData());
      // The own drag shows the insertion point, not the frame.
      [&] { QCOMPARE(gBrowser->InsertionPoint(), 4); }();
      [&] { QVERIFY(!FrameShown()); }();
      return Send(QEvent::Drop, before5, d->mimeData()) ? Qt::MoveAction : Qt::IgnoreAction;
    };
    mouse->down = true;
    mouse->at = PPoint{from.y() + 2, from.x() + 2};
    PEvent ev;
    ev.where = PPoint{from.y(), from.x()};
    gBrowser->ThumbClick(ev.where, 0, ev);
    QVERIFY(entered && moved);
    QCOMPARE(frames, 80 + 3 + 1);  // two frames, 3 pixels apart
    QCOMPARE(DisplayedNames(),
             (std::vector<std::string>{"p1.jpg", "p4.jpg", "p2.jpg", "p3.jpg", "p5.jpg"}));
    QVERIFY(gMainContext->IsSelected(2) && gMainContext->IsSelected(3));
    QCOMPARE(gMainContext->TotalSelected(), 2);
    QCOMPARE(gBrowser->InsertionPoint(), -1);
    QCOMPARE(PactiveDrag(), uintptr_t(0));
  }

  // No drag without the button down, or while the mouse stays within a
  // pixel of the click.
  void noDragWithoutMoving() {
    Open5();
    gMainContext->SelectNone();
    gMainContext->Select(0, true);
    int runs = 0;
    gRun = [&](QDrag *) { return ++runs, Qt::IgnoreAction; };
    const QPoint at = Centre(0);
    PEvent ev;
    ev.where = PPoint{at.y(), at.x()};
    gBrowser->ThumbClick(ev.where, 0, ev);
    QCOMPARE(runs, 0);
    // The button held with the mouse within a pixel of the click: no drag
    // before it comes up.
    mouse->down = true;
    mouse->at = PPoint{at.y() + 1, at.x() - 1};
    QTimer::singleShot(50, [&] { mouse->down = false; });
    gBrowser->ThumbClick(ev.where, 0, ev);
    QCOMPARE(runs, 0);
  }

  // Dragged out, the records arrive as their files; a record whose file
  // cannot be found is left out, and its item gets the cannot-get status.
  void filesDraggedOut() {
    Open5();
    const std::string gone = pics->file("p3.jpg"), keep = home->file("p3.keep");
    QVERIFY(rename(gone.c_str(), keep.c_str()) == 0);
    gMainContext->SelectAll();
    QList<QUrl> urls;
    QStringList formats;
    gRun = [&](QDrag *d) {
      formats = d->mimeData()->formats();
      urls = d->mimeData()->urls();
      // Asked again, the items get their slots again.
      urls = d->mimeData()->urls();
      return Qt::CopyAction;
    };
    mouse->down = true;
    const QPoint at = Centre(0);
    mouse->at = PPoint{at.y() + 5, at.x()};
    PEvent ev;
    ev.where = PPoint{at.y(), at.x()};
    gBrowser->ThumbClick(ev.where, 0, ev);
    QCOMPARE(formats, QStringList{"text/uri-list"});
    QList<QUrl> expected;
    for (int i : {1, 2, 4, 5})
      expected << QUrl::fromLocalFile(
          QString::fromStdString(pics->file("p" + std::to_string(i) + ".jpg")));
    QCOMPARE(urls, expected);
    std::string path;
    myHFSlist.Init(gMainContext);
    QCOMPARE(myFileSender(kFileFlavor, &myHFSlist, 2, &path), int(PDScantGetFlavor));
    QCOMPARE(myFileSender(FourCC("TEXT"), &myHFSlist, 0, &path), int(PDSbadDragFlavor));
    QCOMPARE(myFileSender(kFileFlavor, &myHFSlist, 9, &path), int(PDScantGetFlavor));
    QCOMPARE(myFileSender(kFileFlavor, &myHFSlist, 3, &path), 0);
    QCOMPARE(path, pics->file("p4.jpg"));
    QVERIFY(rename(keep.c_str(), gone.c_str()) == 0);
  }

  // Files from outside, by kind and number.
  void dropsFromOutside() {
    const std::string folder = pics->file("sub");
    std::filesystem::create_directory(folder);
    const std::string a = pics->file("a.jpg"), b = pics->file("b.jpg"), txt = pics->file("r.txt"),
                      ctg = home->file("other.ctg"), doc = pics->file("notes.doc"),
                      gone = pics->file("gone.jpg");
    QVERIFY(WriteJpeg(a, 10) && WriteJpeg(b, 200));
    std::ofstream(txt) << "File\n";
    std::ofstream(ctg) << "x";
    std::ofstream(doc) << "not a picture";
    struct Case {
      const char *what;
      std::vector<std::string> items;
      bool accepted;
      std::vector<std::string> opened;
      std::vector<std::string> loaded;  // the display list after it
    };
    const Case cases[] = {
        {"one folder", {folder}, true, {"F " + folder}, {}},
        {"one record file", {txt}, true, {"I " + txt}, {}},
        {"one catalog", {ctg}, true, {"I " + ctg}, {}},
        {"folder and images", {a, folder, b}, true, {}, {"a.jpg", "b.jpg"}},
        {"record file and images", {txt, a}, true, {}, {"a.jpg"}},
        {"not a picture", {doc, b}, true, {}, {"b.jpg"}},
        {"a file gone", {a, gone, b}, true, {}, {"a.jpg", "b.jpg"}},
    };
    for (const Case &c : cases) {
      Open5();
      opened.clear();
      gAlbum[0] = 'x', gAlbum[1] = '\0';
      auto md = Outside(c.items);
      const QPoint pt = Centre(0);
      QVERIFY2(Send(QEvent::DragEnter, pt, md.get()), c.what);
      QVERIFY2(FrameShown(), c.what);
      QVERIFY2(Send(QEvent::DragMove, pt, md.get()), c.what);
      QCOMPARE(gBrowser->InsertionPoint(), -1);
      QCOMPARE(Send(QEvent::Drop, pt, md.get()), c.accepted);
      QVERIFY2(!FrameShown(), c.what);
      QCOMPARE(opened, c.opened);
      if (c.loaded.empty()) {
        QVERIFY2(gMainContext->IsCatalogView(), c.what);
        continue;
      }
      QVERIFY2(gMainContext->IsExternal(), c.what);
      QCOMPARE(std::string(gAlbum), std::string());
      QCOMPARE(DisplayedNames(), c.loaded);
    }
  }

  // A thousand pictures in one drop.
  void thousandFiles() {
    const std::string dir = pics->file("many");
    std::filesystem::create_directory(dir);
    std::vector<std::string> items;
    const std::string first = dir + "/m0000.jpg";
    QVERIFY(WriteJpeg(first, 90));
    for (int i = 0; i < 1000; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/m%04d.jpg", i);
      if (i > 0) std::filesystem::copy_file(first, dir + name);
      items.push_back(dir + name);
    }
    Open5();
    auto md = Outside(items);
    const QPoint pt = Centre(0);
    QVERIFY(Send(QEvent::DragEnter, pt, md.get()));
    QVERIFY(Send(QEvent::Drop, pt, md.get()));
    QCOMPARE(gMainContext->rdisp.GetSize(), 1000);
    QVERIFY(gMainContext->IsExternal());

    // While the own drag is over the grid, the insertion point scrolls it
    // a row when the mouse is within a quarter of the thumbnail size of
    // the pane's top or bottom.
    gBrowser->Redisplay();
    const PRect e = gBrowser->extent;
    const int m = gBrowser->ThumbSize() / 4, cols = gBrowser->Cols();
    QVERIFY(m > 0 && cols > 0 && gBrowser->Rows() > 1);
    PDragRef d;
    d.own = true;
    d.hasMouse = true;
    struct Step {
      int v;
      int top;  // the top-left index after it
    } steps[] = {{e.bottom - m, 0},     {e.bottom - m + 1, cols}, {e.bottom - 1, 2 * cols},
                 {e.top + m, 2 * cols}, {e.top + m - 1, cols},    {e.top, 0}};
    for (const Step &s : steps) {
      d.mouse = PPoint{s.v, e.left + 60};
      dragPosition(gBrowser, d);
      QCOMPARE(gBrowser->TopIndex(), s.top);
      QVERIFY(gBrowser->InsertionPoint() >= s.top);
    }
    d.hasMouse = false;
    dragPosition(gBrowser, d);
    QCOMPARE(gBrowser->InsertionPoint(), -1);
  }

  // Drags that offer no local files are refused, with no frame; one whose
  // later item has no file ends there, keeping what it loaded.
  void refusedDrags() {
    const std::string a = pics->file("a.jpg");
    QVERIFY(WriteJpeg(a, 10));
    const std::vector<std::string> refused[] = {
        {}, {"https://example.org/a.jpg"}, {a, "https://example.org/b.jpg"}};
    for (const auto &items : refused) {
      Open5();
      auto md = Outside(items);
      const QPoint pt = Centre(0);
      QVERIFY(!Send(QEvent::DragEnter, pt, md.get()));
      QVERIFY(!FrameShown());
      QCOMPARE(PactiveDrag(), uintptr_t(0));
      QVERIFY(!Send(QEvent::DragMove, pt, md.get()));
      QVERIFY(!Send(QEvent::Drop, pt, md.get()));
      QVERIFY(gMainContext->IsCatalogView());
    }
    // A drag left before its drop takes its frame with it.
    Open5();
    auto md = Outside({a});
    QVERIFY(Send(QEvent::DragEnter, Centre(0), md.get()));
    QVERIFY(FrameShown());
    Send(QEvent::DragLeave, QPoint(), md.get());
    QVERIFY(!FrameShown());
    QCOMPARE(PactiveDrag(), uintptr_t(0));
    QVERIFY(!Send(QEvent::Drop, Centre(0), md.get()));
  }

 public:
  static DropTest *&Self() {
    static DropTest *self = nullptr;
    return self;
  }
  DropTest() { Self() = this; }
};

QTEST_MAIN(DropTest)
#include "drop_test.moc"
