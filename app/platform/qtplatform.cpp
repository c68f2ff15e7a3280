/*
 * Carries the application's windows, controls, menus, timers, waits, file dialogs, clipboard,
 * drags and volume events on Qt widgets. User input arrives as Qt events or signals, is turned
 * into a PEvent and goes to the handler of the control or window; a control's command that the
 * window does not handle goes on to AppEventHandler. Drawing goes into the canvas's backing image,
 * which the paint event copies to the screen. The menu bars share one set of actions, so a command
 * is enabled or checked in one place. The platform deletes its windows, and each window its
 * controls.
 */
#include "platform/qtplatform.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDrag>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyleHints>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <set>

#include "core/commands/pcommands.h"
#include "core/commands/pidle.h"
#include "core/prefs/pvolumes.h"
#include "core/shell/papp.h"
#include "platform/forms.h"

static QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// The bottom and right edges of a PRect lie just past the last pixel, while QRect::bottom() and
// right() name the last pixel itself, so the edges are summed here. A QRect at 10, 20 of 30 by 40
// becomes top 20, left 10, bottom 60, right 40.
static PRect ToP(const QRect &r) {
  return PRect{r.top(), r.left(), r.top() + r.height(), r.left() + r.width()};
}
static QRect ToQ(const PRect &r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}

// The command code a widget carries in its "command" property, or 0.
static PCode WidgetCommand(const QObject *w) {
  QVariant v = w ? w->property("command") : QVariant();
  return v.isValid() ? FourCC(v.toString().toStdString()) : 0;
}

// Offers a command issued by a control of w to w's handler, then to the
// application's.
static void IssueFromWindow(QtWindow *w, PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKprocess;
  ev.command = cmd;
  if (w->SendEvent(ev) == PESnotHandled) AppEventHandler(ev);
  // The update pass comes after the handlers, so that the menus and check marks show what the
  // command has changed.
  PUpdateAllCommands();
}

// ---- canvas

QtCanvas::QtCanvas(QWidget *parent) : QWidget(parent) {
  // The backing image covers the whole canvas at each paint, so a background fill by Qt would only
  // be painted over.
  setAutoFillBackground(false);
  // Arrow and page keys reach the drawers through the window's handler.
  setFocusPolicy(Qt::StrongFocus);
}

QImage &QtCanvas::Backing() {
  // The backing is kept at the screen's device pixels, so that pictures
  // drawn at that resolution are not scaled (and blurred) a second time.
  const qreal dpr = devicePixelRatioF();
  // The image is renewed when the canvas changes size or moves to a screen of another pixel ratio.
  // A canvas of 400 by 300 at ratio 2 gets 800 by 600 pixels, while callers go on drawing in the
  // 400 by 300 coordinates.
  if (backing.deviceIndependentSize().toSize() != size() || backing.devicePixelRatio() != dpr) {
    // At least one pixel each way, because a QImage without area is null and cannot be painted on.
    QImage fresh((QSizeF(size().expandedTo(QSize(1, 1))) * dpr).toSize(), QImage::Format_RGB32);
    fresh.setDevicePixelRatio(dpr);
    fresh.fill(palette().color(QPalette::Window));
    QPainter p(&fresh);
    // What was drawn before stays at the top left; a strip gained by growing shows the window
    // colour until somebody draws there.
    if (!backing.isNull()) p.drawImage(0, 0, backing);
    backing = fresh;
  }
  return backing;
}

void QtCanvas::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawImage(0, 0, Backing());
}

// The application's modifier bits of Qt's.
static int PModifiers(Qt::KeyboardModifiers m) {
  // Qt's Control key counts as the application's command key and Qt's Meta key as its control key,
  // so Ctrl with Shift gives PMcommand and PMshift.
  return (m & Qt::ShiftModifier ? PMshift : 0) | (m & Qt::ControlModifier ? PMcommand : 0) |
         (m & Qt::MetaModifier ? PMcontrol : 0) | (m & Qt::AltModifier ? PMoption : 0);
}

// Sees the presses and double clicks of a widget without taking them.
class QtPressWatcher : public QObject {
 public:
  // Parented to the object it is given, so the watcher goes when that object goes.
  QtPressWatcher(QObject *parent, std::function<void(QMouseEvent *)> seen)
      : QObject(parent), seen(std::move(seen)) {}

 protected:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
      seen(static_cast<QMouseEvent *>(e));
    return false;
  }

 private:
  std::function<void(QMouseEvent *)> seen;
};

// ---- controls

QtControl::QtControl(QtWindow *w, QWidget *wd, PCode s, int n)
    : win(w), widget(wd), sig(s), num(n) {}

// The signals of a tab widget or spin box are tied to the window, yet what they call uses this
// control. Cutting them here keeps a later change, such as pages going away while the tab widget
// is destroyed, from reaching a deleted control.
QtControl::~QtControl() {
  if (auto *tabs = qobject_cast<QTabWidget *>(widget.data()))
    QObject::disconnect(tabs, nullptr, win, nullptr);
  if (auto *spin = qobject_cast<QSpinBox *>(widget.data()))
    QObject::disconnect(spin, nullptr, win, nullptr);
}

// qobject_cast turns a null pointer into null, so without a widget the getters of this class fall
// through to their defaults and the setters do nothing.
std::string QtControl::GetText() const {
  if (auto *l = qobject_cast<QLabel *>(widget)) return l->text().toStdString();
  if (auto *e = qobject_cast<QLineEdit *>(widget)) return e->text().toStdString();
  if (auto *b = qobject_cast<QAbstractButton *>(widget)) return b->text().toStdString();
  if (auto *c = qobject_cast<QComboBox *>(widget)) return c->currentText().toStdString();
  return std::string();
}

void QtControl::SetText(const std::string &text) {
  if (auto *l = qobject_cast<QLabel *>(widget))
    l->setText(Q(text));
  else if (auto *e = qobject_cast<QLineEdit *>(widget))
    e->setText(Q(text));
  else if (auto *b = qobject_cast<QAbstractButton *>(widget))
    b->setText(Q(text));
}

void QtControl::SetTitle(const std::string &title) {
  SetText(title);
}

// Entries and tabs count from 1 here and from 0 in Qt: the first entry of a combo box gives 1, and
// a box with nothing chosen (index -1 in Qt) gives 0.
int QtControl::GetValue() const {
  if (auto *b = qobject_cast<QAbstractButton *>(widget)) return b->isChecked() ? 1 : 0;
  if (auto *s = qobject_cast<QSpinBox *>(widget)) return s->value();
  if (auto *c = qobject_cast<QComboBox *>(widget)) return c->currentIndex() + 1;
  if (auto *t = qobject_cast<QTabWidget *>(widget)) return t->currentIndex() + 1;
  if (auto *p = qobject_cast<QProgressBar *>(widget)) return p->value();
  if (auto *a = qobject_cast<QAbstractSlider *>(widget)) return a->value();
  return 0;
}

