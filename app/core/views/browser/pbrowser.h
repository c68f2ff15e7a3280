// PBrowser: the right-hand pane of the main window, showing the catalog
// context's display list as a grid of thumbnails (320, 160, 80 or 40 pixels)
// or as a list with one column per displayed field.
//
// Grid geometry, with T the thumbnail size and L = 16 the label line:
//   columns  = (width - 39) / (T + 24)
//   rows     = (height - 24) / (T + L + 24)
//   cell box = left + 24 + c (T + 24), top + 24 + r (T + L + 24)
// and the scroll bar along the right 15 pixels.
//
// Invariants:
//   - thumb[k] holds the image of visible cell k (display index
//     topleftIndex + k) or nothing; only visible cells hold images, at most
//     256; thumbFinal bit k says the image is the real thumbnail, not a
//     quick substitute; thumbFailed bit k says the real one was asked for
//     and none came, so the cell is not asked again (ahead of the others)
//     until the grid is laid out anew;
//   - thumbRec[k] is a copy of the record cell k's image was made from and
//     thumbToken[k] that record's link token (empty and null when the cell
//     holds none), so that the image can follow its record when the list
//     is put in another order;
//   - topleftIndex is a multiple of ntcols whenever the grid scrolls.
//
// Thumbnails appear at once in their quick form and are improved one per
// idle-timer call, so paging through a large catalog never waits for a
// full-size decode. Single-threaded; the long grid loops hand control to
// the event loop and stop when the view changed under them.
#ifndef OSTRAVUE_PBROWSER_H
#define OSTRAVUE_PBROWSER_H

#include <algorithm>
#include <string>
#include <vector>

#include "base/bitmap.h"
#include "core/toolkit/pdrawer.h"
#include "db/dbrecord.h"
#include "image/pimage.h"

class PContext;
class PCSnapshot;
class PThumbnailer;
struct _ImgReader;

class PBrowser : public PDrawer {
 public:
  enum { kMaxThumbs = 256, kMaxFields = 128, kLabelHeight = 16, kScrollWidth = 15 };

  explicit PBrowser(PContext *pc = nullptr);
  ~PBrowser() override;

  PContext *GetContext() const { return pcont; }
  void SetContext(PContext *pc);

  // ---- what the shell asks (virtual so that shell tests can stand in)
  virtual int ListSize() const;
  virtual int SelectedCount() const;
  // The single selected record belongs to the album named.
  virtual bool SelectedInAlbum(const char *album) const;
  virtual int GetThumbDenominator() const { return tnDenom; }
  // 0 list view; 1, 2, 4, 8 grid. Frees the list and the thumbnails.
  virtual void SetThumbDenominator(int d);

  // ---- drawing
  void Show(bool on) override;
  void Redraw() override;
  // Clears and redraws, keeping the top-left index when still in the list.
  virtual void Redisplay();
  // Redisplay after the display list was sorted or put back in its order,
  // its records moved but none replaced: each thumbnail made so far goes
  // with its record to the record's new cell when that cell is visible, as
  // long as the record's fields are still those the image was made from.
  // Only the cells of records that were not on screen get new thumbnails.
  void RedisplaySorted();
  // Wipes the pane and forgets the thumbnails, the list and the scroll bar.
  void Clear();
  // Lays out and draws the grid; the number of visible cells.
  int UpdateThumbs();
  // Replaces quick thumbnails by real ones, in cell order; the number
  // improved. Without doall it ends after the first cell really improved;
  // cells that yield nothing are passed over.
  virtual int ImproveDisplay(bool doall);
  // Gives display record i its quick thumbnail through ir, a reader already
  // open on its file, when the record lies on the visible page of the grid
  // as last laid out and its cell holds no image yet (a folder load has the
  // reader open as it reads the record, and the page is drawn later).
  void QuickThumbFrom(int i, _ImgReader *ir);
  // Some visible cell still shows a quick thumbnail that may be improved.
  bool PendingImprovements() const;
  // Draws visible cell k (display index topleftIndex + k).
  void DrawThumb(int k);
  void DrawThumbs();
  // Rows scrolled (negative: up).
  int ScrollDown(int nrdown);

