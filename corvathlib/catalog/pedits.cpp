// The record-changing rules shared by the application's editing commands
// and the command line's batch edit.
#include "catalog/pedits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/dmessage.h"
#include "db/dbsearch.h"
#include "db/dbstrings.h"

// Changes catalog records in place: the text and album edits copy a field's values out, alter the
// copies and store the whole list again. Album, position and caption are parallel lists joined by
// index, so the album and caption routines first ask PalbumIndex for the place and then work at
// that index. FieldOf maps catalog field ids to the record's own schema. Typed text goes through
// PcleanValue before PsetValue, with PtoggleOp choosing between adding and removing for a group of
// records. Date shifting and reordering are plain computations on values, and the recent lists
// live in the catalog header.
const char PEditSetName[] = "Set";
const char PEditCaptionName[] = "Caption";
const char PEditDateName[] = "Adjust Time";
const char PEditOrientName[] = "Reorient";

namespace {

// PeditField finds entries by id, so their order here carries no meaning. Title and comment have
// neither a recent list nor a tab.
const PEditField kEditFields[] = {
    {PDBFsubject, PDBLastSubjName, 7, 3}, {PDBFalbum, PDBLastAlbmName, 7, 4},
    {PDBFkeyword, PDBLastKeywName, 9, 5}, {PDBFowner, PDBLastOwnrName, 5, 6},
    {PDBFtitle, nullptr, 0, 0},           {PDBFcomment, nullptr, 0, 0},
};

// The id in rec's schema of catalog field id, -1 when it has none.
int FieldOf(const DBRecord &rec, PDBFieldID id) {
  // The catalog's own schema needs no translation. A record with a different schema has its ids
  // mapped by XlateID, and one without a schema has no fields to offer, so callers must test for a
  // negative id before indexing.
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!fi) return -1;
  if (fi == &PDBFInfo) return id;
  return fi->XlateID(&PDBFInfo, id);
}

// The string values of f (at most max) as owned copies, so that storing
// them back never reads strings the store releases.
std::vector<std::string> Strings(const DBField &f, int max = DB_MAXVALUES) {
  std::vector<std::string> out;
  if (f.GetDT() != DBDTstring) return out;
  const int n = f.GetNV() < max ? f.GetNV() : max;
  for (int i = 0; i < n; i++) {
    const char *s = static_cast<const char *>(f.GetPointer(i));
    // A null string becomes an empty one instead of being skipped, which keeps later values at
    // their index; the album and caption lists depend on that.
    out.emplace_back(s ? s : "");
  }
  return out;
}

// Copies the integers of f so they can be edited and stored back as a list. A field of another
// type, such as one not yet set, gives an empty list.
std::vector<long> Ints(const DBField &f) {
  std::vector<long> out;
  if (f.GetDT() != DBDTint) return out;
  for (int i = 0; i < f.GetNV(); i++) out.push_back(f.GetInt(i));
  return out;
}

// Stores v as the complete new value list of the field. An empty list means clearing the field,
// and it counts as success even if there was nothing to clear.
bool StoreStrings(DBRecord *rec, int fid, const std::vector<std::string> &v) {
  if (v.empty()) {
    if ((*rec)[fid].GetNV() == 0) return true;
    rec->ClearField(fid);
    return true;
  }
  // These pointers borrow from the strings in v, which must stay unchanged until SetField returns.
  std::vector<const char *> p;
  p.reserve(v.size());
  for (const std::string &s : v) p.push_back(s.c_str());
  return rec->SetField(fid, p.data(), int(p.size()));
}

bool StoreInts(DBRecord *rec, int fid, const std::vector<long> &v) {
  if (v.empty()) {
    rec->ClearField(fid);
    return true;
  }
  return rec->SetField(fid, v.data(), int(v.size()));
}

// Whether s[0 .. n-1] is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUTF8(const unsigned char *s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    int len;
    // The usual continuation range, narrowed below for four lead bytes. After E0 a second byte
    // under A0 would be overlong, and after ED one above 9F would be a surrogate. After F0 one
    // under 90 would be overlong, and after F4 one above 8F would exceed U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 fall through to the refusal because they could only begin overlong forms; so do
    // stray continuation bytes, 80 to BF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads below: a sequence cut off by the end of the text is refused
    // without looking past n.
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (int k = 2; k < len; k++)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