// Buttons and combo boxes need no blocker, since their commands hang on clicked and activated,
// which setChecked and setCurrentIndex do not emit. A tab widget is not blocked, so switching its
// page here does call the handler. For a combo box, 0 clears the choice.
void QtControl::SetValue(int v) {
  if (auto *b = qobject_cast<QAbstractButton *>(widget))
    b->setChecked(v != 0);
  else if (auto *s = qobject_cast<QSpinBox *>(widget)) {
    // Only the user's steps reach the handler.
    QSignalBlocker quiet(s);
    s->setValue(v);
  } else if (auto *c = qobject_cast<QComboBox *>(widget))
    c->setCurrentIndex(v - 1);
  else if (auto *t = qobject_cast<QTabWidget *>(widget))
    t->setCurrentIndex(v - 1);
  else if (auto *p = qobject_cast<QProgressBar *>(widget))
    p->setValue(v);
  else if (auto *a = qobject_cast<QAbstractSlider *>(widget)) {
    // Only the user's moves reach the handler.
    QSignalBlocker quiet(a);
    a->setValue(v);
  }
}

int QtControl::GetMinimum() const {
  if (auto *s = qobject_cast<QSpinBox *>(widget)) return s->minimum();
  if (auto *p = qobject_cast<QProgressBar *>(widget)) return p->minimum();
  if (auto *a = qobject_cast<QAbstractSlider *>(widget)) return a->minimum();
  if (qobject_cast<QComboBox *>(widget) || qobject_cast<QTabWidget *>(widget)) return 1;
  return 0;
}

int QtControl::GetMaximum() const {
  if (auto *s = qobject_cast<QSpinBox *>(widget)) return s->maximum();
  if (auto *p = qobject_cast<QProgressBar *>(widget)) return p->maximum();
  if (auto *a = qobject_cast<QAbstractSlider *>(widget)) return a->maximum();
  if (auto *c = qobject_cast<QComboBox *>(widget)) return c->count();
  if (auto *t = qobject_cast<QTabWidget *>(widget)) return t->count();
  return 1;
}

void QtControl::SetRange(int lo, int hi) {
  if (auto *s = qobject_cast<QSpinBox *>(widget)) {
    // A narrower range can move the value, which would look like a step by the user: at 50, a new
    // range of 0 to 30 makes it 30, and the handler is not told.
    QSignalBlocker quiet(s);
    s->setRange(lo, hi);
  } else if (auto *p = qobject_cast<QProgressBar *>(widget))
    p->setRange(lo, hi);
  else if (auto *a = qobject_cast<QAbstractSlider *>(widget)) {
    QSignalBlocker quiet(a);
    a->setRange(lo, hi);
  }
}

void QtControl::SetPageSize(int size) {
  if (auto *a = qobject_cast<QAbstractSlider *>(widget)) a->setPageStep(size);
}

void QtControl::SetIncrement(int step) {
  if (auto *s = qobject_cast<QSpinBox *>(widget))
    s->setSingleStep(step);
  else if (auto *a = qobject_cast<QAbstractSlider *>(widget))
    a->setSingleStep(step);
}

bool QtControl::IsEnabled() const {
  return widget && widget->isEnabled();
}
void QtControl::SetEnabled(bool on) {
  if (widget) widget->setEnabled(on);
}
bool QtControl::IsVisible() const {
  // Asks whether the control itself was hidden. isVisible() would also be false while its window
  // is not on the screen.
  return widget && !widget->isHidden();
}
void QtControl::SetVisible(bool on) {
  if (widget) widget->setVisible(on);
}

PRect QtControl::GetBounds() const {
  if (!widget) return PRect{};
  // Bounds are in canvas coordinates whatever the widget's parent is; a control on a tab page has
  // the page as its parent.
  QPoint at = widget->mapTo(win->Canvas(), QPoint(0, 0));
  return ToP(QRect(at, widget->size()));
}

void QtControl::SetBounds(const PRect &r) {
  if (!widget) return;
  QPoint at = QPoint(r.left, r.top);
  // setGeometry wants the parent's coordinates. With the parent at 20, 50 on the canvas, a left
  // and top of 30, 60 become 10, 10.
  if (widget->parentWidget() != win->Canvas())
    at = widget->parentWidget()->mapFrom(win->Canvas(), at);
  widget->setGeometry(QRect(at, QSize(r.Width(), r.Height())));
}

void QtControl::Redraw() {
  if (widget) widget->update();
}

void QtControl::Focus(bool selectAll) {
  if (!widget) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto *e = qobject_cast<QLineEdit *>(widget); e && selectAll) e->selectAll();
}

bool QtControl::HasFocus() const {
  return widget && widget->hasFocus();
}

PCode QtControl::Command() const {
  return WidgetCommand(widget);
}

// For a tab widget this is the area of the current page, without the tabs; any other control, or a
// tab widget with no page, gives its full bounds.
PRect QtControl::ContentBounds() const {
  auto *t = qobject_cast<QTabWidget *>(widget);
  if (!t) return GetBounds();
  QWidget *page = t->currentWidget();
  if (!page) return GetBounds();
  QPoint at = page->mapTo(win->Canvas(), QPoint(0, 0));
  return ToP(QRect(at, page->size()));
}

void QtControl::Scroll(int dx, int dy) {
  if (auto *a = qobject_cast<QAbstractScrollArea *>(widget)) {
    // A scroll bar holds its value within its range, so a step past either end stops at the end.
    a->horizontalScrollBar()->setValue(a->horizontalScrollBar()->value() + dx);
    a->verticalScrollBar()->setValue(a->verticalScrollBar()->value() + dy);
  }
}

