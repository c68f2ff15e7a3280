// The drawer layout toolkit: rectangular panes that nest, know their minimum
// and maximum sizes and how they stick to their parent's edges, redraw
// themselves and route clicks and wheel events to the pane under the mouse.
//
// Gravity bits say which parent edges a drawer sticks to:
//
//        2 top
//   1 +-------+ 4
//  left|     |right
//      +-------+
//       8 bottom
//
// When a parent changes its extent it shifts each child with the edges the
// child sticks to (with the mean of both edges otherwise) and grows it: a
// child sticking to both opposite edges takes the parent's whole growth,
// any other its share in proportion to its size.
//
// Invariant: drawn_xt is the extent at the last completed Redraw; Changed()
// tells a drawer (and its children) that they have to follow.
#ifndef OSTRAVUE_PDRAWER_H
#define OSTRAVUE_PDRAWER_H

#include <functional>

#include "core/toolkit/pplatform.h"

// What the toolkit needs of the layers above it, set by the application at
// start-up (null: nothing). A control that carries a command issues it
// through issue; every event a window handler delivers is bracketed by
// beforeEvent (cancel background work) and afterEvent (let it resume).
struct PToolkitHooks {
  int (*issue)(PCode cmd) = nullptr;
  void (*beforeEvent)() = nullptr;
  void (*afterEvent)() = nullptr;
};
extern PToolkitHooks gToolkitHooks;

enum { PGleft = 1, PGtop = 2, PGright = 4, PGbottom = 8 };

class PDrawer {
 public:
  PDrawer() = default;
  virtual ~PDrawer() = default;
  PDrawer(const PDrawer &) = delete;
  PDrawer &operator=(const PDrawer &) = delete;

  virtual PWindow *GetWindow() const { return parent ? parent->GetWindow() : nullptr; }
  virtual PDrawer *GetChild(int i) const { return nullptr; }
  // Sets visible and redraws, or wipes.
  virtual void Show(bool on);
  virtual void Redraw();
  virtual bool Click(PPoint pt, int mods, PEvent &ev) { return false; }
  virtual bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) { return false; }

  void Wipe();
  // Window to content coordinates: the same on this platform.
  static PPoint Point2Local(PPoint pt) { return pt; }
  bool Inside(PPoint pt) const {
    return extent.left <= pt.h && pt.h < extent.right && extent.top <= pt.v && pt.v < extent.bottom;
  }
  int GetWidth() const { return extent.Width(); }
  int GetHeight() const { return extent.Height(); }
  int OldWidth() const { return drawn_xt.Width(); }
  int OldHeight() const { return drawn_xt.Height(); }
  bool SizeChanged() const { return GetWidth() != OldWidth() || GetHeight() != OldHeight(); }
  bool Changed() const { return extent != drawn_xt; }
  bool Drawn() { return (drawn_xt = extent), true; }
  // How far a child with gravity g moves with this drawer's last change
  // (h in .h, v in .v).
  PPoint GetShift(int g) const;
  // This drawer's change of width (.h) and height (.v) since it was drawn.
  PPoint GetGrowth() const;
  void Shift(int dx, int dy);
  void Grow(int dx, int dy);
  void AdjustChild(PDrawer *child) const;
  // Entry points of the window root: the event's position and modifiers.
  bool HandleClick(PEvent &ev);
  bool HandleWheel(PEvent &ev);
  // Places the drawer at r as if it had been drawn there.
  void Place(const PRect &r) { extent = drawn_xt = r; }

  PRect drawn_xt;
  bool visible = true;
  PDrawer *parent = nullptr;
  PDrawer *next = nullptr;
  int grav = 0;
  PPoint minsize;  // v height, h width
  PPoint maxsize;  // 0 or less: no limit
  PRect extent;
};

class PEmptyDrawer : public PDrawer {};

class PWindowDrawer : public PDrawer {
 public:
  // Takes ownership of contents.
  PWindowDrawer(PWindow *window, PDrawer *contents);
  ~PWindowDrawer() override;
  PWindow *GetWindow() const override { return windo; }
  PDrawer *GetChild(int i) const override { return i == 0 ? contents : nullptr; }
  void Show(bool on) override;
  void Redraw() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;
  void SyncExtent();

  PWindow *windo;
  PDrawer *contents;
};

class PControlDrawer : public PDrawer {
 public:
  PControlDrawer(PWindow *window, PCode signature, int id);
  PWindow *GetWindow() const override { return windo; }
  void Show(bool on) override;
  void Redraw() override;