  // ---- events
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;
  // Arrow, page, home, end and return keys; true when taken.
  bool Key(int key, int mods);
  void ThumbClick(PPoint pt, int mods, PEvent &ev);
  // The display index of the cell under pt (window coordinates), or -1.
  int HitCell(PPoint pt) const;
  // The large preview of display record i, until the mouse is released.
  void FocusThumb(int i);
  // The preview's text for a record (each line only when its value exists).
  static std::string FocusText(const DBRecord &rec);
  // Field fid of rec formatted into buf (len bytes) for display: never
  // null, empty when the field holds nothing the formatter can show (a
  // zero or infinite exposure time, for one). Every text the application
  // shows of a formatted field goes through here.
  static const char *FieldText(const DBRecord &rec, int fid, char *buf, int len);

  // ---- insertion mark and drag highlight (grid only)
  int InsertionPoint(PPoint pt);
  int InsertionPoint() const { return insertIndex; }
  void ClearInsertion();
  void DrawInsertion(bool doit);
  void Highlight(bool doit);

  // ---- sorting and selection
  // Sorts by catalog field fid (-1: by the list's existing keys), descending
  // when rev, then hands the context to the sorted hook.
  void SortDisplay(int fid, bool rev);
  // The catalog field id of the first sort key, or -1.
  int GetSort(bool *rev = nullptr) const;
  void ShowSelection(bool scroll);
  virtual void SelectAll();
  virtual void SelectNone();
  virtual void SelectInverse();
  void Select(int i, bool on);

  // ---- displayed fields of the list view
  virtual void SetDisplayFields(int sel);
  void ClearDisplayFields();
  bool AddDisplayField(int id);
  // Clears and adds the catalog fields ids[0..n).
  virtual void SetDisplayFieldList(const int *ids, int n);
  void SetCellSize(int h, int w);
  // The displayed fields in column order (display-list field ids), after
  // applying dfSel; builds the list's columns.
  int DisplayedFields(int *ids) const;

  // ---- geometry (public for tests and the drag code)
  int ThumbSize() const { return tnDenom > 0 ? 320 / tnDenom : 0; }
  int VisibleCells() const;
  PRect CellImageBox(int k) const;
  PRect ScrollBarBounds() const;
  int TopIndex() const { return topleftIndex; }
  int Rows() const { return ntrows; }
  int Cols() const { return ntcols; }
  // List view: rows that fit, the first row shown, and the first column.
  int ListRows() const;
  int ListTop() const { return listTop; }
  bool CellIsFinal(int k) const { return thumbFinal.Check(k); }
  bool CellHasImage(int k) const { return k >= 0 && k < kMaxThumbs && thumb[k].img; }
  // The image visible cell k shows (no pixels when none).
  const _ImgStruct &CellImage(int k) const { return thumb[std::clamp(k, 0, kMaxThumbs - 1)]; }
  // Quick thumbnails made so far, for tests that check none is made twice.
  long QuickThumbsMade() const { return quickMade; }

  // ---- the change protocol: every command that edits records in place
  // goes through it, so that the edit becomes one undo step of the context.
  // Invariant: changeName is empty exactly when no change is in progress;
  // while one is, changeMap has the display list's length and changeSS
  // holds the context state taken when it began.
  //
  // Begins the change named name. REQUIRES: no change in progress.
  void NewChange(const char *name);
  // Marks display record i as changed and returns it for editing in place.
  // REQUIRES: a change in progress; 0 <= i < ListSize().
  DBRecord *ChangeRecord(int i);
  // Ends the change: the number of catalog records it changed (0 when none
  // was marked or none is in progress; negative on a catalog failure). The
  // browser is redisplayed; a positive result refreshes the undo items.
  int CompleteChange();
  // Drops the change in progress, if any, with its snapshot.
  void NoChange();
  bool ChangeInProgress() const { return !changeName.empty(); }
  const std::string &ChangeName() const { return changeName; }
  const ABitMap &ChangeMap() const { return changeMap; }

  // ---- what the browser hands on to the application (null: nothing)
  // Opening the selected records' images (double click, Return).
  void (*openSelection)() = nullptr;
  // The display list was sorted anew (the catalog keeps its order).
  void (*sorted)(PContext &pc) = nullptr;
  // A change made catalog records differ: the Undo and Redo items follow.
  void (*undoChanged)() = nullptr;
  // The selection is shown anew (the selector lists highlight its values).
  void (*selectionShown)() = nullptr;
  // The selection was shown: the information window follows the lone
  // selected record (its display index; -1 with none or several).
  void (*showInfo)(int index) = nullptr;
  // The mouse went down on a selected record of the grid (ev the click):
  // dragging the selection may start.
  void (*dragRecords)(PBrowser *bp, PEvent *ev) = nullptr;
  void OpenSelection() {
    if (openSelection) openSelection();
  }