// In each branch the old connection is cut before a new one is made, so a second call replaces the
// handler instead of calling it twice per signal, and an empty callback just removes it. Widgets
// of other kinds only store the callback.
void QtControl::SetHandler(PEventCallback cb) {
  handler = std::move(cb);
  if (auto *sb = qobject_cast<QScrollBar *>(widget)) {
    QObject::disconnect(sb, &QAbstractSlider::valueChanged, win, nullptr);
    if (handler)
      QObject::connect(sb, &QAbstractSlider::valueChanged, win, [this](int v) {
        PEvent ev;
        ev.cls = PECcontrol;
        ev.kind = PEKhit;
        ev.value = v;
        if (handler) handler(ev);
      });
    return;
  }
  if (auto *l = qobject_cast<QListWidget *>(widget)) {
    QObject::disconnect(l, &QAbstractItemView::pressed, win, nullptr);
    QObject::disconnect(l, &QAbstractItemView::doubleClicked, win, nullptr);
    if (!handler) return;
    // The press's place and modifiers are seen before the list takes it;
    // the list's signals come once its selection follows the click.
    static const char kWatched[] = "ostravue_watched";
    // The mark on the viewport keeps repeated calls from adding a second watcher.
    if (!l->viewport()->property(kWatched).toBool()) {
      l->viewport()->setProperty(kWatched, true);
      l->viewport()->installEventFilter(new QtPressWatcher(l->viewport(), [this](QMouseEvent *me) {
        pressAt = me->position().toPoint();
        pressMods = PModifiers(me->modifiers());
      }));
    }
    // A double click reaches the handler as two hits, the first press with a click count of 1 and
    // then the double click with 2, so the action for a single click has already run.
    QObject::connect(l, &QAbstractItemView::pressed, win,
                     [this](const QModelIndex &i) { ListClicked(i.row(), 1); });
    QObject::connect(l, &QAbstractItemView::doubleClicked, win,
                     [this](const QModelIndex &i) { ListClicked(i.row(), 2); });
    return;
  }
  if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
    QObject::disconnect(spin, &QSpinBox::valueChanged, win, nullptr);
    if (handler)
      QObject::connect(spin, &QSpinBox::valueChanged, win, [this](int v) {
        PEvent ev;
        ev.cls = PECcontrol;
        ev.kind = PEKhit;
        ev.value = v;
        if (handler) handler(ev);
      });
    return;
  }
  auto *t = qobject_cast<QTabWidget *>(widget);
  if (!t) return;
  QObject::disconnect(t, &QTabWidget::currentChanged, win, nullptr);
  if (handler)
    QObject::connect(t, &QTabWidget::currentChanged, win, [this](int) {
      // The event carries no page number; GetValue gives it, counted from 1.
      PEvent ev;
      ev.cls = PECcontrol;
      ev.kind = PEKhit;
      if (handler) handler(ev);
    });
}

void QtControl::ListClicked(int row, int clicks) {
  auto *l = qobject_cast<QListWidget *>(widget);
  if (!l || !handler) return;
  PEvent ev;
  ev.cls = PECcontrol;
  ev.kind = PEKhit;
  // The stored place is in the viewport's coordinates and is moved to the canvas's. A PPoint takes
  // the vertical part first, so x 30, y 12 becomes PPoint{12, 30}.
  QPoint at = l->viewport()->mapTo(win->Canvas(), pressAt);
  ev.where = PPoint{at.y(), at.x()};
  ev.modifiers = pressMods;
  ev.clickCount = clicks;
  ev.value = row;
  handler(ev);
}

void QtControl::SetRows(const std::vector<std::string> &rows) {
  auto *l = qobject_cast<QListWidget *>(widget);
  if (!l) return;
  // The rows are rewritten in place, so the scroll position and the
  // selection of the rows that stay are kept.
  const int n = int(rows.size());
  QSignalBlocker quiet(l);
  // Painting is held back until the rows are complete, so the list does not repaint after each
  // one.
  l->setUpdatesEnabled(false);
  while (l->count() > n) delete l->takeItem(l->count() - 1);
  for (int i = 0; i < n; ++i) {
    QString text = Q(rows[size_t(i)]);
    if (i < l->count()) {
      // A row whose text is the same is not touched, which spares the list the work of a change.
      if (l->item(i)->text() != text) l->item(i)->setText(text);
    } else {
      auto *item = new QListWidgetItem(text);
      // Each new row gets the fixed height that VisibleRows divides by; a different height here
      // would make that count wrong.
      item->setSizeHint(
          QSize(l->fontMetrics().horizontalAdvance(text) + 8, PControl::kPListRowHeight));
      l->addItem(item);
    }
  }
  l->setUpdatesEnabled(true);
}

int QtControl::RowCount() const {
  auto *l = qobject_cast<QListWidget *>(widget);
  return l ? l->count() : 0;
}

std::string QtControl::RowText(int row) const {
  auto *l = qobject_cast<QListWidget *>(widget);
  // QListWidget::item gives null for a row outside the list, so a bad row number reads as empty
  // text, as not selected in RowSelected, and is ignored in SelectRow.
  QListWidgetItem *item = l ? l->item(row) : nullptr;
  return item ? item->text().toStdString() : std::string();
}

bool QtControl::RowSelected(int row) const {
  auto *l = qobject_cast<QListWidget *>(widget);
  QListWidgetItem *item = l ? l->item(row) : nullptr;
  return item && item->isSelected();
}

void QtControl::SelectRow(int row, bool on) {
  auto *l = qobject_cast<QListWidget *>(widget);
  QListWidgetItem *item = l ? l->item(row) : nullptr;
  if (!item) return;
  QSignalBlocker quiet(l);
  // setSelected adds to the selection without clearing it, so the single selection has to be
  // emptied first to keep at most one row.
  if (on && l->selectionMode() == QAbstractItemView::SingleSelection) l->clearSelection();
  item->setSelected(on);
}

std::vector<int> QtControl::SelectedRows() const {
  auto *l = qobject_cast<QListWidget *>(widget);
  std::vector<int> v;
  if (!l) return v;
  for (const QModelIndex &i : l->selectionModel()->selectedIndexes()) v.push_back(i.row());
  // The selection model promises no order, so the rows are sorted to give callers an ascending
  // list.
  std::sort(v.begin(), v.end());
  return v;
}

void QtControl::SetSelectedRows(const std::vector<int> &rows) {
  auto *l = qobject_cast<QListWidget *>(widget);
  if (!l) return;
  // One selection of runs of adjacent rows, given to the list at once.
  QItemSelection sel;
  QAbstractItemModel *m = l->model();
  // Rows 2, 3, 4, 7 make two runs, 2 to 4 and 7 alone. Ascending input gives the fewest runs. A
  // run that begins below 0 or ends past the last row is left out as a whole.
  for (size_t k = 0; k < rows.size();) {
    size_t e = k + 1;
    while (e < rows.size() && rows[e] == rows[e - 1] + 1) ++e;
    if (rows[k] >= 0 && rows[e - 1] < l->count())
      sel.select(m->index(rows[k], 0), m->index(rows[e - 1], 0));
    k = e;
  }
  QSignalBlocker quiet(l);
  l->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
}

void QtControl::SetSingleSelection(bool on) {
  if (auto *l = qobject_cast<QListWidget *>(widget)) {
    l->setSelectionMode(on ? QAbstractItemView::SingleSelection
                           : QAbstractItemView::ExtendedSelection);
    l->setUniformItemSizes(true);
    // Scrolling by item makes the scroll bar's value a row number, which is what TopRow returns.
    l->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  }
}

int QtControl::TopRow() const {
  auto *l = qobject_cast<QListWidget *>(widget);
  return l ? l->verticalScrollBar()->value() : 0;
}

void QtControl::SetTopRow(int row) {
  auto *l = qobject_cast<QListWidget *>(widget);
  if (!l) return;
  // Rows scroll one per step (the list scrolls per item).
  l->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  l->verticalScrollBar()->setValue(row);
}

