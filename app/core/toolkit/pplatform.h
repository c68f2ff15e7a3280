// The platform services the application relies on, in toolkit-neutral terms.
//
// Everything under app/core is written against these interfaces; app/platform
// provides them with Qt (and tests may provide their own). What the logic
// expects of each service:
//   - windows and dialogs are made once, by name, from the interface forms;
//     their controls are found by (signature, number);
//   - every menu item and button issues a four-character command code;
//     update-status asks decide enabling, check marks and texts;
//   - one-shot timers run on the interface thread between events;
//   - nested event loops dispatch events while a dialog waits;
//   - file dialogs, a plain-text clipboard, file drags, RGB drawing under an
//     affine transform, and opening a file with the desktop's default viewer.
// Coordinates are window content coordinates, v downwards and h rightwards.
#ifndef OSTRAVUE_PPLATFORM_H
#define OSTRAVUE_PPLATFORM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"

struct PPoint {
  int v = 0, h = 0;
  bool operator==(const PPoint &o) const { return v == o.v && h == o.h; }
};

struct PRect {
  int top = 0, left = 0, bottom = 0, right = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const PRect &o) const {
    return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
  }
  bool operator!=(const PRect &o) const { return !(*this == o); }
};

// A colour of the drawing routines, 16 bits per channel (0xFFFF full).
struct PColor {
  uint16_t r = 0, g = 0, b = 0;
  bool operator==(const PColor &o) const { return r == o.r && g == o.g && b == o.b; }
};
constexpr PColor kPWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr PColor kPBlack{0, 0, 0};

// Event classes and kinds delivered to window, control and application
// handlers.
enum PEventClass : int { PECcommand = 1, PECwindow, PECmouse, PECcontrol, PECvolume };
enum PEventKind : int {
  // PECcommand
  PEKprocess = 1,
  PEKupdateStatus,
  // PECwindow
  PEKclose,
  PEKresizeDone,
  PEKzoomed,
  PEKshown,
  PEKgetMinSize,
  PEKactivated,
  PEKclickContent,
  PEKkey,
  // PECmouse
  PEKwheel,
  // PECcontrol
  PEKhit,
  PEKdraw,
  // PECvolume
  PEKmounted,
  PEKunmounted
};

// Keys of PEKkey events (other keys are not delivered).
enum PKey : int {
  PKup = 1,
  PKdown,
  PKleft,
  PKright,
  PKpageUp,
  PKpageDown,
  PKhome,
  PKend,
  PKreturn,
  // The image viewer's keys.
  PKplus,
  PKminus,
  PKzero,
  PKspace,
  PKescape,
  PKfullScreen,  // F11, or F
};

// Modifier bits of clicks.
enum { PMshift = 1, PMcontrol = 2, PMcommand = 4, PMoption = 8 };

struct PEvent {
  PEventClass cls = PECcommand;
  PEventKind kind = PEKprocess;
  PCode command = 0;   // commands
  PPoint where;        // clicks and wheel: content coordinates
  int modifiers = 0;   // PM* bits
  int clickCount = 1;  // 2 for a double click
  // When the event happened, in seconds of the monotonic clock; negative:
  // now (the receiver reads the clock). Clicks are paired into double
  // clicks by it.
  double when = -1;
  int wheelAxis = 1;   // 0 horizontal, 1 vertical
  int wheelDelta = 0;  // steps, positive away from the user
  int key = 0;         // PEKkey: a PKey
  int value = 0;       // PEKhit of a scroll bar: its new value
  // Update-status answers; the platform applies those that were set.
  bool enabled = false;
  int checked = -1;  // -1 unchanged, 0 off, 1 on
  std::string text;  // non-empty: the item's new text
  PPoint minSize;    // answer of PEKgetMinSize
};

typedef std::function<int(PEvent &)> PEventCallback;

