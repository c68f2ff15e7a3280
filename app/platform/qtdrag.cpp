// The platform's drag service on Qt (see qtdrag.h).
#include "platform/qtdrag.h"

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QUrl>
#include <algorithm>

#include "platform/qtplatform.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// The data of the application's own drag while it runs.
const QMimeData *ownData = nullptr;

// Blocks in a nested event loop until the drag ends, so the drop filter's events arrive while
// TrackDrag is still waiting. Copy is the default action; the filter asks for a move when the drag
// is the application's own.
Qt::DropAction RunDrag(QDrag *drag) {
  return drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

QRect ToQ(const PRect &r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}

// The drag as the routines see it. The own drag's files are not asked for
// here: they are given only when a receiver reads them.
PDragRef Describe(const QDropEvent *e) {
  PDragRef d;
  // The data's address serves as the id: non-zero while a drag is described, and meaningful just
  // as long as that drag lasts.
  d.id = reinterpret_cast<uintptr_t>(e->mimeData());
  d.own = ownData && e->mimeData() == ownData;
  const QPoint p = e->position().toPoint();
  d.hasMouse = true;
  // PPoint takes the vertical coordinate first: x 40, y 12 becomes {12, 40}.
  d.mouse = PPoint{p.y(), p.x()};
  const QMimeData *md = e->mimeData();
  // A URL that is not a local file leaves an empty string, so items keeps one entry per URL.
  if (!d.own && md && md->hasUrls())
    for (const QUrl &u : md->urls())
      d.items.push_back(u.isLocalFile() ? u.toLocalFile().toStdString() : std::string());
  return d;
}

// The outline: the copies behind the front square show only outside it.
QPixmap Outline(const std::vector<PRect> &frames, PPoint mouse, qreal dpr, QPoint *hotSpot) {
  // The union of the frames in window coordinates. Drawing and hot spot are both shifted by its
  // corner: with a left edge of 100, a mouse at h 130 gives a hot spot x of 30. frames must not be
  // empty, since frames[0] is read below.
  QRect box;
  for (const PRect &r : frames) box = box.united(ToQ(r));
  // The size is in device pixels: a 100 by 50 box at ratio 2 makes a pixmap of 202 by 102.
  QPixmap pm((box.size() + QSize(1, 1)) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.translate(-box.topLeft());
  p.setPen(QPen(Qt::black, 0));
  const QRect front = ToQ(frames[0]);
  // Runs from the last frame down to index 1; with a single frame the body is skipped.
  for (size_t k = frames.size(); k-- > 1;) {
    p.setClipRegion(
        QRegion(box.adjusted(0, 0, 1, 1)).subtracted(QRegion(front.adjusted(1, 1, 0, 0))));
    // drawRect's outline reaches one pixel beyond the given size, so an 80 wide frame is drawn as
    // 79.
    p.drawRect(ToQ(frames[k]).adjusted(0, 0, -1, -1));
  }
  p.setClipping(false);
  p.drawRect(front.adjusted(0, 0, -1, -1));
  *hotSpot = QPoint(mouse.h, mouse.v) - box.topLeft();
  return pm;
}

}  // namespace

// Replaceable, but a runner must return only when the drag is over, because TrackDrag clears
// ownData right after it.
Qt::DropAction (*gQtDragRunner)(QDrag *drag) = RunDrag;

bool QtOwnDragRunning() {
  return ownData != nullptr;
}

QtPromisedFiles::QtPromisedFiles(std::vector<long> its, PDragSender s)
    : items(std::move(its)), send(std::move(s)) {}

QStringList QtPromisedFiles::formats() const {
  return {kUriList};
}

bool QtPromisedFiles::hasFormat(const QString &mimeType) const {
  return mimeType == kUriList;
}

// Calls send for each item every time the data is read. An item whose send returns non-zero or
// gives no path is left out, and the rest are still delivered, one encoded URL per line ended by
// CR LF as the format requires.
QVariant QtPromisedFiles::retrieveData(const QString &mimeType, QMetaType) const {
  if (mimeType != kUriList || !send) return QVariant();
  QByteArray list;
  for (long item : items) {
    std::string path;
    if (send(kFileFlavor, item, &path) != 0 || path.empty()) continue;
    list += QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded() + "\r\n";
  }
  return list;
}

// The canvas is the parent, so the filter is deleted along with it.
QtDropFilter::QtDropFilter(QtWindow *w, PDragTracker t, PDragReceiver r)
    : QObject(w->Canvas()), win(w), tracker(std::move(t)), receiver(std::move(r)) {}

bool QtDropFilter::eventFilter(QObject *obj, QEvent *ev) {
  if (obj != win->Canvas()) return false;
  switch (ev->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto *e = static_cast<QDragMoveEvent *>(ev);
      const PDragRef d = Describe(e);
      const PDragMessage msg = ev->type() == QEvent::DragEnter ? PDMenterWindow : PDMinWindow;
      // Kept because a leave event carries neither data nor position; the tracker is then given
      // this last description.
      last = d;
      if (tracker && tracker(msg, win, d) == PEShandled) {
        e->setDropAction(d.own ? Qt::MoveAction : Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      // True even when the drag was refused, which keeps the event from the canvas's own handling.
      return true;
    }
    case QEvent::DragLeave:
      // A zero id means that no drag has been described since the last leave or drop, so there is
      // nothing to report.
      if (tracker && last.id) tracker(PDMleaveWindow, win, last);
      last = PDragRef();
      return true;
    case QEvent::Drop: {
      auto *e = static_cast<QDropEvent *>(ev);
      const PDragRef d = Describe(e);
      last = PDragRef();
      if (receiver && receiver(win, d) == PEShandled) {
        e->setDropAction(d.own ? Qt::MoveAction : Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      return true;
    }
    default:
      return false;
  }
}

bool QtPlatform::InstallDragHandlers(PWindow *w, PDragTracker tracker, PDragReceiver receiver) {
  auto *qw = dynamic_cast<QtWindow *>(w);
  if (!qw || !qw->Canvas()) return false;
  qw->Canvas()->setAcceptDrops(true);
  // Qt asks the filter installed last first, and this one consumes the drag events, so after a
  // second call for a window the newer handlers get them.
  qw->Canvas()->installEventFilter(new QtDropFilter(qw, std::move(tracker), std::move(receiver)));
  return true;
}

bool QtPlatform::TrackDrag(PWindow *w, const std::vector<long> &items, PDragSender send,
                           const std::vector<PRect> &frames, PPoint mouse) {
  auto *qw = dynamic_cast<QtWindow *>(w);
  // ownData can track a single drag, so a second is refused while one runs.
  if (!qw || !qw->Canvas() || items.empty() || ownData) return false;
  auto *drag = new QDrag(qw->Canvas());
  auto *data = new QtPromisedFiles(items, std::move(send));
  // The drag takes ownership of data and deletes it with itself.
  drag->setMimeData(data);
  if (!frames.empty()) {
    QPoint hot;
    drag->setPixmap(Outline(frames, mouse, qw->Canvas()->devicePixelRatioF(), &hot));
    drag->setHotSpot(hot);
  }
  // Must be set before the runner starts, since Describe recognises the own drag by this pointer,
  // and cleared before the drag and its data are deleted.
  ownData = data;
  const Qt::DropAction done = gQtDragRunner(drag);
  ownData = nullptr;
  drag->deleteLater();
  return done != Qt::IgnoreAction;
}

bool QtPlatform::MouseWhere(PWindow *w, PPoint *pt) const {
  auto *qw = dynamic_cast<QtWindow *>(w);
  if (!qw || !qw->Canvas() || !pt) return false;
  // Relative to the canvas, so a pointer left of or above it gives negative coordinates.
  const QPoint p = qw->Canvas()->mapFromGlobal(QCursor::pos());
  *pt = PPoint{p.y(), p.x()};
  return true;
}