int QtControl::VisibleRows() const {
  auto *l = qobject_cast<QListWidget *>(widget);
  // Counts whole rows only, so a last row that is cut off is not included; a viewport lower than
  // one row still counts as 1, and a control that is not a list gives 0.
  return l ? std::max(1, l->viewport()->height() / PControl::kPListRowHeight) : 0;
}

// ---- windows

QtWindow::QtWindow(const std::string &n, QMainWindow *h, QtCanvas *c)
    : name(n), host(h), canvas(c) {
  // The host brings the close, show, activation and shortcut events, the canvas the resizes and
  // the user's input. WireCommands runs only here, so the form's widgets must already be in the
  // canvas.
  host->installEventFilter(this);
  canvas->installEventFilter(this);
  WireCommands();
}

QtWindow::~QtWindow() {
  // The controls go while their widgets and this window still exist, because their destructor cuts
  // connections between the two. Deleting the host then takes the canvas and its widgets along.
  controls.clear();
  madeControls.clear();
  delete host;
}

// Buttons, radio buttons, check boxes and pop-up menus that carry a
// command issue it when used; Return and Escape press a dialog's OK and
// Cancel buttons.
void QtWindow::WireCommands() {
  for (QAbstractButton *b : canvas->findChildren<QAbstractButton *>()) {
    PCode cmd = WidgetCommand(b);
    if (!cmd) continue;
    // A button whose command has no handler yet stays disabled.
    if (PfindCommand(cmd) && !PCommandBuilt(cmd)) b->setEnabled(false);
    QObject::connect(b, &QAbstractButton::clicked, this,
                     [this, cmd] { IssueFromWindow(this, cmd); });
    if (cmd == kAnswerOK || cmd == kAnswerCancel) {
      QList<QKeySequence> keys;
      if (cmd == kAnswerOK)
        keys = {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
      else
        keys = {QKeySequence(Qt::Key_Escape)};
      for (const QKeySequence &k : keys) {
        // The shortcut belongs to the host, so the key works wherever the focus is in the window.
        // It goes through click(), which does nothing while the button is disabled.
        auto *sc = new QShortcut(k, host);
        QObject::connect(sc, &QShortcut::activated, b, &QAbstractButton::click);
      }
    }
  }
  // Spin boxes and edit fields that carry a command issue it when the user
  // changes the value or presses Return (values set by the code do not).
  for (QSpinBox *sp : canvas->findChildren<QSpinBox *>()) {
    PCode cmd = WidgetCommand(sp);
    if (!cmd) continue;
    QObject::connect(sp, &QSpinBox::valueChanged, this,
                     [this, cmd](int) { IssueFromWindow(this, cmd); });
  }
  for (QLineEdit *e : canvas->findChildren<QLineEdit *>()) {
    PCode cmd = WidgetCommand(e);
    if (!cmd) continue;
    QObject::connect(e, &QLineEdit::returnPressed, this,
                     [this, cmd] { IssueFromWindow(this, cmd); });
  }
  // Qt emits activated only for a choice by the user, also when the entry chosen is the current
  // one, so setting the entry from code issues no command.
  for (QComboBox *c : canvas->findChildren<QComboBox *>()) {
    PCode cmd = WidgetCommand(c);
    if (PfindCommand(cmd) && !PCommandBuilt(cmd)) c->setEnabled(false);
    if (cmd)
      QObject::connect(c, &QComboBox::activated, this,
                       [this, cmd](int) { IssueFromWindow(this, cmd); });
  }
}

QWidget *QtWindow::FindWidget(PCode signature, int number) const {
  // The name is the signature without its padding, an underscore and the number: a signature of
  // "ok" padded with two spaces and the number 3 look for "ok_3".
  QString objName =
      QString::fromStdString(FourCCText(signature)).trimmed() + "_" + QString::number(number);
  return canvas->findChild<QWidget *>(objName);
}

PControl *QtWindow::GetControl(PCode signature, int number) {
  // Each widget gets one QtControl, made at the first request and kept by the window, so later
  // calls return the same pointer with its handler. A failed search is not stored and is repeated
  // at the next call.
  auto key = std::make_pair(signature, number);
  auto it = controls.find(key);
  if (it != controls.end()) return it->second.get();
  QWidget *w = FindWidget(signature, number);
  if (!w) return nullptr;
  auto *c = new QtControl(this, w, signature, number);
  controls[key].reset(c);
  return c;
}

void QtWindow::Show(bool on) {
  if (dialog) {
    ShowDialog(on);
    return;
  }
  if (on)
    host->show();
  else
    host->hide();
}

void QtWindow::ShowDialog(bool on) {
  if (!on) {
    // Hiding a dialog that is not up must not bring its former owner to the front.
    if (!host->isVisible()) return;
    host->hide();
    if (owner) {
      owner->activateWindow();
      if (ownerFocus) ownerFocus->setFocus(Qt::OtherFocusReason);
    }
    owner = ownerFocus = nullptr;
    return;
  }
  // A second call while the dialog is up would note the owner and its focus anew, so it ends here.
  if (host->isVisible()) return;
  auto *p = dynamic_cast<QtPlatform *>(gPlatform);
  QtWindow *asker = p ? p->DialogOwner() : nullptr;
  owner = asker ? asker->Host() : nullptr;
  // Noted before the dialog takes the focus, so that hiding it can put the user back in the same
  // field.
  ownerFocus = owner ? owner->focusWidget() : nullptr;
  host->winId();  // the native window, for the transient parent
  if (QWindow *handle = host->windowHandle())
    handle->setTransientParent(owner && owner->windowHandle() ? owner->windowHandle() : nullptr);
  if (owner) {
    // Centred on the owner's frame: for an owner of 800 by 600 at 100, 100, a dialog of 300 by 200
    // goes to 350, 300.
    QRect frame = host->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    host->move(frame.topLeft());
  }
  host->show();
}

bool QtWindow::IsVisible() const {
  return host->isVisible();
}

void QtWindow::Select() {
  host->show();
  host->raise();
  host->activateWindow();
  // Activation is only a request to the window system and takes effect later, if at all, so the
  // window is noted now for FrontWindow and DialogOwner to fall back on.
  if (auto *p = dynamic_cast<QtPlatform *>(gPlatform)) p->NoteActive(this);
}

void QtWindow::SetTitle(const std::string &title) {
  host->setWindowTitle(Q(title));
}

void QtWindow::ClearFocus() {
  // The canvas takes the focus, so keys go to the window's handler again instead of to a field.
  canvas->setFocus(Qt::OtherFocusReason);
}

PRect QtWindow::GetContentBounds() const {
  return PRect{0, 0, canvas->height(), canvas->width()};
}

void QtWindow::SetContentSize(int width, int height) {
  // The difference is what the host needs around the canvas, such as the menu bar. With a host of
  // 800 by 630 and a canvas of 800 by 600, asking for 1000 by 700 makes the host 1000 by 730.
  QSize extra = host->size() - canvas->size();
  host->resize(width + extra.width(), height + extra.height());
  // The canvas is resized directly as well, so GetContentBounds does not have to wait for the
  // host's layout.
  canvas->resize(width, height);
}

void QtWindow::SetMinimumSize(int width, int height) {
  canvas->setMinimumSize(width, height);
}

bool QtWindow::InstallHandler(PEventCallback cb) {
  handler = std::move(cb);
  return true;
}

int QtWindow::SendEvent(PEvent &ev) {
  return handler ? handler(ev) : int(PESnotHandled);
}

bool QtWindow::eventFilter(QObject *obj, QEvent *e) {
  PEvent ev;
  ev.cls = PECwindow;
  if (obj == host) {
    switch (e->type()) {
      case QEvent::Close: {
        ev.kind = PEKclose;
        int r = SendEvent(ev);
        // With any answer but PESnotHandled the window stays open as far as Qt is concerned, and
        // closing it is up to the handler. Without a handler Qt closes it in its own way.
        if (r != PESnotHandled) {
          e->ignore();
          return true;
        }
        return false;
      }
      case QEvent::Show:
        ev.kind = PEKshown;
        SendEvent(ev);
        return false;
      case QEvent::WindowActivate:
        if (auto *p = dynamic_cast<QtPlatform *>(gPlatform)) p->NoteActive(this);
        ev.kind = PEKactivated;
        SendEvent(ev);
        return false;
      case QEvent::ShortcutOverride:
        // A key about to be matched against the items' key equivalents:
        // their enabling is brought up to date first, as a menu's is when
        // it opens. What they depend on (the selection, the window in
        // front) also changes without a command, by a click or when a
        // window comes to the front, and a stale disabled item would
        // swallow its key.
        PUpdateAllCommands();
        return false;
      default:
        return false;
    }
  }
  if (obj != canvas) return false;
  switch (e->type()) {
    case QEvent::Resize:
      ev.kind = PEKresizeDone;
      SendEvent(ev);
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto *me = static_cast<QMouseEvent *>(e);
      ev.kind = PEKclickContent;
      QPoint p = me->position().toPoint();
      ev.where = PPoint{p.y(), p.x()};
      ev.clickCount = e->type() == QEvent::MouseButtonDblClick ? 2 : 1;
      Qt::KeyboardModifiers m = me->modifiers();
      ev.modifiers = (m & Qt::ShiftModifier ? PMshift : 0) |
                     (m & Qt::ControlModifier ? PMcommand : 0) |
                     (m & Qt::MetaModifier ? PMcontrol : 0) | (m & Qt::AltModifier ? PMoption : 0);
      // True ends the event here; otherwise the canvas gets it from Qt as usual. The key and wheel
      // cases follow the same rule.
      return SendEvent(ev) == PEShandled;
    }
    case QEvent::KeyPress: {
      auto *ke = static_cast<QKeyEvent *>(e);
      // Several keys share one code: both Enter keys give PKreturn, plus and equals give PKplus, F
      // and F11 give PKfullScreen. A key that is not listed goes on to Qt.
      static const std::pair<int, PKey> keys[] = {
          {Qt::Key_Up, PKup},         {Qt::Key_Down, PKdown},      {Qt::Key_Left, PKleft},
          {Qt::Key_Right, PKright},   {Qt::Key_PageUp, PKpageUp},  {Qt::Key_PageDown, PKpageDown},
          {Qt::Key_Home, PKhome},     {Qt::Key_End, PKend},        {Qt::Key_Return, PKreturn},
          {Qt::Key_Enter, PKreturn},  {Qt::Key_Plus, PKplus},      {Qt::Key_Equal, PKplus},
          {Qt::Key_Minus, PKminus},   {Qt::Key_0, PKzero},         {Qt::Key_Space, PKspace},
          {Qt::Key_Escape, PKescape}, {Qt::Key_F11, PKfullScreen}, {Qt::Key_F, PKfullScreen}};
      for (const auto &k : keys)
        if (ke->key() == k.first) {
          ev.kind = PEKkey;
          ev.key = k.second;
          Qt::KeyboardModifiers m = ke->modifiers();
          ev.modifiers = (m & Qt::ShiftModifier ? PMshift : 0) |
                         (m & Qt::ControlModifier ? PMcommand : 0) |
                         (m & Qt::AltModifier ? PMoption : 0);
          return SendEvent(ev) == PEShandled;
        }
      return false;
    }
    case QEvent::Wheel: {
      auto *we = static_cast<QWheelEvent *>(e);
      QPoint p = we->position().toPoint();
      ev.cls = PECmouse;
      ev.kind = PEKwheel;
      ev.where = PPoint{p.y(), p.x()};
      QPoint d = we->angleDelta();
      // The vertical turn wins when both directions are present; axis 1 is vertical and 0
      // horizontal.
      ev.wheelAxis = d.y() != 0 ? 1 : 0;
      // Qt reports 120 units per notch, so -240 gives -2. A turn of less than one notch divides to
      // 0, sends no event and is left to Qt.
      ev.wheelDelta = (d.y() != 0 ? d.y() : d.x()) / 120;
      return ev.wheelDelta != 0 && SendEvent(ev) == PEShandled;
    }
    default:
      return false;
  }
}

