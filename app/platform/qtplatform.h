// The platform services on Qt 6 Widgets: windows made from the Qt Designer
// forms under forms/, controls found by (signature, number) through their
// object names ("pict_132" is control 132 of signature "pict"), one QAction
// per command code, QTimer one-shot timers, nested event loops on
// QEventLoop, QFileDialog, the plain-text QClipboard, QDrag with
// text/uri-list, QPainter drawing and QDesktopServices for viewers.
//
// This layer is the only part of the application that includes Qt.
#ifndef OSTRAVUE_QTPLATFORM_H
#define OSTRAVUE_QTPLATFORM_H

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>

#include "core/toolkit/pplatform.h"

class QAction;
class QMenuBar;
class QtWindow;

// The content area of a window: the forms' controls are its children, and
// the drawers draw on its backing image behind them.
class QtCanvas : public QWidget {
 public:
  explicit QtCanvas(QWidget *parent = nullptr);
  QImage &Backing();

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  QImage backing;
};

class QtControl : public PControl {
 public:
  QtControl(QtWindow *w, QWidget *widget, PCode sig, int number);
  ~QtControl() override;
  PCode Signature() const override { return sig; }
  int Number() const override { return num; }
  std::string GetText() const override;
  void SetText(const std::string &text) override;
  void SetTitle(const std::string &title) override;
  int GetValue() const override;
  void SetValue(int v) override;
  int GetMinimum() const override;
  int GetMaximum() const override;
  void SetRange(int lo, int hi) override;
  void SetIncrement(int step) override;
  void SetPageSize(int size) override;
  bool IsEnabled() const override;
  void SetEnabled(bool on) override;
  bool IsVisible() const override;
  void SetVisible(bool on) override;
  PRect GetBounds() const override;
  void SetBounds(const PRect &r) override;
  void Redraw() override;
  void Focus(bool selectAll) override;
  bool HasFocus() const override;
  PCode Command() const override;
  PRect ContentBounds() const override;
  void Scroll(int dx, int dy) override;
  void SetHandler(PEventCallback cb) override;
  void SetRows(const std::vector<std::string> &rows) override;
  int RowCount() const override;
  std::string RowText(int row) const override;
  bool RowSelected(int row) const override;
  void SelectRow(int row, bool on) override;
  std::vector<int> SelectedRows() const override;
  void SetSelectedRows(const std::vector<int> &rows) override;
  void SetSingleSelection(bool on) override;
  int TopRow() const override;
  void SetTopRow(int row) override;
  int VisibleRows() const override;
  QWidget *Widget() const { return widget; }

 private:
  // A list's click, reported to the handler once the list has taken it.
  void ListClicked(int row, int clicks);
  QtWindow *win;
  QPointer<QWidget> widget;
  PCode sig;
  int num;
  PEventCallback handler;
  // Where the last press on a list fell (its viewport's coordinates) and
  // with which modifiers.
  QPoint pressAt;
  int pressMods = 0;
};

class QtWindow : public QObject, public PWindow {
 public:
  QtWindow(const std::string &name, QMainWindow *host, QtCanvas *canvas);
  ~QtWindow() override;
  const std::string &Name() const override { return name; }
  PControl *GetControl(PCode signature, int number) override;
  void Show(bool on) override;
  bool IsVisible() const override;
  void Select() override;
  void SetTitle(const std::string &title) override;
  void ClearFocus() override;
  PRect GetContentBounds() const override;
  void SetContentSize(int width, int height) override;
  void SetMinimumSize(int width, int height) override;
  bool InstallHandler(PEventCallback cb) override;
  int SendEvent(PEvent &ev) override;
  void EraseRect(const PRect &r) override;
  void FrameRect(const PRect &r) override;
  void DrawTextBox(const PRect &r, const std::string &text, bool centred) override;
  void DrawRGB(const uint8_t *rgb, int w, int h, int rowBytes, const double m[6],
               const PRect &clip) override;
  void FillRect(const PRect &r, PColor c) override;
  void FillRoundRect(const PRect &r, int radius, PColor c) override;
  void FrameRect(const PRect &r, int width, PColor c) override;
  void DrawTextLine(const PRect &r, const std::string &text, PColor c, bool centred) override;
  int TextWidth(const std::string &text) const override;
  PControl *NewScrollBar(const PRect &bounds, bool vertical) override;
  void DisposeControl(PControl *c) override;
  PColor HighlightColor() const override;
  double DevicePixelRatio() const override;
  bool MouseLocation(PPoint *where) const override;
  void SetFullScreen(bool on) override;