  // The first display index on screen and how many follow it there (grid
  // cells, or list rows).
  int FirstShown() const { return tnDenom ? topleftIndex : listTop; }
  int ShownCount() const { return tnDenom ? ntrows * ntcols : ListRows(); }
  // What the pane says while the display list is empty (what to do next),
  // centred; nothing when empty.
  std::string emptyText;

  // The one thumbnail manager of the application.
  static PThumbnailer &tnMgr();
  // Whether the status line and the information window follow the
  // selection (off in benchmarks that only paint).
  static bool quiet;

  // Draws an 8-bit RGB image with its top-left corner at (x, y) after
  // applying the orientation flags (hflip 1, vflip 2, exchange 4).
  static void QDrawImage(PWindow *w, const _ImgStruct &img, int x, int y, int orientFlags,
                         const PRect &clip);
  // The transform [a b c d tx ty] of an orientation, in image coordinates
  // with y upwards.
  static void PBgetAffine(double m[6], int w, int h, int orientFlags);

 protected:
  PContext *pcont = nullptr;
  _ImgStruct thumb[kMaxThumbs] = {};
  DBRecord thumbRec[kMaxThumbs];
  const void *thumbToken[kMaxThumbs] = {};  // the link token of that record
  ABitMap thumbFinal;
  ABitMap thumbFailed;
  int ntrows = 0, ntcols = 0;
  int topleftIndex = 0;
  int insertIndex = -1;
  double lastUpTime = -1e9;
  int lastHit = -1;
  PPoint lastClick{-1, -1};  // where the last click was, for the preview
  PControl *thumbScroll = nullptr;
  bool listBuilt = false;
  // The list's columns, worked out when the list is built (finding which
  // fields hold values reads every record).
  int listFields[kMaxFields] = {};
  int nListFields = 0;
  int listTop = 0, listLeft = 0;  // first row and column shown
  PControl *listVScroll = nullptr, *listHScroll = nullptr;
  PPoint csiz{16, 160};
  int cwidth = 22;
  int dfOrder[kMaxFields] = {};
  int dfCount = 0;
  ABitMap dfBMap;
  int dfSel = 0;
  bool highlighted = false;
  int tnDenom = 0;
  int generation = 0;  // changes whenever the grid's content moves
  std::string changeName;
  PCSnapshot *changeSS = nullptr;  // owned until handed to the context
  ABitMap changeMap;

  // Asks for the real thumbnail of visible cell k and draws it: 1 when the
  // cell got it, 0 when none came (tests stand in for a cell that fails).
  virtual int ImproveCell(int k);

 private:
  // A thumbnail taken out of its cell by RedisplaySorted, with the record
  // it was made from, until the grid is laid out again.
  struct KeptThumb {
    _ImgStruct img{};
    bool final = false;
    int denom = 0;  // the thumbnail size it was made at
    const void *token = nullptr;
    DBRecord rec;
  };
  std::vector<KeptThumb> kept;
  long quickMade = 0;
  // Moves every cell's image into kept.
  void KeepThumbs();
  // Gives cell k the kept image of its record, if there is one; true then.
  bool AdoptKept(int k);
  void DropKept();
  void ComputeGeometry();
  void FreeThumbs(int from);
  // Cell k's image (with its record and bits) moves to cell k - shift of
  // the grid as laid out; images that leave the cells are freed.
  void ShiftThumbs(int shift);
  void FreeThumb(int k);
  void DisposeScrollBars();
  void UpdateScrollBar();
  // ir, when given, is a reader open on the record's file.
  bool QuickThumbFor(int k, _ImgReader *ir = nullptr);
  // List view.
  void DrawList();
  void DrawListHeader();
  void ListClick(PPoint pt, int mods, PEvent &ev);
  PRect ListArea() const;
  int ListScrollTo(int row);
  void FocusScroll(int index);
  bool ChangedUnder(int gen, int denom) const;
};

#endif
