// Drag and drop on Qt: files travel as text/uri-list. A window's drags
// reach the application's tracking and receiving routines through a filter
// on its canvas; the application's own drag is a QDrag whose data promises
// one file per item and asks the application for each only when a
// receiver reads the URL list (QMimeData::retrieveData), so records whose
// file cannot be found are left out of what arrives.
#ifndef OSTRAVUE_QTDRAG_H
#define OSTRAVUE_QTDRAG_H

#include <QMimeData>
#include <QObject>
#include <vector>

#include "core/toolkit/pplatform.h"

class QtWindow;

// The data of the application's own drag: "text/uri-list" with a file://
// URL for each item the sender gives, in the items' order.
class QtPromisedFiles : public QMimeData {
 public:
  QtPromisedFiles(std::vector<long> items, PDragSender send);
  QStringList formats() const override;
  bool hasFormat(const QString &mimeType) const override;

 protected:
  QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

 private:
  std::vector<long> items;
  PDragSender send;
};

// Hands the drags over a window's canvas to the application's routines.
class QtDropFilter : public QObject {
 public:
  QtDropFilter(QtWindow *w, PDragTracker tracker, PDragReceiver receiver);

 protected:
  bool eventFilter(QObject *obj, QEvent *ev) override;

 private:
  QtWindow *win;
  PDragTracker tracker;
  PDragReceiver receiver;
  PDragRef last;  // the drag over the window, for its leave message
};

// Whether the application's own drag is running (QtPlatform::TrackDrag).
bool QtOwnDragRunning();
// Runs a drag until it ends (QDrag::exec with copy and move); tests that
// drive the drag themselves put their own runner here.
class QDrag;
extern Qt::DropAction (*gQtDragRunner)(QDrag *drag);

#endif