void QtWindow::EraseRect(const PRect &r) {
  // Like the drawing methods after it, this one paints into the backing image and then asks for a
  // repaint of the area it touched, so it may be called at any time, not just during a paint
  // event.
  QPainter p(&canvas->Backing());
  p.fillRect(ToQ(r), canvas->palette().color(QPalette::Window));
  canvas->update(ToQ(r));
}

void QtWindow::FrameRect(const PRect &r) {
  QPainter p(&canvas->Backing());
  p.setPen(canvas->palette().color(QPalette::WindowText));
  // drawRect with a one-pixel pen covers one pixel more each way than the rectangle it is given,
  // so the rectangle is made smaller by one to keep the frame inside r.
  p.drawRect(ToQ(r).adjusted(0, 0, -1, -1));
  canvas->update(ToQ(r));
}

void QtWindow::DrawTextBox(const PRect &r, const std::string &text, bool centred) {
  QPainter p(&canvas->Backing());
  p.setPen(Qt::black);
  int flags = Qt::TextWordWrap | (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
  p.drawText(ToQ(r), flags, Q(text));
  canvas->update(ToQ(r));
}

void QtWindow::DrawRGB(const uint8_t *rgb, int w, int h, int rowBytes, const double m[6],
                       const PRect &clip) {
  if (!rgb || w <= 0 || h <= 0) return;
  // The image uses the caller's bytes without copying them, so they must stay valid until this
  // call returns. rowBytes may be larger than 3 times w when rows are padded.
  QImage img(rgb, w, h, rowBytes, QImage::Format_RGB888);
  QPainter p(&canvas->Backing());
  // The clip is set before the transform and so stays in canvas coordinates; set afterwards it
  // would be scaled and moved along with the picture.
  p.setClipRect(ToQ(clip));
  // A picture point x, y lands at m0 x + m2 y + m4 across and m1 x + m3 y + m5 down. With 2, 0, 0,
  // 2, 10, 20 the point 5, 5 goes to 20, 30.
  p.setTransform(QTransform(m[0], m[1], m[2], m[3], m[4], m[5]));
  p.drawImage(0, 0, img);
  canvas->update(ToQ(clip));
}

static QColor ToQColor(PColor c) {
  // Colour parts have 16 bits each, and the alpha left out here defaults to opaque.
  return QColor::fromRgba64(c.r, c.g, c.b);
}

void QtWindow::FillRect(const PRect &r, PColor c) {
  QPainter p(&canvas->Backing());
  p.fillRect(ToQ(r), ToQColor(c));
  canvas->update(ToQ(r));
}

void QtWindow::FillRoundRect(const PRect &r, int radius, PColor c) {
  QPainter p(&canvas->Backing());
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(c));
  p.drawRoundedRect(QRectF(ToQ(r)), radius, radius);
  canvas->update(ToQ(r));
}