// A control of a window, found by (signature, number).
class PControl {
 public:
  virtual ~PControl() = default;
  virtual PCode Signature() const = 0;
  virtual int Number() const = 0;
  virtual std::string GetText() const = 0;  // static or edit text, as UTF-8
  virtual void SetText(const std::string &text) = 0;
  virtual void SetTitle(const std::string &title) = 0;  // buttons
  virtual int GetValue() const = 0;
  virtual void SetValue(int v) = 0;
  virtual int GetMinimum() const = 0;
  virtual int GetMaximum() const = 0;
  virtual void SetRange(int lo, int hi) = 0;
  virtual void SetIncrement(int step) = 0;
  // Scroll bars: the extent of the visible part, in value units.
  virtual void SetPageSize(int size) = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetEnabled(bool on) = 0;
  virtual bool IsVisible() const = 0;
  virtual void SetVisible(bool on) = 0;
  virtual PRect GetBounds() const = 0;
  virtual void SetBounds(const PRect &r) = 0;
  virtual void Redraw() = 0;
  virtual void Focus(bool selectAll) = 0;
  // Whether the keyboard focus is in this control.
  virtual bool HasFocus() const { return false; }
  virtual PCode Command() const = 0;  // the command it issues, or 0
  // Tabs: the content rectangle below the tab row, in window coordinates.
  virtual PRect ContentBounds() const = 0;
  // Lists: scrolls by (dx, dy) pixels.
  virtual void Scroll(int dx, int dy) = 0;
  // Hit and draw events of the control itself (tabs; little arrows report
  // each step the user makes as a hit). A list reports each click after it
  // has updated its selection: PECcontrol/PEKhit with the point (window
  // content coordinates), the modifiers, the click count and the row under
  // the point in value (-1 for none).
  virtual void SetHandler(PEventCallback cb) = 0;

  // Lists: one column of text rows of kPListRowHeight pixels. SetRows
  // replaces the texts and keeps the scroll position (rows beyond the new
  // count are dropped, the selection of the rows kept stays). Controls of
  // other kinds ignore these and answer nothing.
  static constexpr int kPListRowHeight = 16;
  virtual void SetRows(const std::vector<std::string> &rows) { (void)rows; }
  virtual int RowCount() const { return 0; }
  virtual std::string RowText(int row) const {
    (void)row;
    return std::string();
  }
  virtual bool RowSelected(int row) const {
    (void)row;
    return false;
  }
  virtual void SelectRow(int row, bool on) { (void)row, (void)on; }
  // The selected rows in ascending order, and replacing the selection by
  // rows (ascending) at once.
  virtual std::vector<int> SelectedRows() const {
    std::vector<int> v;
    for (int i = 0; i < RowCount(); ++i)
      if (RowSelected(i)) v.push_back(i);
    return v;
  }
  virtual void SetSelectedRows(const std::vector<int> &rows) {
    size_t k = 0;
    for (int i = 0; i < RowCount(); ++i) {
      const bool on = k < rows.size() && rows[k] == i;
      k += on;
      if (RowSelected(i) != on) SelectRow(i, on);
    }
  }
  // One selected row at most (a click replaces it) or any number.
  virtual void SetSingleSelection(bool on) { (void)on; }
  // The first row shown, and scrolling so that row is the first shown.
  virtual int TopRow() const { return 0; }
  virtual void SetTopRow(int row) { (void)row; }
  // The number of rows the list shows at once.
  virtual int VisibleRows() const { return 0; }
};