  QMainWindow *Host() const { return host; }
  // A modal dialog of the window it asks for (see Show).
  bool IsDialog() const { return dialog; }
  void SetDialog(bool on) { dialog = on; }
  QtCanvas *Canvas() const { return canvas; }
  // The widget of control (signature, number), or null.
  QWidget *FindWidget(PCode signature, int number) const;

 protected:
  bool eventFilter(QObject *obj, QEvent *ev) override;

 private:
  void WireCommands();
  // Shows a dialog modal and transient for the window in front (or the
  // last window used), centred on it; hides it and gives the keyboard focus
  // back to that window and the widget that had it.
  void ShowDialog(bool on);
  std::string name;
  bool dialog = false;
  QPointer<QWidget> owner, ownerFocus;  // while a dialog is up
  QMainWindow *host;
  QtCanvas *canvas;
  PEventCallback handler;
  std::map<std::pair<PCode, int>, std::unique_ptr<QtControl>> controls;
  std::vector<std::unique_ptr<QtControl>> madeControls;  // NewScrollBar's
};

class QtPlatform : public PPlatform {
 public:
  QtPlatform();
  ~QtPlatform() override;

  PWindow *CreateWindowFromForm(const char *name) override;
  void DisposeWindow(PWindow *w) override;
  PWindow *FrontWindow() const override;

  bool HasCommand(PCode cmd) const override;
  void EnableCommand(PCode cmd, bool on) override;
  bool CommandEnabled(PCode cmd) const override;
  void CheckCommand(PCode cmd, bool on) override;
  bool CommandChecked(PCode cmd) const override;
  void SetCommandText(PCode cmd, const std::string &text) override;
  std::string CommandText(PCode cmd) const override;

  int RunEventLoop() override;
  void QuitEventLoop() override;
  int ProcessEvents(double maxwait) override;
  PTimer *NewTimer(std::function<void()> fire) override;

  bool ChooseFile(const std::string &prompt, const std::vector<std::string> &suffixes,
                  std::string *path) override;
  bool ChooseFolder(const std::string &prompt, std::string *path) override;
  bool ChooseSaveFile(const std::string &kindName, const std::string &defaultName, PCode type,
                      PCode creator, std::string *path) override;
  bool ChooseSaveImage(const std::string &title, const std::string &defaultName,
                       const std::vector<SaveFormat> &formats, int *chosen,
                       std::string *path) override;

  void ClipboardClear() override;
  bool ClipboardPut(const std::string &text) override;
  bool ClipboardGet(std::string *text) override;
  bool DragFiles(const std::vector<std::string> &paths) override;
  bool OpenWithViewer(const std::string &path) override;
  double DoubleClickTime() const override;
  bool StillDown() const override;
  bool ChooseItems(const PFileDialogRequest &req, std::vector<std::string> *paths) override;
  std::string PicturesFolder() const override;
  // Drag and drop (qtdrag.cpp).
  bool InstallDragHandlers(PWindow *w, PDragTracker tracker, PDragReceiver receiver) override;
  bool TrackDrag(PWindow *w, const std::vector<long> &items, PDragSender send,
                 const std::vector<PRect> &frames, PPoint mouse) override;
  bool MouseWhere(PWindow *w, PPoint *pt) const override;

  // The action of a command (for tests and the menus), or null.
  QAction *Action(PCode cmd) const;
  // Called by windows when they become active.
  void NoteActive(QtWindow *w) {
    if (!w->IsDialog()) lastActive = w;
  }
  // The window a dialog asks for: the window in front when it is not a
  // dialog, else the last window used while it is visible; or null.
  QtWindow *DialogOwner() const;
  // Starts watching the volume folders (roots, or PvolumeRoots() when
  // empty); mounts and unmounts reach the application handler.
  void WatchVolumes(const std::vector<std::string> &roots = {});
  // The nested waits (ProcessEvents) running now; 0 at the top level.
  int WaitDepth() const { return waitDepth; }

 private:
  void BuildActions();
  QMenuBar *BuildMenuBar(QWidget *parent);

  std::map<PCode, QAction *> actions;
  std::vector<QtWindow *> windows;
  QtWindow *lastActive = nullptr;
  bool quitRequested = false;
  int waitDepth = 0;  // nested ProcessEvents calls running
  QObject *owner;     // parent of the actions and the volume watcher
};

#endif