void QtWindow::FrameRect(const PRect &r, int width, PColor c) {
  QPainter p(&canvas->Backing());
  QRect q = ToQ(r);
  QColor col = ToQColor(c);
  p.fillRect(QRect(q.left(), q.top(), q.width(), width), col);
  // QRect::bottom() is the last row inside. For a top of 10, a height of 20 and a width of 2 it is
  // 29, so the strip starts at 28 and fills rows 28 and 29.
  p.fillRect(QRect(q.left(), q.bottom() - width + 1, q.width(), width), col);
  p.fillRect(QRect(q.left(), q.top(), width, q.height()), col);
  p.fillRect(QRect(q.right() - width + 1, q.top(), width, q.height()), col);
  canvas->update(q);
}

void QtWindow::DrawTextLine(const PRect &r, const std::string &text, PColor c, bool centred) {
  QPainter p(&canvas->Backing());
  // Text too long for r is cut off at its edge instead of running into what lies beside it.
  p.setClipRect(ToQ(r));
  p.setPen(ToQColor(c));
  p.drawText(ToQ(r),
             Qt::TextSingleLine | Qt::AlignVCenter | (centred ? Qt::AlignHCenter : Qt::AlignLeft),
             Q(text));
  canvas->update(ToQ(r));
}

int QtWindow::TextWidth(const std::string &text) const {
  return canvas->fontMetrics().horizontalAdvance(Q(text));
}

PControl *QtWindow::NewScrollBar(const PRect &bounds, bool vertical) {
  auto *sb = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, canvas);
  sb->setGeometry(ToQ(bounds));
  sb->show();
  // Kept apart from the form's controls, with no signature or number to ask for it by, so the
  // caller has to hold on to the pointer. It lives until DisposeControl or the end of the window.
  madeControls.emplace_back(new QtControl(this, sb, 0, 0));
  return madeControls.back().get();
}

void QtWindow::DisposeControl(PControl *c) {
  for (auto it = madeControls.begin(); it != madeControls.end(); ++it)
    if (it->get() == c) {
      // The widget is fetched before the erase destroys the control that knows it, and deleted
      // after the control has gone. A control that NewScrollBar did not make is not found and
      // nothing happens.
      QWidget *w = (*it)->Widget();
      madeControls.erase(it);
      delete w;
      return;
    }
}

double QtWindow::DevicePixelRatio() const {
  return canvas->devicePixelRatioF();
}

bool QtWindow::MouseLocation(PPoint *where) const {
  // The place may lie outside the canvas, with negative or too large parts, when the pointer is
  // elsewhere on the screen.
  const QPoint p = canvas->mapFromGlobal(QCursor::pos());
  *where = PPoint{p.y(), p.x()};
  return true;
}

void QtWindow::SetFullScreen(bool on) {
  if (on)
    host->showFullScreen();
  else
    host->showNormal();
}

PColor QtWindow::HighlightColor() const {
  QRgba64 c = canvas->palette().color(QPalette::Highlight).rgba64();
  return PColor{c.red(), c.green(), c.blue()};
}

// ---- timers

namespace {
class QtTimer : public PTimer {
 public:
  explicit QtTimer(std::function<void()> f) : fire(std::move(f)) {
    // Fires once for each Arm; arming again before then starts the wait anew.
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { fire(); });
  }
  // Seconds are rounded to the nearest millisecond: 0.0256 gives 26.
  void Arm(double seconds) override { timer.start(int(seconds * 1000 + 0.5)); }
  void Disarm() override { timer.stop(); }
  bool Armed() const override { return timer.isActive(); }

 private:
  QTimer timer;
  std::function<void()> fire;
};
}  // namespace

// ---- platform

QtPlatform::QtPlatform() : owner(new QObject) {
  BuildActions();
}

QtPlatform::~QtPlatform() {
  // The windows go first, since their menus show the actions that owner holds.
  for (QtWindow *w : windows) delete w;
  delete owner;
}

void QtPlatform::BuildActions() {
  // A row without a title ends the table. A row with code 0 is a separator, which needs no action
  // and which BuildMenuBar draws.
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci) {
    if (!ci->code) continue;
    auto *a = new QAction(QString::fromUtf8(ci->title), owner);
    a->setData(QVariant::fromValue(uint(ci->code)));
    a->setCheckable(ci->checkable);
    if (ci->keys) a->setShortcut(QKeySequence(QString::fromLatin1(ci->keys)));
    a->setEnabled(ci->handlers != PCHnone);
    PCode code = ci->code;
    QObject::connect(a, &QAction::triggered, owner, [code] { PProcessCommand(code); });
    actions[code] = a;
  }
}

// One menu bar per window, over the shared actions; each menu runs the
// update pass as it opens.
QMenuBar *QtPlatform::BuildMenuBar(QWidget *parent) {
  auto *bar = new QMenuBar(parent);
  std::map<int, QMenu *> menus;
  for (const PMenuInfo *mi = gMenuTable; mi->title; ++mi) {
    // A submenu's row has to come after its parent's in the table: for a parent not seen yet the
    // map would give a null menu. The same holds for the menu that each command row names.
    QMenu *m = mi->parent ? menus[mi->parent]->addMenu(QString::fromUtf8(mi->title))
                          : bar->addMenu(QString::fromUtf8(mi->title));
    menus[mi->id] = m;
    QObject::connect(m, &QMenu::aboutToShow, m, [id = mi->id] {
      // The hook runs before the update pass, so what it changes is already seen when the commands
      // are enabled and checked.
      if (gCommandHooks.menuOpening) gCommandHooks.menuOpening(id);
      PUpdateAllCommands();
    });
  }
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci) {
    QMenu *m = menus[ci->menu];
    if (!ci->code)
      m->addSeparator();
    else
      m->addAction(actions[ci->code]);
  }
  return bar;
}