class PWindow {
 public:
  virtual ~PWindow() = default;
  virtual const std::string &Name() const = 0;
  virtual PControl *GetControl(PCode signature, int number) = 0;
  virtual void Show(bool on) = 0;
  virtual bool IsVisible() const = 0;
  virtual void Select() = 0;  // bring to the front and activate
  virtual void SetTitle(const std::string &title) = 0;
  // Takes the keyboard focus away from every control of the window.
  virtual void ClearFocus() {}
  // The content area, at (0, 0).
  virtual PRect GetContentBounds() const = 0;
  virtual void SetContentSize(int width, int height) = 0;
  virtual void SetMinimumSize(int width, int height) = 0;
  // One callback receives every event of the window; it answers PEShandled,
  // PESnotHandled or PESuserCanceled. An empty callback uninstalls.
  virtual bool InstallHandler(PEventCallback cb) = 0;
  // Runs the installed handler; PESnotHandled without one.
  virtual int SendEvent(PEvent &ev) = 0;
  // Drawing on the window's content behind its controls.
  virtual void EraseRect(const PRect &r) = 0;
  virtual void FrameRect(const PRect &r) = 0;
  virtual void DrawTextBox(const PRect &r, const std::string &text, bool centred) = 0;
  // Draws a w x h 8-bit RGB buffer (rowBytes per row) mapped by the affine
  // transform m = {m11, m12, m21, m22, dx, dy} (image to window), clipped to
  // clip.
  virtual void DrawRGB(const uint8_t *rgb, int w, int h, int rowBytes, const double m[6],
                       const PRect &clip) = 0;
  // Filled shapes and frames in a colour; radius 0 gives square corners.
  virtual void FillRect(const PRect &r, PColor c) = 0;
  virtual void FillRoundRect(const PRect &r, int radius, PColor c) = 0;
  virtual void FrameRect(const PRect &r, int width, PColor c) = 0;
  // One line of text in r, clipped to it, vertically centred; centred
  // horizontally or left-aligned.
  virtual void DrawTextLine(const PRect &r, const std::string &text, PColor c, bool centred) = 0;
  // The width of text in pixels in the font of DrawTextLine.
  virtual int TextWidth(const std::string &text) const = 0;
  // A scroll bar made at run time over the content, owned by the window
  // until DisposeControl. Its handler receives PECcontrol/PEKhit with the
  // new value whenever the user moves it (arrows, page areas, dragging).
  virtual PControl *NewScrollBar(const PRect &bounds, bool vertical) = 0;
  virtual void DisposeControl(PControl *c) = 0;
  // The colour the desktop uses to highlight a drop target.
  virtual PColor HighlightColor() const = 0;
  // Device pixels per content coordinate unit of the screen the window is
  // on (2 on a doubled screen): drawing at that resolution is sharp.
  virtual double DevicePixelRatio() const { return 1; }
  // Where the mouse is, in content coordinates; false when unknown.
  virtual bool MouseLocation(PPoint *where) const {
    (void)where;
    return false;
  }
  // The window fills the screen without its frame, or goes back.
  virtual void SetFullScreen(bool on) { (void)on; }
};

// What a file dialog shows and lets the user choose.
struct PFileDialogRequest {
  std::string title;     // the window's title
  std::string message;   // the prompt
  std::string button;    // the accepting button's title ("": the toolkit's)
  std::string folder;    // where it starts ("": the toolkit's choice)
  bool folders = false;  // chooses a folder, else a file
  // Files shown: those with one of these suffixes (compared without regard
  // to case; empty: any), and of those the ones accept takes (null: all).
  // Folders are always shown.
  std::vector<std::string> suffixes;
  std::function<bool(const std::string &path)> accept;
};

// A drag over a window, as the drag service describes it to the tracking
// and receiving routines. Files travel as text/uri-list, one file:// URL
// per item: the "hfs " flavour of one file that each item of the design
// carries. An item whose URL is no local file, or a drag that offers no
// URL list, has no file flavour.
struct PDragRef {
  uintptr_t id = 0;  // the drag, the same through all its messages; 0: none
  bool own = false;  // the application's own drag (started by TrackDrag)
  // One entry per item: the local path of its file, or "" when the item
  // carries none. Empty for the application's own drag, whose files are
  // given only when a receiver asks for them.
  std::vector<std::string> items;
  bool hasMouse = false;
  PPoint mouse;  // the mouse in the window's content coordinates
};

// The tracking messages, numbered as the design numbers them.
enum PDragMessage : int {
  PDMenterHandler = 1,
  PDMenterWindow = 2,
  PDMinWindow = 3,
  PDMleaveWindow = 4,
  PDMleaveHandler = 5
};
// The answers of a routine that gives an item's file: the flavour asked for
// is not the file flavour; the item's file cannot be given.
enum { PDSbadDragFlavor = -1852, PDScantGetFlavor = -1854 };
constexpr PCode kFileFlavor = FourCC("hfs ");

// Each answers PEShandled, PESnotHandled or PESuserCanceled.
typedef std::function<int(PDragMessage msg, PWindow *w, const PDragRef &drag)> PDragTracker;
typedef std::function<int(PWindow *w, const PDragRef &drag)> PDragReceiver;
// Gives the file of item (one of the reference numbers of TrackDrag) in the
// flavour asked for: 0 with *path set, or a PDS* status.
typedef std::function<int(PCode flavor, long item, std::string *path)> PDragSender;

// A one-shot timer on the interface thread.
class PTimer {
 public:
  virtual ~PTimer() = default;
  virtual void Arm(double seconds) = 0;  // (re)arms; fires once
  virtual void Disarm() = 0;
  virtual bool Armed() const = 0;
};

class PPlatform {
 public:
  virtual ~PPlatform() = default;

  // Windows from the interface forms; null when the form is unknown.
  virtual PWindow *CreateWindowFromForm(const char *name) = 0;
  virtual void DisposeWindow(PWindow *w) = 0;
  // The frontmost of the application's windows, or null.
  virtual PWindow *FrontWindow() const = 0;

