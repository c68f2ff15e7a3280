/*
 * Drives the application with random input for a set number of seconds. Both timers draw on one
 * PMonkey for their choices and log: one makes a command, click, key or wheel move when nothing
 * else is running, the other closes popups and answers dialogs while a command waits for them.
 * Clicks, keys and wheel turns are sent straight to a chosen widget as Qt events, while the call
 * that ends a dialog is queued so that the timer handler returns first. The step handler ends the
 * run from the top level once the time is up; the answer handler ends it by force 120 seconds
 * later.
 */
#include "platform/qtmonkey.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QWheelEvent>
#include <cstdlib>

#include "core/shell/papp.h"
#include "platform/qtplatform.h"

// A malformed value is reported and then treated like an unset one, so the application still runs,
// only without the monkey. In the form the message gives, 7:60 is seed 7 for 60 seconds with no
// log named.
std::unique_ptr<QtMonkey> QtMonkey::FromEnvironment(QtPlatform *platform) {
  const char *text = getenv("OSTRAVUE_MONKEY");
  if (!text) return nullptr;
  PMonkeySettings settings;
  if (!PMonkeyParse(text, &settings)) {
    fprintf(stderr, "ostravue: OSTRAVUE_MONKEY wants SEED:SECONDS[:LOG], not '%s'\n", text);
    return nullptr;
  }
  return std::make_unique<QtMonkey>(platform, settings);
}

// When the monkey is not ready, neither timer starts and gMonkey stays as it was, so the object
// does nothing. Otherwise gMonkey points into this object until the destructor takes it back.
QtMonkey::QtMonkey(QtPlatform *p, const PMonkeySettings &settings) : platform(p), monkey(settings) {
  if (!monkey.Ready()) return;
  gMonkey = &monkey;
  // The answers find Qt's own file dialogs among the windows.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QDir().mkpath(QString::fromStdString(monkey.Root() + "/out"));
  monkey.CheckRecords();
  clock.start();
  // The lambdas use this object, and the timers are its members, so no tick can come after the
  // object is gone.
  QObject::connect(&stepTimer, &QTimer::timeout, [this] { Step(); });
  QObject::connect(&answerTimer, &QTimer::timeout, [this] { Answer(); });
  stepTimer.start(40);
  answerTimer.start(60);
}

QtMonkey::~QtMonkey() {
  // Only a pointer to this object's own monkey is cleared; one that has been set to another stays.
  if (gMonkey == &monkey) gMonkey = nullptr;
}

bool QtMonkey::Overtime() const {
  return double(clock.elapsed()) / 1000 >= monkey.Settings().seconds;
}

// The application's windows that are up: its dialogs, or the others.
static std::vector<QWidget *> Windows(bool dialogs) {
  std::vector<QWidget *> v;
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    // A dialog made from a form is a QMainWindow with the Qt::Dialog flag, so its class alone
    // would put it among the ordinary windows. Popups and bare widgets are of neither class and
    // are left out.
    const bool isDialog = qobject_cast<QDialog *>(w) || w->windowFlags().testFlag(Qt::Dialog);
    if (!qobject_cast<QMainWindow *>(w) && !qobject_cast<QDialog *>(w)) continue;
    if (isDialog == dialogs) v.push_back(w);
  }
  return v;
}

// Searches children at any depth and skips those hidden or disabled, which a user could not
// operate either.
template <class T>
static std::vector<T *> Usable(QWidget *in) {
  std::vector<T *> v;
  for (T *c : in->findChildren<T *>())
    if (c->isVisible() && c->isEnabled()) v.push_back(c);
  return v;
}

void QtMonkey::Step() {
  ++monkey.events;
  // Only at the top level, with no dialog up: a move made in a nested wait
  // would be a second command in the middle of the first.
  const bool idle = platform->WaitDepth() == 0 && QThread::currentThread()->loopLevel() <= 1 &&
                    Windows(true).empty() && !QApplication::activeModalWidget();
  if (!idle) return;
  if (Overtime()) {
    // Both timers stop before Finish, so no further move or answer can follow it.
    stepTimer.stop();
    answerTimer.stop();
    monkey.Finish();
    platform->QuitEventLoop();
    return;
  }
  // One roll from 0 to 99 picks the kind of move: below 45 a command, below 65 a list row, below
  // 85 a point in a window, below 95 a key, and the rest the wheel. A roll of 70 therefore clicks
  // in a window.
  const int r = monkey.Pick(100);
  if (r < 45) {
    if (PCode c = monkey.PickCommand()) monkey.Issue(c);
  } else if (r < 65) {
    ClickList();
  } else if (r < 85) {
    ClickWindow();
  } else if (r < 95) {
    PressKey();
  } else {
    Wheel();
  }
  monkey.CheckRecords();
}