PWindow *QtPlatform::CreateWindowFromForm(const char *name) {
  auto *canvas = new QtCanvas;
  if (!PsetupForm(name, canvas)) {
    delete canvas;
    return nullptr;
  }
  auto *host = new QMainWindow;
  host->setObjectName(QString::fromLatin1(name));
  const bool dialog = PformIsDialog(name);
  if (dialog) {
    host->setWindowFlag(Qt::Dialog);
    // A window-modal dialog blocks the window it is transient for, which ShowDialog sets each time
    // the dialog comes up.
    host->setWindowModality(Qt::WindowModal);
  }
  // Read before the canvas becomes the central widget, because from then on the host's layout
  // decides its size.
  QSize size = canvas->size();
  host->setWindowTitle(canvas->windowTitle());
  host->setCentralWidget(canvas);
  if (PformHasMenus(name)) {
    host->setMenuBar(BuildMenuBar(host));
    // The menu bar's height is added so that the canvas keeps the size of its form: 600 with a bar
    // of 25 makes a host of 625.
    size.rheight() += host->menuBar()->sizeHint().height();
  } else if (!dialog) {
    // A window without menus (the information window) still takes the
    // commands' keys while it is in front; the command table decides what
    // each does there.
    for (const auto &entry : actions) host->addAction(entry.second);
  }
  host->resize(size);
  auto *w = new QtWindow(name, host, canvas);
  w->SetDialog(dialog);
  windows.push_back(w);
  return w;
}

void QtPlatform::DisposeWindow(PWindow *pw) {
  for (auto it = windows.begin(); it != windows.end(); ++it)
    if (*it == pw) {
      // Forgotten before the window is deleted, because DialogOwner and FrontWindow would
      // otherwise follow a pointer to a window that is gone.
      if (lastActive == *it) lastActive = nullptr;
      delete *it;
      windows.erase(it);
      return;
    }
}

QtWindow *QtPlatform::DialogOwner() const {
  QWidget *active = QApplication::activeWindow();
  // A dialog in front is passed over, so a dialog opened from it belongs to the window noted last,
  // provided that one is visible.
  for (QtWindow *w : windows)
    if (w->Host() == active && !w->IsDialog()) return w;
  if (lastActive && lastActive->IsVisible()) return lastActive;
  return nullptr;
}

// Unlike DialogOwner, this also returns a dialog when it is the active window.
PWindow *QtPlatform::FrontWindow() const {
  QWidget *active = QApplication::activeWindow();
  for (QtWindow *w : windows)
    if (w->Host() == active) return w;
  if (lastActive && lastActive->IsVisible()) return lastActive;
  return nullptr;
}

QAction *QtPlatform::Action(PCode cmd) const {
  auto it = actions.find(cmd);
  // A code that is not in the table gives null; the command methods then change nothing and report
  // false or empty text.
  return it == actions.end() ? nullptr : it->second;
}

bool QtPlatform::HasCommand(PCode cmd) const {
  return Action(cmd) != nullptr;
}
void QtPlatform::EnableCommand(PCode cmd, bool on) {
  if (QAction *a = Action(cmd)) a->setEnabled(on);
}
bool QtPlatform::CommandEnabled(PCode cmd) const {
  QAction *a = Action(cmd);
  return a && a->isEnabled();
}
void QtPlatform::CheckCommand(PCode cmd, bool on) {
  if (QAction *a = Action(cmd)) {
    // setChecked has no effect on an action that is not checkable, so any command given a check
    // mark is made checkable first.
    a->setCheckable(true);
    a->setChecked(on);
  }
}
bool QtPlatform::CommandChecked(PCode cmd) const {
  QAction *a = Action(cmd);
  return a && a->isChecked();
}
void QtPlatform::SetCommandText(PCode cmd, const std::string &text) {
  if (QAction *a = Action(cmd)) a->setText(Q(text));
}
std::string QtPlatform::CommandText(PCode cmd) const {
  QAction *a = Action(cmd);
  return a ? a->text().toStdString() : std::string();
}

int QtPlatform::RunEventLoop() {
  // A quit asked for before the loop starts would be lost, since exit() affects only loops already
  // running; the flag keeps it.
  if (quitRequested) return 0;
  // Handlers cancel the idle timer on many paths (menu status updates,
  // control commands, volume events, nested waits) and not every path can
  // know whether background work is left. The one moment that matters is
  // the main loop running out of events: the user is idle, so the timer
  // is armed again when the browser still shows quick thumbnails. Nested
  // waits (ours and Qt's own modal loops) are left alone, so that idle work
  // never interleaves with a command.
  QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
  QMetaObject::Connection idle;
  if (dispatcher)
    idle = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, owner, [this] {
      if (waitDepth == 0 && QThread::currentThread()->loopLevel() <= 1) idleResume();
    });
  int r = QApplication::exec();
  // Without this a second run of the loop would call idleResume twice each time it is about to
  // wait.
  QObject::disconnect(idle);
  return r;
}

void QtPlatform::QuitEventLoop() {
  quitRequested = true;
  QCoreApplication::exit(0);
}

int QtPlatform::ProcessEvents(double maxwait) {
  QEventLoop loop;
  // Counts this wait for as long as it lasts and takes it back on whichever return is used. The
  // idle handler in RunEventLoop and the monkey's steps look at the count to stay out of nested
  // waits.
  struct Depth {
    int &d;
    explicit Depth(int &v) : d(v) { ++d; }
    ~Depth() { --d; }
  } nested(waitDepth);
  // A negative time waits without a limit for the next events and reports only whether any were
  // handled.
  if (maxwait < 0)
    return loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents) ? 1 : 0;
  int count = 0;
  if (maxwait == 0) {
    // Bounded, so that a busy timer cannot keep the caller here.
    while (count < 100 && loop.processEvents(QEventLoop::AllEvents)) ++count;
    return count;
  }
  // Each blocking wait is bounded by a precise timer set to the time left,
  // so the wait ends at the deadline even on an idle loop; a wake-up that
  // comes early (or an event that ends the wait before it) is followed by
  // a new timer for the rest. The wake-ups are not counted as events.
  QDeadlineTimer deadline(qint64(maxwait * 1000 + 0.5), Qt::PreciseTimer);
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  int wakes = 0;
  QObject::connect(&wake, &QTimer::timeout, &wake, [&wakes] { ++wakes; });
  while (!deadline.hasExpired()) {
    // Never 0, which the time left can round down to just before the deadline.
    wake.start(int(std::max<qint64>(1, deadline.remainingTime())));
    // With a wait of 0.25 seconds and one event at 100 ms, the first round counts 1, the timer
    // starts again for about 150 ms, and the round it ends is not counted, so the result is 1.
    const int before = wakes;
    if (loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents) &&
        wakes == before)
      ++count;
  }
  return count;
}