  PWindow *windo;
  PControl *cntl;
};

class PLittleArrowsDrawer : public PControlDrawer {
 public:
  PLittleArrowsDrawer(PWindow *window, PCode signature, int id, int increment);
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  int increment;
};

class PRadioButtonDrawer : public PControlDrawer {
 public:
  PRadioButtonDrawer(PWindow *window, PCode signature, int id, bool toggle = false)
      : PControlDrawer(window, signature, id), toggle(toggle) {}
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool toggle;
};

class PTabControlDrawer : public PControlDrawer {
 public:
  PTabControlDrawer(PWindow *window, PCode signature, int id);
  ~PTabControlDrawer() override;
  // Adds d (an empty drawer when null) as the next tab's content; the number
  // of tabs, 0 when the control has no room for another.
  int AddTab(PDrawer *d);
  // Selects tab n (1-based); 0 or the current one only answers the current
  // tab; out of range answers 0.
  int Select(int n);
  PDrawer *GetTabDrawer(int n) const;
  PDrawer *GetChild(int i) const override { return GetTabDrawer(i + 1); }
  void Show(bool on) override;
  void Redraw() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;
  int NTabs() const { return nTabs; }
  int Selected() const { return selected; }

 private:
  PDrawer *dlist = nullptr;
  int nTabs = 0;
  int selected = 0;
};

class PListDrawer : public PDrawer {
 public:
  // Binds the drawer to a list control; false without one.
  bool SetList(PControl *lh);
  void Show(bool on) override;
  void Redraw() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;

  PControl *listh = nullptr;
  bool dblClick = false;
};

class PDualDrawer : public PDrawer {
 public:
  // Takes ownership of both; tl left (or top when stacked), br right (bottom).
  PDualDrawer(PDrawer *tl, PDrawer *br, bool stacked);
  ~PDualDrawer() override;
  PDrawer *GetChild(int i) const override { return i == 0 ? tl : i == 1 ? br : nullptr; }
  void Show(bool on) override;
  void Redraw() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;
  // Gives tl size along the stacking direction and br the rest (less the
  // space between them).
  void Repartition(int size);

  bool stacked;
  PDrawer *tl, *br;
  int resize_pref;
  int gap = 0;  // space between tl and br as laid out
};

class PChestDrawer : public PDrawer {
 public:
  explicit PChestDrawer(PDrawer *first);
  ~PChestDrawer() override;
  void AddDrawer(PDrawer *d);
  PDrawer *GetChild(int i) const override;
  void Show(bool on) override;
  void Redraw() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;

 private:
  PDrawer *dlist = nullptr;
};

// A window with its layout and its table of event handlers.
class PWindowHandlerBase {
 public:
  enum { kMaxHandlers = 64 };
  typedef std::function<int(PEvent &)> Handler;

  PWindowHandlerBase() = default;
  virtual ~PWindowHandlerBase();
  PWindowHandlerBase(const PWindowHandlerBase &) = delete;
  PWindowHandlerBase &operator=(const PWindowHandlerBase &) = delete;

  // Makes the window from the interface form name and lets the subclass
  // build its layout (BuildWindow). False when either fails.
  bool CreateWindow(const char *name);
  virtual bool BuildWindow() { return true; }
  virtual void DestroyWindow();

  // Sets the handler of (cls, kind), reusing its entry; false when the table
  // is full.
  bool AddHandler(PEventClass cls, PEventKind kind, Handler h);
  void DelHandler(PEventClass cls, PEventKind kind);
  // Adds the default window handlers where none is set and installs the
  // handler on the window. Needs a root drawer.
  bool FinishInstall();
  // Delivers an event between the toolkit's beforeEvent and afterEvent
  // hooks: runs the pair's handler; PESnotHandled without one.
  int HandleEvent(PEvent &ev);

  void Show(bool on) {
    if (wdrawer) wdrawer->Show(on);
  }
  void Redraw() {
    if (wdrawer) wdrawer->Redraw();
  }
  PWindow *GetWindow() const { return window; }
  PWindowDrawer *GetRoot() const { return wdrawer; }
  int HandlerCount() const { return handlerCount; }

 protected:
  PWindow *window = nullptr;
  PWindowDrawer *wdrawer = nullptr;

 private:
  struct Recipe {
    PEventClass cls;
    PEventKind kind;
  };
  Recipe handlerList[kMaxHandlers] = {};
  Handler handList[kMaxHandlers];
  int handlerCount = 0;
  bool installed = false;
};

#endif