// Space and the codes 9 to 13 (tab to carriage return). Spelled out so that the result does not
// depend on the locale.
bool IsBlank(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

// Division rounded toward minus infinity, where C++ rounds toward zero: -10 / 60 is 0, but
// FloorDiv(-10, 60) is -1. Carry needs this to keep its remainder from going negative.
long long FloorDiv(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// a brought into 0 ... b - 1, the whole b's carried into *carry.
long long Carry(long long a, long long b, long long *carry) {
  const long long q = FloorDiv(a, b);
  *carry += q;
  // With a = -10 and b = 60, q is -1 and the result is -10 + 60 = 50, with one unit borrowed from
  // *carry.
  return a - q * b;
}

// month must be 1 to 12, as it indexes the table. Leap years follow the plain divisible-by-4 rule,
// which the 1461-day runs in PadjustDate rely on too.
int MonthLength(long long month, long long year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[month - 1];
}

}  // namespace

// The result points into the static table, so it stays valid and must not be freed.
const PEditField *PeditField(PDBFieldID id) {
  for (const PEditField &f : kEditFields)
    if (f.id == id) return &f;
  return nullptr;
}

bool PisMultiField(const DBRecord &rec, int fid) {
  const DBFDetails *d = rec.GetFieldDetails(fid);
  return d && (d->flags & DBFDmulti);
}

bool PisRequiredField(const DBRecord &rec, int fid) {
  const DBFDetails *d = rec.GetFieldDetails(fid);
  return d && (d->flags & DBFDrequired);
}

bool PcleanValue(std::string *out, const char *text, const char *what) {
  // Cleared before text is read, so text must not point into *out. A refusal therefore leaves *out
  // empty.
  out->clear();
  if (!text) return true;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t n = std::strlen(text);
  size_t b = 0;
  while (b < n && IsBlank(s[b])) b++;
  while (n > b && IsBlank(s[n - 1])) n--;
  // Checked after trimming, which removes single ASCII bytes and so cannot split a multi-byte
  // character.
  if (!ValidUTF8(s + b, n - b)) {
    DMESSAGEF(DMCinput, "%s is not valid UTF-8 text", what ? what : "Value");
    return false;
  }
  if (n - b > size_t(PEDIT_MAXTEXT)) {
    DMESSAGEF(DMCinput, "%s too long (%d bytes, at most %d)", what ? what : "Value", int(n - b),
              PEDIT_MAXTEXT);
    return false;
  }
  out->reserve(n - b);
  // One byte replaces one byte, so the length checked above still holds. Bytes from 128 up belong
  // to multi-byte characters and pass through untouched.
  for (size_t i = b; i < n; i++) out->push_back(s[i] < 32 || s[i] == 127 ? '?' : char(s[i]));
  return true;
}

bool PhasValue(const DBRecord &rec, int fid, const char *value) {
  return value && rec[fid].Match(value);
}

bool PsetValue(DBRecord *rec, int fid, const char *value, PValueOp op) {
  if (!rec || fid < 0 || fid >= rec->GetNFields()) return false;
  const DBField &f = (*rec)[fid];
  // An empty value is handled before op is looked at. Clearing a field that is already empty
  // reports no change.
  if (!value || !*value) {
    if (f.GetNV() == 0 || PisRequiredField(*rec, fid)) return false;
    rec->ClearField(fid);
    return true;
  }
  std::vector<std::string> v = Strings(f);
  std::vector<std::string> nv;
  switch (op) {
    case PVOreplace:
      // Compared byte for byte, unlike the istrcmp used for adding and removing, so any difference
      // in spelling is stored as a change.
      if (v.size() == 1 && v[0] == value) return false;
      nv.emplace_back(value);
      break;
    case PVOadd: {
      nv = v;
      bool found = false;
      for (const std::string &s : v) found |= istrcmp(s.c_str(), value) == 0;
      if (found) return false;
      nv.emplace_back(value);
      // Sorts the entire list, so values that were out of order move as well. Fields whose index
      // matters, such as albums, need PaddAlbum instead.
      std::sort(nv.begin(), nv.end(), [](const std::string &a, const std::string &b) {
        return istrcmp(a.c_str(), b.c_str()) < 0;
      });
      break;
    }
    case PVOremove:
      for (const std::string &s : v)
        if (istrcmp(s.c_str(), value) != 0) nv.push_back(s);
      // Equal sizes mean that nothing matched, so the record is left alone.
      if (nv.size() == v.size()) return false;
      break;
  }
  return StoreStrings(rec, fid, nv);
}

PValueOp PtoggleOp(const DBRecord *const *recs, int n, int fid, const char *value) {
  for (int i = 0; i < n; i++)
    if (!PhasValue(*recs[i], fid, value)) return PVOadd;
  // With no records there is nothing to remove, so the answer is PVOadd.
  return n > 0 ? PVOremove : PVOadd;
}

std::string PsharedValue(const DBRecord *const *recs, int n, int fid) {
  std::string first;
  for (int i = 0; i < n; i++) {
    const DBField &f = (*recs[i])[fid];
    // Records without a usable value are passed over and do not break agreement: "", "Ann", "Ann"
    // gives "Ann", while "Ann", "Bob" gives the empty string if they do not match.
    if (f.GetNV() == 0 || f.GetDT() != DBDTstring) continue;
    const char *s = f.GetString(0);
    if (!s || !*s) continue;
    if (first.empty())
      first = s;
    else if (!f.Match(first.c_str()))
      return std::string();
  }
  return first;
}

std::vector<PMenuValue> PmenuValues(const DBRecord *const *recs, int n, int fid,
                                    const PDBHeader *hdr, const char *list, int nitems) {
  std::vector<std::string> set;
  for (int i = 0; i < n; i++)
    for (std::string &s : Strings((*recs[i])[fid], PEDIT_MENUVALUES)) set.push_back(std::move(s));
  auto less = [](const std::string &a, const std::string &b) {
    return istrcmp(a.c_str(), b.c_str()) < 0;
  };
  // unique drops only neighbouring duplicates, so the order and the equality test must both use
  // istrcmp.
  std::sort(set.begin(), set.end(), less);
  set.erase(std::unique(set.begin(), set.end(),
                        [](const std::string &a, const std::string &b) {
                          return istrcmp(a.c_str(), b.c_str()) == 0;
                        }),
            set.end());
  // Asks the records themselves, not the collected set, because the set holds at most
  // PEDIT_MENUVALUES values from a record.
  auto common = [&](const std::string &s) {
    for (int i = 0; i < n; i++)
      if (!(*recs[i])[fid].Match(s.c_str())) return false;
    return n > 0;
  };
  if (int(set.size()) > nitems) {
    std::vector<std::string> keep;
    for (const std::string &s : set)
      if (common(s)) keep.push_back(s);
    set.swap(keep);
  }
  std::vector<PMenuValue> items;
  for (const std::string &s : set) {
    if (int(items.size()) >= nitems) break;
    items.push_back({s, common(s), true});
  }
  // GetNRecent returns -1 for an unknown list, in which case the loop below does not run.
  const int nr = hdr && list ? hdr->GetNRecent(list) : 0;
  for (int k = 0; k < nr && int(items.size()) < nitems; k++) {
    const char *r = hdr->GetRecent(list, k);
    if (!r || !*r) continue;
    bool shown = false;
    // Compared with the reduced set, so a value dropped above for not being common can come back
    // here as a recent one, unchecked.
    for (const std::string &s : set) shown |= istrcmp(s.c_str(), r) == 0;
    if (!shown) items.push_back({r, false, true});
  }
  while (int(items.size()) < nitems) items.push_back({"recent value", false, false});
  return items;
}

bool PupdateRecent(PDBHeader *hdr, const char *list, const char *value, int limit) {
  if (!hdr || !list || !value || !*value || limit <= 0) return false;
  const int at = hdr->FindRecent(list, value);
  // Already in front: reporting no change spares the header a needless rewrite.
  if (at == 0) return false;
  if (at > 0) {
    hdr->DeleteRecent(list, at);
  } else {
    // Makes room before inserting. With limit 7 and 9 stored values, those at 8, 7 and 6 go,
    // leaving 6 plus the new one. The loop also ends if a deletion fails.
    int nr = hdr->GetNRecent(list);
    while (nr >= limit && nr > 0 && hdr->DeleteRecent(list, nr - 1)) nr--;
  }
  return hdr->InsertRecent(list, value, 0);
}

// --- Albums.

int PalbumIndex(const DBRecord &rec, const char *album) {
  if (!album || !*album) return -1;
  const int fa = FieldOf(rec, PDBFalbum);
  if (fa < 0) return -1;
  const std::vector<std::string> a = Strings(rec[fa], PEDIT_MAXALBUMS);
  for (int i = int(a.size()) - 1; i >= 0; i--)
    if (istrcmp(a[i].c_str(), album) == 0) return i;
  return -1;
}

long PnextAlbumPosition(DBAccess *db, const char *album) {
  if (!db || !album || !*album || !db->GetHeader()) return 0;
  const DBFieldInfo *fi = db->GetHeader();
  DBRecord sel(fi);
  const int fa = fi->XlateID(&PDBFInfo, PDBFalbum);
  const int fp = fi->XlateID(&PDBFInfo, PDBFposition);
  if (fa < 0 || fp < 0 || !sel.SetField(fa, album)) return 0;
  // The search narrows the catalog to records selected by the album name; PalbumIndex then finds
  // the index at which to read the position.
  DBSearch search(db);
  if (!search.AddSelector(sel, false)) return 0;
  long next = 0;
  DBRecord found[64];
  int got;
  while ((got = search.FindRecords(found, 64)) > 0) {
    for (int k = 0; k < got; k++) {
      const int i = PalbumIndex(found[k], album);
      const DBField &pos = found[k][fp];
      // Positions 0, 4 and 2 give 5. Records in the album without a position entry are skipped,
      // and negative positions cannot bring the result below 0.
      if (i >= 0 && i < pos.GetNV() && pos.GetInt(i) + 1 > next) next = pos.GetInt(i) + 1;
    }
  }
  return next;
}

bool PaddAlbum(DBRecord *rec, const char *album, long *next) {
  if (!rec || !album || !*album || !next) return false;
  const int fa = FieldOf(*rec, PDBFalbum), fp = FieldOf(*rec, PDBFposition),
            fc = FieldOf(*rec, PDBFcaption);
  if (fa < 0 || fp < 0 || fc < 0) return false;
  std::vector<std::string> a = Strings((*rec)[fa], PEDIT_MAXALBUMS);
  std::vector<long> p = Ints((*rec)[fp]);
  const int i = PalbumIndex(*rec, album);
  bool ok;
  if (i >= 0) {
    if (int(p.size()) > i) {
      p[i] = *next;
    } else {
      // The padding puts the new entry exactly at index i: for i = 2 and positions {7}, the list
      // becomes {7, 0, *next}.
      p.resize(i, 0);
      p.push_back(*next);
    }
    ok = StoreInts(rec, fp, p);
  } else {
    // Refused before *next is advanced, so the number remains for the next record.
    if (int(a.size()) >= PEDIT_MAXALBUMS) return false;
    std::vector<std::string> c = Strings((*rec)[fc]);
    const std::string first = c.empty() ? std::string() : c[0];
    p.push_back(*next);
    // Albums A and B with captions {"x"}, adding C: padding gives {"x", ""}, then the copy gives
    // {"x", "", "x"}. For a record without albums nothing is copied, since its first caption
    // already sits at the new album's index 0.
    if (c.size() < a.size()) c.resize(a.size());
    if (!a.empty() && !first.empty()) c.push_back(first);
    a.emplace_back(album);
    ok = StoreInts(rec, fp, p) && StoreStrings(rec, fc, c) && StoreStrings(rec, fa, a);
  }
  ++*next;
  return ok;
}

bool PdelAlbum(DBRecord *rec, const char *album) {
  if (!rec) return false;
  const int i = PalbumIndex(*rec, album);
  if (i < 0) return false;
  const int fa = FieldOf(*rec, PDBFalbum), fp = FieldOf(*rec, PDBFposition),
            fc = FieldOf(*rec, PDBFcaption);
  std::vector<std::string> a = Strings((*rec)[fa]);
  if (a.size() <= 1) {
    rec->ClearField(fa);
    rec->ClearField(fp);
    rec->ClearField(fc);
    return true;
  }
  std::vector<long> p = Ints((*rec)[fp]);
  std::vector<std::string> c = Strings((*rec)[fc]);
  // Position and caption lists may end before index i; there is then no entry to remove, and the
  // ones present keep their places.
  if (int(p.size()) > i) p.erase(p.begin() + i);
  if (int(c.size()) > i) c.erase(c.begin() + i);
  a.erase(a.begin() + i);
  return StoreInts(rec, fp, p) && StoreStrings(rec, fc, c) && StoreStrings(rec, fa, a);
}

bool PcanCaption(const DBRecord &rec, const char *album) {
  return PalbumIndex(rec, album) >= 0;
}

bool PgetCaption(const DBRecord &rec, const char *album, std::string *cap) {
  const int i = PalbumIndex(rec, album);
  if (i < 0) return false;
  const std::vector<std::string> c = Strings(rec[FieldOf(rec, PDBFcaption)]);
  if (cap) *cap = int(c.size()) > i ? c[i] : std::string();
  return true;
}

bool PsetCaption(DBRecord *rec, const char *album, const char *cap) {
  if (!rec) return false;
  const int i = PalbumIndex(*rec, album);
  if (i < 0) return false;
  const int fc = FieldOf(*rec, PDBFcaption);
  std::vector<std::string> c = Strings((*rec)[fc]);
  const std::string nc = cap ? cap : "";
  // A missing entry counts as an empty caption, so setting an empty one there changes nothing and
  // avoids pointless padding.
  if (int(c.size()) > i ? c[i] == nc : nc.empty()) return false;
  if (int(c.size()) <= i) c.resize(i + 1);
  c[i] = nc;
  return StoreStrings(rec, fc, c);
}

// --- The manual order.

bool PsetPosition(const ABitMap &sel, int n, int npos, std::vector<int> *order) {
  std::vector<int> in, out;
  // Splits the indices into selected and unselected, both ascending. npos therefore counts the
  // unselected records that come before the block.
  for (int i = 0; i < n; i++) (sel.Check(static_cast<unsigned long>(i)) ? in : out).push_back(i);
  const int s = int(in.size());
  if (s == 0 || s >= n || npos < 0 || npos > n - s) return false;
  // The indices are ascending and distinct, so matching first and last places prove that the block
  // is contiguous and already in position.
  if (in.front() == npos && in.back() == npos + s - 1) return false;
  // A null order makes the call a pure test of whether the move would change anything.
  if (!order) return true;
  order->clear();
  order->reserve(n);
  // For n = 5, records 1 and 3 selected and npos = 2, in is {1, 3} and out is {0, 2, 4}, giving
  // the order 0, 2, 1, 3, 4.
  order->insert(order->end(), out.begin(), out.begin() + npos);
  order->insert(order->end(), in.begin(), in.end());
  order->insert(order->end(), out.begin() + npos, out.end());
  return true;
}

// --- Capture times.

bool PadjustDate(const char *date, const PDateOffset &off, std::string *out) {
  if (!date) return false;
  char text[33];
  std::snprintf(text, sizeof text, "%s", date);
  int y, mo, d, h, mi, s;
  if (std::sscanf(text, "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  if (mo < 1 || mo > 12) return false;
  // Widened so that adding an int offset to an int part cannot overflow.
  long long year = y, month = mo, day = d, hour = h, minute = mi, second = s;
  // Smallest unit first, since each step may alter the next larger one. 2021:03:01 00:00:10
  // shifted by -20 seconds becomes second 50, minute 59, hour 23 and day 0, which the month steps
  // turn into 2021:02:28.
  second = Carry(second + off.second, 60, &minute);
  minute = Carry(minute + off.minute, 60, &hour);
  hour = Carry(hour + off.hour, 24, &day);
  day += off.day;
  // Every run of 48 months holds exactly 1461 days under the leap rule, so
  // whole runs are skipped at once; the month steps then finish the job.
  if (day < 1) {
    // Rounded down so that the day stays below 1 or lands on 0, leaving the rest to the loop: day
    // -3000 skips 2 runs, giving day -78 and 8 years less.
    const long long runs = (-day) / 1461;
    day += runs * 1461, year -= runs * 4;
  } else if (day > 1461) {
    // Subtracting 1 first keeps the day at 1 or more: day 2922 skips one run and leaves 1461, not
    // 0.
    const long long runs = (day - 1) / 1461;
    day -= runs * 1461, year += runs * 4;
  }
  while (day < 1) {
    // Steps back before adding, because day 0 is the last day of the previous month.
    if (--month < 1) month = 12, year--;
    day += MonthLength(month, year);
  }
  while (day > MonthLength(month, year)) {
    day -= MonthLength(month, year);
    if (++month > 12) month = 1, year++;
  }
  // Works on months 0 to 11, then returns to 1 to 12. January with an offset of -1 gives -1, which
  // becomes 11 with a year borrowed, hence December.
  month = Carry(month - 1 + off.month, 12, &year) + 1;
  year += off.year;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld:%02lld:%02lld %02lld:%02lld:%02lld", year, month, day,
                hour, minute, second);
  if (out) *out = buf;
  return true;
}

bool PadjustDateRecord(DBRecord *rec, const PDateOffset &off) {
  if (!rec) return false;
  const int fd = FieldOf(*rec, PDBFcapdate);
  if (fd < 0) return false;
  const DBField &f = (*rec)[fd];
  if (f.GetNV() == 0 || f.GetDT() != DBDTstring) return false;
  std::string nd;
  if (!PadjustDate(f.GetString(0), off, &nd)) return false;
  // Compares the texts, so a date whose parts lacked leading zeros is rewritten and counts as
  // changed even with a zero offset.
  if (nd == f.GetString(0)) return false;
  return rec->SetField(fd, nd.c_str());
}

// --- Orientation.

bool PreorientRecord(DBRecord *rec, uint32_t cmd) {
  if (!rec) return false;
  const int fo = FieldOf(*rec, PDBForient), ff = FieldOf(*rec, PDBFflip);
  // A missing rotation or flip reads as 0, the upright, unflipped state.
  long rot = fo >= 0 && (*rec)[fo].GetNV() ? (*rec)[fo].GetInt(0) : 0;
  long flip = ff >= 0 && (*rec)[ff].GetNV() ? (*rec)[ff].GetInt(0) : 0;
  // The remainder keeps the sign of rot, so both corrections below are needed: 270 becomes -90 and
  // -270 becomes 90.
  rot %= 360;
  if (rot < -180) rot += 360;
  if (rot >= 180) rot -= 360;
  // Swaps 1 and 2; 0 and 3 stay as they are.
  auto exchange = [](long f) { return f == 1 ? 2L : f == 2 ? 1L : f; };
  switch (cmd) {
    case PORcw90:
      rot += 90, flip = exchange(flip);
      break;
    case PORcc90:
      rot -= 90, flip = exchange(flip);
      break;
    case PORc180:
      rot += 180;
      break;
    case PORflhz:
      flip ^= 1;
      break;
    case PORflvt:
      flip ^= 2;
      break;
    default:
      DMESSAGE(DMCparameter, "Unrecognized command in reorientRecord");
      return false;
  }
  // Runs after the command, so it also resolves a stored 3. With flip 1, PORflvt gives 3, which is
  // saved as flip 0 and 180 degrees more. The sum may leave the range set above; the next call
  // brings it back.
  if (flip == 3) flip = 0, rot += 180;
  if (fo < 0 || !rec->SetField(fo, rot)) {
    DMESSAGE(DMCdata, "Cannot set rotation field in reorientRecord");
    return false;
  }
  if (ff < 0 || !rec->SetField(ff, flip)) {
    DMESSAGE(DMCdata, "Cannot set flip field in reorientRecord");
    return false;
  }
  return true;
}