// Deals with one thing per tick, in this order: the hard time limit, an open popup, then one
// dialog drawn at random. With 60 seconds set, the hard limit lies at 180 seconds.
void QtMonkey::Answer() {
  const std::vector<QWidget *> dialogs = Windows(true);
  // Once the time is up, the dialogs are left as soon as they can be; a
  // run that still has not ended two minutes later is a fault of its own,
  // logged, and ends as a termination request ends it.
  if (double(clock.elapsed()) / 1000 > monkey.Settings().seconds + 120) {
    QWidget *in = dialogs.empty() ? QApplication::activePopupWidget() : dialogs.back();
    monkey.Log("stuck in %s", in ? in->metaObject()->className() : "a nested loop");
    answerTimer.stop();
    stepTimer.stop();
    monkey.Finish();
    PAppCancelDialogs();
    platform->QuitEventLoop();
    return;
  }
  // A popup (a menu, a combo box's list) a click opened goes as a click
  // elsewhere would make it go.
  if (QWidget *popup = QApplication::activePopupWidget()) {
    monkey.Log("popup %s closed", popup->metaObject()->className());
    popup->close();
    return;
  }
  if (dialogs.empty()) return;
  QWidget *dlg = dialogs[size_t(monkey.Pick(int(dialogs.size())))];
  if (auto *fd = qobject_cast<QFileDialog *>(dlg))
    AnswerFile(fd);
  else
    AnswerDialog(dlg);
}

// Files of the test's folder that an open dialog may be given.
static QStringList FilesUnder(const QString &root) {
  QStringList files;
  for (const char *sub : {"/pics", "/out"}) {
    QDir d(root + sub);
    for (const QFileInfo &fi : d.entryInfoList(QDir::Files, QDir::Name))
      files << fi.absoluteFilePath();
  }
  return files;
}

void QtMonkey::AnswerFile(QFileDialog *fd) {
  ++monkey.dialogs;
  const QString root = QString::fromStdString(monkey.Root());
  if (Overtime() || monkey.Chance(0.4)) {
    monkey.Log("file cancel");
    QMetaObject::invokeMethod(fd, "reject", Qt::QueuedConnection);
    return;
  }
  QString path;
  if (fd->fileMode() == QFileDialog::Directory) {
    const QString dirs[] = {root + "/pics", root + "/out", root};
    path = dirs[monkey.Pick(3)];
  } else if (fd->acceptMode() == QFileDialog::AcceptSave) {
    // The name the dialog offers, or a new one, always in the output folder.
    const QStringList offered = fd->selectedFiles();
    // Only the file name of the offer is kept, so an offered /home/a/b.jpg is saved as b.jpg in
    // the output folder.
    QString name = offered.isEmpty() ? QString() : QFileInfo(offered.first()).fileName();
    if (name.isEmpty() || monkey.Chance(0.5)) {
      static const char *const kSuffixes[] = {"jpg", "tif", "hdr", "exr", "txt", "html", "ctg"};
      // The counter goes up through the whole run, so invented names differ from each other:
      // m1.tif, then m2.jpg.
      name = QString("m%1.%2").arg(++saves).arg(kSuffixes[monkey.Pick(7)]);
    }
    path = root + "/out/" + name;
  } else {
    const QStringList files = FilesUnder(root);
    if (files.isEmpty()) {
      QMetaObject::invokeMethod(fd, "reject", Qt::QueuedConnection);
      return;
    }
    path = files[monkey.Pick(int(files.size()))];
  }
  monkey.Log("file %s", path.toUtf8().constData());
  fd->setDirectory(QFileInfo(path).absolutePath());
  fd->selectFile(path);
  // Queued, so that a question the dialog asks (replacing a file) waits
  // in a loop of its own, where this timer answers it too.
  QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
}

