// Tree lists: the rows are the visible nodes of a tree of PHFolder nodes
// in depth-first order (each root, and the children of every open node).
// A row's text is two blanks per level of depth, then "v" for an open
// node, ">" for a closed node with children or a blank for a node
// without, a blank, "*" for an emphasised node, and the node's name.
//
// A single click on a node with children that falls within 30 pixels
// starting 10 pixels left of the node's indentation (the list's left edge
// + depth x 10 - 10) opens or closes the node; any other click runs the
// action routine.
//
// PTimelineListDrawer shows the catalog's timeline as years, months and
// events. Only the years are made when the list is rebuilt; a year's
// months and a month's events are made when the node first opens, so a
// timeline of very many events costs one walk over the events and a row
// per year.
//
// Ownership: a node owns its children; the drawer owns its roots.
#ifndef OSTRAVUE_PHIERLIST_H
#define OSTRAVUE_PHIERLIST_H

#include <set>
#include <string>
#include <vector>

#include "core/views/select/pselectlist.h"

class PTimeline;

class PHFolder {
 public:
  explicit PHFolder(PHFolder *parent) : parent(parent) {}
  virtual ~PHFolder();
  PHFolder(const PHFolder &) = delete;
  PHFolder &operator=(const PHFolder &) = delete;

  virtual bool Valid() const { return true; }
  // The first child, building the children on first use.
  virtual PHFolder *GetChildren() = 0;
  virtual const char *GetName() const = 0;
  int Depth() const;
  // Frees the children (they are built again on the next use).
  void DropChildren();

  PHFolder *parent;
  PHFolder *child = nullptr;
  PHFolder *sibling = nullptr;
  bool isOpen = false;
  bool hasChild = false;
  bool emphasize = false;
  bool built = false;  // the children were made
};

class PHierListDrawer : public PSelectListDrawer {
 public:
  enum { kTextSize = 300 };
  ~PHierListDrawer() override;

  int GetNItems() const override { return int(shown.size()); }
  std::string GetItem(int i) const override;
  // The i-th visible node, or null.
  PHFolder *GetFolder(int i) const;
  // The row of node f, or -1 when it is not visible.
  int RowOf(const PHFolder *f) const;
  // Lists the visible nodes again and rewrites the rows; the selected
  // nodes that stay visible stay selected.
  void Relist();
  void Update() override { Relist(); }
  // Opens or closes f (building its children first); the rows follow.
  void Toggle(PHFolder *f);
  // Scrolls so that row is visible, keeping the row keep visible too when
  // both fit.
  void ShowRow(int row, int keep);

  // The row text of f, as the list shows it.
  std::string ItemText(const PHFolder *f) const;

  PHFolder *mainFolder = nullptr;  // the first root

 protected:
  bool Clicked(int row, PPoint pt, bool dbl) override;
  // Deletes the roots.
  void DropRoots();
  std::vector<PHFolder *> shown;
  mutable char text[kTextSize];
};

enum PTFResolution { PTFRyear = 0, PTFRmonth = 1, PTFRevent = 2 };

// A node of the timeline tree: a year, a month of a year, or one event,
// covering the events from start up to (not including) end.
class PTimelineFolder : public PHFolder {
 public:
  // The child of par covering [start, end); par null for a year.
  PTimelineFolder(PTimelineFolder *par, PTFResolution tres, const PTimeline *start,
                  const PTimeline *end);
  PHFolder *GetChildren() override;
  const char *GetName() const override;
  // The first event after the node's.
  const PTimeline *End() const { return end; }

  PTFResolution tres;
  const PTimeline *start;
  char name[16] = "";

 private:
  const PTimeline *end;
};

// The year of a capture date text (its first four characters as a number)
// and its month (the number after the first five characters); 0 when the
// text is too short.
int PTFyear(const char *date);
int PTFmonth(const char *date);
// "January" .. "December"; "" out of range.
const char *PTFmonthName(int month);

class PTimelineListDrawer : public PHierListDrawer {
 public:
  explicit PTimelineListDrawer(PTimeline *timeline) : timeline(timeline) {}
  // Rebuilds the years from the timeline's first event (no events: an
  // empty list); the years and months open before stay open.
  void Update() override;
  // Every node still starts at an event of the timeline. The catalog's
  // changes rebuild the list, but a change that did not would leave nodes
  // on events that are gone: a click or a choice on such a list rebuilds
  // it instead of following them.
  bool Fresh() const;

  PTimeline *timeline;

 protected:
  bool Clicked(int row, PPoint pt, bool dbl) override;
};

#endif