  // Menu items by command: the first item bearing the command.
  virtual bool HasCommand(PCode cmd) const = 0;
  virtual void EnableCommand(PCode cmd, bool on) = 0;
  virtual bool CommandEnabled(PCode cmd) const = 0;
  virtual void CheckCommand(PCode cmd, bool on) = 0;
  virtual bool CommandChecked(PCode cmd) const = 0;
  virtual void SetCommandText(PCode cmd, const std::string &text) = 0;
  virtual std::string CommandText(PCode cmd) const = 0;

  // Loops and timers.
  virtual int RunEventLoop() = 0;
  virtual void QuitEventLoop() = 0;
  // Dispatches events arriving within maxwait seconds; -1 waits for the first
  // event and returns after it, 0 drains what is pending. The count of
  // dispatch rounds that handled something.
  virtual int ProcessEvents(double maxwait) = 0;
  virtual PTimer *NewTimer(std::function<void()> fire) = 0;

  // File dialogs: true with a path, false when cancelled.
  virtual bool ChooseFile(const std::string &prompt, const std::vector<std::string> &suffixes,
                          std::string *path) = 0;
  virtual bool ChooseFolder(const std::string &prompt, std::string *path) = 0;
  virtual bool ChooseSaveFile(const std::string &kindName, const std::string &defaultName,
                              PCode type, PCode creator, std::string *path) = 0;
  // The save dialog of an image: offers the formats (their names, with the
  // suffix each gives its files) with format *chosen first selected, and
  // replaces the suffix of the typed name when another format is chosen.
  // True with the path and *chosen set; false when cancelled (or when the
  // platform has no such dialog).
  struct SaveFormat {
    std::string name, suffix;
  };
  virtual bool ChooseSaveImage(const std::string &title, const std::string &defaultName,
                               const std::vector<SaveFormat> &formats, int *chosen,
                               std::string *path) {
    (void)title, (void)defaultName, (void)formats, (void)chosen, (void)path;
    return false;
  }

  // Clipboard, plain text.
  virtual void ClipboardClear() = 0;
  virtual bool ClipboardPut(const std::string &text) = 0;
  virtual bool ClipboardGet(std::string *text) = 0;

  // Starts a drag of files (text/uri-list); true when they were dropped.
  virtual bool DragFiles(const std::vector<std::string> &paths) = 0;

  // Opens a file with the desktop's default viewer, never through a shell.
  virtual bool OpenWithViewer(const std::string &path) = 0;

  // Mouse state for the modal tracking of clicks: the desktop's double-click
  // interval in seconds, and whether a mouse button is still pressed.
  virtual double DoubleClickTime() const = 0;
  virtual bool StillDown() const = 0;

  // The file dialog described by req: true with the items chosen (one or
  // more paths), false when cancelled.
  virtual bool ChooseItems(const PFileDialogRequest &req, std::vector<std::string> *paths) {
    (void)req, (void)paths;
    return false;
  }
  // The user's pictures folder when it exists, else "".
  virtual std::string PicturesFolder() const { return std::string(); }
  // ---- drag and drop of files, text/uri-list on the desktop
  // Installs the routines for the drags over w: the tracker sees them
  // enter, move within and leave the window, the receiver their drop. The
  // window accepts a drag only while the tracker answers PEShandled for
  // it. False when w takes no drags.
  virtual bool InstallDragHandlers(PWindow *w, PDragTracker tracker, PDragReceiver receiver) {
    (void)w, (void)tracker, (void)receiver;
    return false;
  }
  // Runs the application's own drag from w with one item per reference
  // number; each item promises a file that send gives when a receiver asks
  // for it (an item it cannot give is left out). The drag image is the
  // outline of frames (window coordinates) with the mouse at mouse.
  // Returns when the drag has ended: true when it was dropped.
  virtual bool TrackDrag(PWindow *w, const std::vector<long> &items, PDragSender send,
                         const std::vector<PRect> &frames, PPoint mouse) {
    (void)w, (void)items, (void)send, (void)frames, (void)mouse;
    return false;
  }
  // The mouse in w's content coordinates; false when it is not known.
  virtual bool MouseWhere(PWindow *w, PPoint *pt) const {
    (void)w, (void)pt;
    return false;
  }
};

// The platform of the running application (set at start-up, or by a test).
extern PPlatform *gPlatform;

#endif