PTimer *QtPlatform::NewTimer(std::function<void()> fire) {
  return new QtTimer(std::move(fire));
}

bool QtPlatform::ChooseFile(const std::string &prompt, const std::vector<std::string> &suffixes,
                            std::string *path) {
  QString filter;
  // Without suffixes the filter stays empty and the dialog shows files of any kind. With jpg and
  // tif the prompt is followed by (*.jpg *.tif).
  if (!suffixes.empty()) {
    QStringList pats;
    for (const std::string &s : suffixes) pats << "*." + Q(s);
    filter = Q(prompt) + " (" + pats.join(' ') + ")";
  }
  QString f = QFileDialog::getOpenFileName(nullptr, Q(prompt), QString(), filter);
  // An empty name means the user cancelled; the caller's path then keeps its old value.
  if (f.isEmpty()) return false;
  *path = f.toStdString();
  return true;
}

bool QtPlatform::ChooseFolder(const std::string &prompt, std::string *path) {
  QString f = QFileDialog::getExistingDirectory(nullptr, Q(prompt));
  if (f.isEmpty()) return false;
  *path = f.toStdString();
  return true;
}

bool QtPlatform::ChooseSaveImage(const std::string &title, const std::string &defaultName,
                                 const std::vector<SaveFormat> &formats, int *chosen,
                                 std::string *path) {
  if (formats.empty()) return false;
  QFileDialog dlg(nullptr, Q(title));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  // Qt's own dialog is needed because the format change below looks up its name field as a child
  // widget.
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  QStringList filters;
  for (const SaveFormat &f : formats) filters << Q(f.name) + " (*." + Q(f.suffix) + ")";
  dlg.setNameFilters(filters);
  // A format number outside the list falls back to the first format.
  const int first = *chosen >= 0 && *chosen < int(formats.size()) ? *chosen : 0;
  dlg.selectNameFilter(filters[first]);
  dlg.selectFile(Q(defaultName));
  // Choosing another format gives the typed name that format's suffix.
  QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&](const QString &filter) {
    // The filters were built in the order of formats, so a position in one is valid in the other.
    const int k = int(filters.indexOf(filter));
    if (k < 0) return;
    auto *edit = dlg.findChild<QLineEdit *>();
    QString name = edit ? edit->text() : QString();
    const int dot = int(name.lastIndexOf('.'));
    // Only the last suffix goes: a.b.jpg with the tif format becomes a.b.tif. A dot at the very
    // start is part of the name and stays.
    if (dot > 0) name.truncate(dot);
    if (name.isEmpty()) name = "Untitled";
    dlg.selectFile(name + "." + Q(formats[size_t(k)].suffix));
  });
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  const int k = int(filters.indexOf(dlg.selectedNameFilter()));
  *chosen = k >= 0 ? k : first;
  *path = dlg.selectedFiles().first().toStdString();
  return true;
}

bool QtPlatform::ChooseSaveFile(const std::string &kindName, const std::string &defaultName,
                                PCode type, PCode creator, std::string *path) {
  QString f = QFileDialog::getSaveFileName(nullptr, "Save " + Q(kindName), Q(defaultName));
  if (f.isEmpty()) return false;
  *path = f.toStdString();
  return true;
}

void QtPlatform::ClipboardClear() {
  QGuiApplication::clipboard()->clear();
}

bool QtPlatform::ClipboardPut(const std::string &text) {
  QGuiApplication::clipboard()->setText(Q(text));
  return true;
}

bool QtPlatform::ClipboardGet(std::string *text) {
  const QMimeData *md = QGuiApplication::clipboard()->mimeData();
  if (!md || !md->hasText()) return false;
  *text = md->text().toStdString();
  return true;
}

bool QtPlatform::DragFiles(const std::vector<std::string> &paths) {
  QWidget *source = QApplication::activeWindow();
  // A drag needs a widget to start from, so with no active window, or nothing to drag, it fails at
  // once.
  if (!source || paths.empty()) return false;
  auto *md = new QMimeData;
  QList<QUrl> urls;
  for (const std::string &p : paths) urls << QUrl::fromLocalFile(Q(p));
  md->setUrls(urls);
  auto *drag = new QDrag(source);
  drag->setMimeData(md);
  // Blocks until the drop or its cancelling, with events still handled meanwhile. The drag takes
  // over md, and Qt disposes of the drag itself. A drop that nobody accepts returns false.
  return drag->exec(Qt::CopyAction) != Qt::IgnoreAction;
}

bool QtPlatform::OpenWithViewer(const std::string &path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

double QtPlatform::DoubleClickTime() const {
  return QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
}

bool QtPlatform::StillDown() const {
  // This is the state as of the events Qt has handled, so a loop that waits for the release has to
  // let events through, for instance with ProcessEvents.
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

// Each change in a volume folder is compared with the volumes known, and
// every mount or unmount goes to the application handler. A volume folder
// that does not exist yet (/media/USER appears with the first mount) is
// watched through the nearest folder above it that exists, and itself as
// soon as it appears.
void QtPlatform::WatchVolumes(const std::vector<std::string> &given) {
  auto *watcher = new QFileSystemWatcher(owner);
  const std::vector<std::string> roots = given.empty() ? PvolumeRoots() : given;
  auto watch = [watcher, roots] {
    for (const std::string &r : roots) {
      // With /media/USER missing the path is shortened to /media, and at the latest the root
      // folder ends the search. A folder already watched is not added again.
      QString at = Q(r);
      while (at.size() > 1 && !QFileInfo(at).isDir()) at = QFileInfo(at).path();
      if (!watcher->directories().contains(at)) watcher->addPath(at);
    }
  };
  watch();
  // Shared, because the handler below runs long after this method has returned and keeps the set
  // from one change to the next.
  auto known = std::make_shared<std::set<std::string>>();
  // Volumes already mounted are entered before watching has any effect, so they raise no event.
  for (const std::string &v : PmountedVolumes(roots)) known->insert(v);
  QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, owner,
                   [roots, known, watch](const QString &) {
                     // The watches are renewed before the volumes are listed, so a mount in a
                     // folder that has just appeared is either in this list or reported by the new
                     // watch.
                     watch();
                     std::set<std::string> now;
                     for (const std::string &v : PmountedVolumes(roots)) now.insert(v);
                     PEvent ev;
                     ev.cls = PECvolume;
                     // Mounts are reported before unmounts, one event for each volume. Going from
                     // A and B to B and C sends one of each kind.
                     for (const std::string &v : now)
                       if (!known->count(v)) {
                         ev.kind = PEKmounted;
                         AppEventHandler(ev);
                       }
                     for (const std::string &v : *known)
                       if (!now.count(v)) {
                         ev.kind = PEKunmounted;
                         AppEventHandler(ev);
                       }
                     *known = now;
                   });
}
