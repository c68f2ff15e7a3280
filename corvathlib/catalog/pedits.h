// The rules that change catalog records: typed values, keyword and comment
// toggles, albums with their positions and captions, moving records within
// the manual order, shifting capture times, rotating and flipping, and the
// recent-value lists of the catalog header.
//
// Every routine here works on plain records and values; none knows about
// windows, menus or the selection. The application's editing commands and
// the command line's batch edit both call them inside a change of the
// catalog context (PContext::RecordChange), so the two always agree.
//
// Conventions: a routine that edits a record returns true when the record
// changed and false when it was left as it was; a refusal is reported once
// through dmessage where it is found. Records are edited in place: pass the
// working record handed out for the change.
//
// Single-threaded, like the whole catalog.
#ifndef OSTRAVUE_PEDITS_H
#define OSTRAVUE_PEDITS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/bitmap.h"
#include "catalog/ostravue.h"
#include "db/dbaccess.h"

// Longest value a person may type into a text field, in bytes: the size of
// the prompt's buffer less its terminator. A longer value is refused, never
// cut.
constexpr int PEDIT_MAXTEXT = 8191;
// Albums of one record that the album rules handle.
constexpr int PEDIT_MAXALBUMS = 128;
// Values taken from each record when collecting a value menu's set.
constexpr int PEDIT_MENUVALUES = 16;

// Names of the changes, as shown in the Undo item.
extern const char PEditSetName[];      // "Set"
extern const char PEditCaptionName[];  // "Caption"
extern const char PEditDateName[];     // "Adjust Time"
extern const char PEditOrientName[];   // "Reorient"

// The editable text fields and what belongs to each: its recent list in the
// catalog header (null for none) and the length of that list, which is also
// the number of value items of its menu.
struct PEditField {
  PDBFieldID id;
  const char *recent;  // a PDBLast*Name constant, or null
  int nrecent;         // limit of the recent list, 0 without one
  int tab;             // selector tab that lists the field's values, 0 none
};
// The entry of field id (subject, album, keyword, owner, title, comment), or
// null for any other field.
const PEditField *PeditField(PDBFieldID id);

// Whether field fid of rec's schema may hold several values (DBFDmulti).
bool PisMultiField(const DBRecord &rec, int fid);
// Whether field fid of rec's schema must not be empty (DBFDrequired).
bool PisRequiredField(const DBRecord &rec, int fid);

// Cleans a typed value into *out: leading and trailing white space removed,
// every control character (below 32, and 127) replaced by "?", the other
// bytes kept as they are. Refused (false, with a DMCinput message naming
// what) when text is not valid UTF-8 or is longer than PEDIT_MAXTEXT bytes
// after cleaning. A null text cleans to the empty value.
bool PcleanValue(std::string *out, const char *text, const char *what);

// Whether field fid of rec holds value (DBField::Match).
bool PhasValue(const DBRecord &rec, int fid, const char *value);

// How a value reaches a field.
enum PValueOp {
  PVOreplace,  // the field becomes the value (single-valued fields)
  PVOadd,      // the value joins the field's values, which are then sorted
  PVOremove    // the value leaves the field
};
// Applies value to field fid of rec by op; an empty or null value clears
// the field whatever op says, except a field that must not be empty
// (PisRequiredField), which it leaves alone. True when the field changed.
// REQUIRES: fid is a string field of rec's schema; value is clean.
bool PsetValue(DBRecord *rec, int fid, const char *value, PValueOp op);

// The toggle of a value item of a several-valued field: PVOremove when every
// one of the n records already holds value, PVOadd otherwise.
PValueOp PtoggleOp(const DBRecord *const *recs, int n, int fid, const char *value);

// The value that all n records share in a single-valued field: the first
// non-empty value, kept only when every later non-empty value matches it;
// the empty string otherwise.
std::string PsharedValue(const DBRecord *const *recs, int n, int fid);

// One value item of a value menu.
struct PMenuValue {
  std::string text;  // "recent value" for an unused item
  bool checked;      // held by every record
  bool enabled;
};
// Fills nitems value items for field fid from the n records: the set of
// their values (at most PEDIT_MENUVALUES from each, sorted, no duplicates),
// reduced to the common values when it holds more than nitems; then the
// header's recent values of list (most recent first) not already shown,
// when hdr and list are given; then disabled "recent value" items.
std::vector<PMenuValue> PmenuValues(const DBRecord *const *recs, int n, int fid,
                                    const PDBHeader *hdr, const char *list, int nitems);