void QtMonkey::AnswerDialog(QWidget *dlg) {
  // Fields first, now and then, then a button.
  if (!Overtime()) {
    for (QLineEdit *e : Usable<QLineEdit>(dlg))
      if (!e->isReadOnly() && monkey.Chance(0.5)) {
        const std::string t = monkey.Text();
        monkey.Log("type %s", t.c_str());
        e->setText(QString::fromStdString(t));
      }
    for (QCheckBox *c : Usable<QCheckBox>(dlg))
      if (monkey.Chance(0.2)) c->click();
    // A spin box from 1 to 10 draws from ten values, 0 to 9, and adds the minimum, so both ends of
    // the range can come up.
    for (QSpinBox *s : Usable<QSpinBox>(dlg))
      if (monkey.Chance(0.3))
        s->setValue(s->minimum() + monkey.Pick(s->maximum() - s->minimum() + 1));
    for (QComboBox *c : Usable<QComboBox>(dlg))
      if (monkey.Chance(0.3) && c->count() > 0) c->setCurrentIndex(monkey.Pick(c->count()));
    // About three times in ten the dialog stays up with its new values, and a later tick goes on
    // from there.
    if (monkey.Chance(0.3)) return;
  }
  std::vector<QPushButton *> buttons;
  for (QPushButton *b : Usable<QPushButton>(dlg)) {
    // A button without a command may be pressed freely; one that carries a command needs the
    // consent of PMonkeyMayIssue, as its click would issue that command.
    const QVariant cmd = b->property("command");
    if (!cmd.isValid() || PMonkeyMayIssue(FourCC(cmd.toString().toStdString())))
      buttons.push_back(b);
  }
  if (buttons.empty()) return;
  QPushButton *b = buttons[size_t(monkey.Pick(int(buttons.size())))];
  // After the time is up a Cancel or Stop button replaces the random choice. With several the last
  // one found wins; with none the random one stays, so the dialog still gets an answer.
  if (Overtime())
    for (QPushButton *c : buttons)
      if (c->text().contains("Cancel") || c->text().contains("Stop")) b = c;
  ++monkey.dialogs;
  monkey.Log("answer %s %s", dlg->objectName().toUtf8().constData(),
             b->text().toUtf8().constData());
  // The click may open a further dialog with a loop of its own. Run from this handler it would
  // block answerTimer, which could then not answer that dialog.
  QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
}

// The three keys are drawn independently, so about 65 percent of the draws have none (0.8 x 0.85 x
// 0.95 = 0.646).
static Qt::KeyboardModifiers RandomModifiers(PMonkey &m) {
  Qt::KeyboardModifiers mods;
  if (m.Chance(0.2)) mods |= Qt::ShiftModifier;
  if (m.Chance(0.15)) mods |= Qt::ControlModifier;
  if (m.Chance(0.05)) mods |= Qt::AltModifier;
  return mods;
}

// A press and release (and a second pair, a double click) at at in w.
static void Click(QPointer<QWidget> w, QPoint at, Qt::KeyboardModifiers mods, int clicks) {
  // The global place is worked out before the first event, because sendEvent runs the handlers at
  // once and they may delete the widget. The QPointer then turns null, which is tested after each
  // event.
  const QPointF local(at), global(w->mapToGlobal(at));
  for (int k = 0; k < clicks; ++k) {
    QMouseEvent press(k ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, local, local,
                      global, Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &press);
    if (!w) return;  // the click closed what it was on
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                        Qt::NoButton, mods);
    QApplication::sendEvent(w, &release);
    if (!w) return;
  }
}