// Puts value first in the header's recent list, without duplicates and at
// most limit values long: a value found later than first moves to the
// front; a new value enters at the front, the last one leaving when the
// list is full. Nothing for an empty value. True when the list changed.
bool PupdateRecent(PDBHeader *hdr, const char *list, const char *value, int limit);

// --- Albums. A record's albums are the parallel fields Album, Position and
// Caption; a position or caption list may be shorter than the album list,
// and missing entries count as position 0 and an empty caption.

// Index of album among rec's first PEDIT_MAXALBUMS albums, searched from the
// last back; -1 for an empty album name or a record not in it.
int PalbumIndex(const DBRecord &rec, const char *album);

// The position a record added to album at the end takes: one more than the
// largest position any record of the catalog db has in album, or 0 when
// none has one. A null db counts as an empty catalog.
long PnextAlbumPosition(DBAccess *db, const char *album);

// Adds rec to album at position *next, then increases *next:
//  - already in the album with a position there: it moves to *next;
//  - in the album without a position: positions padded with 0, *next added;
//  - not in it, with fewer than PEDIT_MAXALBUMS albums: *next appended to
//    the positions, captions padded with empty ones to the album count and,
//    when the record's first caption is not empty, that caption copied as
//    its caption in the new album; the album appended;
//  - not in it with PEDIT_MAXALBUMS albums: unchanged (*next unchanged).
// Nothing for an empty album name.
bool PaddAlbum(DBRecord *rec, const char *album, long *next);
// Takes rec out of album: out of its only album, album, position and
// caption are cleared; otherwise the entries at its index are removed and
// the later ones move up.
bool PdelAlbum(DBRecord *rec, const char *album);

// Whether rec is in album.
bool PcanCaption(const DBRecord &rec, const char *album);
// rec's caption in album into *cap (empty when it has none); false when rec
// is not in album.
bool PgetCaption(const DBRecord &rec, const char *album, std::string *cap);
// Sets rec's caption in album, padding the captions with empty ones up to
// its index; an empty cap removes the text. False when rec is not in album
// or the caption was already cap.
bool PsetCaption(DBRecord *rec, const char *album, const char *cap);

// --- The manual order.

// The display order after moving the selected records of n as a block to
// place npos: order[k] is the old index of the record now at k, the
// selected records (in their order) at npos ... npos + s - 1. False, with
// order untouched, when it changes nothing: unless 0 < s < n, when npos is
// outside 0 ... n - s, or when the selection already is one block starting
// at npos.
bool PsetPosition(const ABitMap &sel, int n, int npos, std::vector<int> *order);

// --- Capture times.

// Offsets of a time shift.
struct PDateOffset {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool IsZero() const { return !(year | month | day | hour | minute | second); }
};
// Shifts date ("%d:%d:%d %d:%d:%d", month 1 to 12) by off into *out as
// "%04d:%02d:%02d %02d:%02d:%02d": seconds, minutes and hours carried or
// borrowed in turn, the day normalised against the month lengths (February
// of a year divisible by 4 has 29 days), then the months carried into the
// year (the day is not corrected again), then the years. False for a date
// that does not read as six integers with such a month.
bool PadjustDate(const char *date, const PDateOffset &off, std::string *out);
// Shifts rec's capture date; false (record untouched) when its date does
// not read as such.
bool PadjustDateRecord(DBRecord *rec, const PDateOffset &off);

// --- Orientation.

// The commands of rotation and flip, as four-character codes.
enum POrientCmd : uint32_t {
  PORcw90 = 0x63773930,  // "cw90": 90 degrees clockwise
  PORcc90 = 0x63633930,  // "cc90": 90 degrees counter-clockwise
  PORc180 = 0x63313830,  // "c180": 180 degrees
  PORflhz = 0x666c687a,  // "flhz": flip horizontally
  PORflvt = 0x666c7674   // "flvt": flip vertically
};
// Rotates or flips rec by cmd: the rotation, first brought into -180 ...
// 179, gains 90, -90 or 180; a quarter turn exchanges the horizontal and
// vertical flips; a flip toggles its bit; both flips together become none
// with 180 degrees more. Both fields are stored. False for an unknown cmd
// ("Unrecognized command in reorientRecord", DMCparameter) or when a field
// cannot be stored.
bool PreorientRecord(DBRecord *rec, uint32_t cmd);

#endif