void QtMonkey::ClickList() {
  std::vector<QListWidget *> lists;
  for (QWidget *w : Windows(false))
    for (QListWidget *l : Usable<QListWidget>(w)) lists.push_back(l);
  if (lists.empty()) return ClickWindow();
  QListWidget *l = lists[size_t(monkey.Pick(int(lists.size())))];
  if (l->count() == 0) return;
  const int row = monkey.Pick(l->count());
  // The row is scrolled into view first, since the rectangle taken next is in viewport coordinates
  // and the click must fall inside the viewport.
  l->scrollToItem(l->item(row));
  const QRect r = l->visualItemRect(l->item(row));
  if (r.isEmpty()) return;
  const Qt::KeyboardModifiers mods = RandomModifiers(monkey);
  const int clicks = monkey.Chance(0.15) ? 2 : 1;
  monkey.Log("list %s row %d mods %d clicks %d", l->objectName().toUtf8().constData(), row,
             int(mods), clicks);
  Click(l->viewport(), r.center(), mods, clicks);
}

void QtMonkey::ClickWindow() {
  const std::vector<QWidget *> wins = Windows(false);
  if (wins.empty()) return;
  QWidget *win = wins[size_t(monkey.Pick(int(wins.size())))];
  const QPoint at(monkey.Pick(win->width()), monkey.Pick(win->height()));
  QWidget *target = win->childAt(at);
  if (!target || qobject_cast<QMenuBar *>(target)) return;
  const Qt::KeyboardModifiers mods = RandomModifiers(monkey);
  const int clicks = monkey.Chance(0.2) ? 2 : 1;
  monkey.Log("click %s %d %d mods %d clicks %d", win->objectName().toUtf8().constData(), at.x(),
             at.y(), int(mods), clicks);
  // The point was drawn in the window's coordinates, but the event needs the target's: with the
  // target at 100, 40 in the window, the point 130, 50 becomes 30, 10.
  Click(target, target->mapFrom(win, at), mods, clicks);
}

void QtMonkey::PressKey() {
  static const int kKeys[] = {Qt::Key_Up,     Qt::Key_Down,     Qt::Key_Left,  Qt::Key_Right,
                              Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home,  Qt::Key_End,
                              Qt::Key_Return, Qt::Key_Plus,     Qt::Key_Minus, Qt::Key_0,
                              Qt::Key_Space,  Qt::Key_Escape,   Qt::Key_F,     Qt::Key_F11,
                              Qt::Key_Tab,    Qt::Key_Delete,   Qt::Key_A,     Qt::Key_Backspace};
  const std::vector<QWidget *> wins = Windows(false);
  if (wins.empty()) return;
  QWidget *win = wins[size_t(monkey.Pick(int(wins.size())))];
  QWidget *target = win->focusWidget() ? win->focusWidget() : win;
  const int key = kKeys[monkey.Pick(int(sizeof kKeys / sizeof *kKeys))];
  const Qt::KeyboardModifiers mods = monkey.Chance(0.8) ? Qt::NoModifier : RandomModifiers(monkey);
  // An event made by hand carries no text unless it is given here, and a text field inserts the
  // text, not the key code.
  QString text;
  if (key == Qt::Key_A) text = "a";
  if (key == Qt::Key_0) text = "0";
  if (key == Qt::Key_Plus) text = "+";
  if (key == Qt::Key_Minus) text = "-";
  if (key == Qt::Key_F) text = "f";
  if (key == Qt::Key_Space) text = " ";
  monkey.Log("key %s %d mods %d", win->objectName().toUtf8().constData(), key, int(mods));
  QPointer<QWidget> guard = target;
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  if (!guard) return;
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

void QtMonkey::Wheel() {
  const std::vector<QWidget *> wins = Windows(false);
  if (wins.empty()) return;
  QWidget *win = wins[size_t(monkey.Pick(int(wins.size())))];
  const QPoint at(monkey.Pick(win->width()), monkey.Pick(win->height()));
  QWidget *target = win->childAt(at);
  if (!target) return;
  // Seven equally likely turns from -3 to 3 notches of 120 units, that is -360 to 360, with zero
  // among them.
  const int delta = (monkey.Pick(7) - 3) * 120;
  const bool vertical = monkey.Chance(0.8);
  monkey.Log("wheel %s %d %d %d", win->objectName().toUtf8().constData(), at.x(), at.y(), delta);
  const QPointF local(target->mapFrom(win, at));
  QWheelEvent ev(local, target->mapToGlobal(local), QPoint(),
                 vertical ? QPoint(0, delta) : QPoint(delta, 0), Qt::NoButton,
                 RandomModifiers(monkey), Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &ev);
}
