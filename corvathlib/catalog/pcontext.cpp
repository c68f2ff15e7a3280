#include "catalog/pcontext.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/dmessage.h"
#include "catalog/precfile.h"

namespace {

constexpr int kMaxValues = 128;          // albums and keywords collected per record
constexpr int kBatch = 512;              // records read per batch by Recatalog
constexpr int kMaxSavedRecords = 10240;  // records kept in saved states on the undo list

// Fields whose values are united rather than kept when catalog data is merged
// into a working record.
const char *const kUnitedFields[] = {"Location", "History", "Keyword", "Comment"};

// Compares names rather than ids, so it works for a record of another schema; a null name is not
// united.
bool IsUnited(const char *name) {
  for (const char *u : kUnitedFields)
    if (name && !std::strcmp(name, u)) return true;
  return false;
}

// Null for an empty or non-string field; otherwise a pointer to the first value, not a copy of the
// text.
const char *FirstString(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > 0 && f.GetDT() == DBDTstring ? static_cast<const char *>(f.GetPointer(0))
                                                  : nullptr;
}

// Clears out first, so one vector can serve many fields; values after the first 128 are left out.
void Strings(const DBField &f, std::vector<const char *> *out) {
  out->clear();
  if (f.GetDT() != DBDTstring) return;
  for (int i = 0; i < f.GetNV() && i < kMaxValues; i++)
    out->push_back(static_cast<const char *>(f.GetPointer(i)));
}

// Records that share fields share their field array: its address identifies
// the group of linked records.
const void *FieldsOf(const DBRecord &r) {
  return r.GetNFields() > 0 ? static_cast<const void *>(&r[0]) : nullptr;
}

// Position of each record of list by its field array.
std::unordered_map<const void *, int> IndexByFields(const DBRecordList &list) {
  // emplace keeps an existing entry, so when several records share one field array the lowest
  // position wins. Records without fields are not entered.
  std::unordered_map<const void *, int> m;
  m.reserve(size_t(list.GetSize()));
  for (int i = 0; i < list.GetSize(); i++)
    if (const void *f = FieldsOf(list[i])) m.emplace(f, i);
  return m;
}

// Gives -1 both for an unknown field array and for a record that has no fields.
int Lookup(const std::unordered_map<const void *, int> &m, const DBRecord &r) {
  const auto it = m.find(FieldsOf(r));
  return it == m.end() || !FieldsOf(r) ? -1 : it->second;
}

// The records of a list by index hash, for finding records by identity or
// equality without a pass over the list for each: a record can match an
// identity query only when its index hash is the query's or is undefined
// (an empty index field matches an empty-matching query), and equal records
// have equal index hashes.
class HashPositions {
 public:
  explicit HashPositions(const DBRecordList &list) : list_(list) {
    for (int j = 0; j < list.GetSize(); j++) {
      const long h = list[j].HashIndex();
      if (h < 0)
        unhashed_.push_back(j);
      else
        byHash_[h].push_back(j);
    }
  }

  // The first position whose record matches q, as a pass from the front
  // finds it; -1 when none.
  int FirstMatch(const DBQuery &q) const {
    const long h = q.HashIndex();
    if (h < 0) {
      for (int j = 0; j < list_.GetSize(); j++)
        if (list_[j].MatchQuery(&q)) return j;
      return -1;
    }
    static const std::vector<int> kNone;
    const auto it = byHash_.find(h);
    const std::vector<int> &a = it == byHash_.end() ? kNone : it->second;
    // Both are ascending: merge them to keep the order of a pass.
    size_t x = 0, y = 0;
    while (x < a.size() || y < unhashed_.size()) {
      const bool fromA = y >= unhashed_.size() || (x < a.size() && a[x] < unhashed_[y]);
      const int j = fromA ? a[x++] : unhashed_[y++];
      if (list_[j].MatchQuery(&q)) return j;
    }
    return -1;
  }

  // The last position holding a record equal to rec; -1 when none.
  int LastEqual(const DBRecord &rec) const {
    const long h = rec.HashIndex();
    const std::vector<int> *a = &unhashed_;
    if (h >= 0) {
      const auto it = byHash_.find(h);
      if (it == byHash_.end()) return -1;
      a = &it->second;
    }
    for (size_t k = a->size(); k-- > 0;)
      if (list_[(*a)[k]] == rec) return (*a)[k];
    return -1;
  }

 private:
  const DBRecordList &list_;
  std::unordered_map<long, std::vector<int>> byHash_;
  std::vector<int> unhashed_;
};

// The working records a selection (or, when none, all) names.
std::vector<int> Candidates(const PContextState &st) {
  std::vector<int> c;
  const int n = st.rdisp.GetSize();
  const bool all = st.TotalSelected() == 0;
  for (int i = 0; i < n; i++)
    if (all || st.IsSelected(i)) c.push_back(i);
  return c;
}

}  // namespace

// Builds an exact-match query from file name, hash and length, and fails if one of them is
// missing, possibly leaving dq half filled. Without fileOnly, the filled single-valued descriptive
// fields must match too: two entries for one file that differ in such a field are then different
// records, while with fileOnly they are the same. Empty descriptive fields are left out and so do
// not restrict the match.
bool PCsetQuery(DBQuery *dq, const DBRecord &dr, bool fileOnly) {
  if (!dq || !dr.GetFieldInfo()) return false;
  dq->rlo.Init(dr.GetFieldInfo());
  dq->rhi.Link(&dq->rlo);  // the same values at both ends: an exact match
  const DBFieldInfo *fi = dr.GetFieldInfo();
  for (PDBFieldID id : {PDBFfile, PDBFhashval, PDBFnbytes}) {
    const int i = fi->XlateID(&PDBFInfo, id);
    if (i < 0 || dr[i].GetNV() == 0) return false;
    dq->rlo.SetField(i, dr[i]);
  }
  if (!fileOnly) {
    for (int i = 0; i < fi->GetNFields(); i++) {
      const DBFDetails *d = fi->GetDetails(i);
      if (d && (d->flags & DBFDdescriptive) && !(d->flags & DBFDmulti) && dr[i].GetNV() > 0)
        dq->rlo.SetField(i, dr[i]);
    }
  }
  return true;
}

// --- PContextState -----------------------------------------------------------

PContextState::PContextState() {
  rcommon.Init(&PDBFInfo);
  rdisp.Init(&PDBFInfo);
  // The link list has no schema of its own; its records get their fields by linking to working
  // records.
  rdisp_link.Init(nullptr);
}

PContextState &PContextState::operator=(const PContextState &o) {
  if (&o == this) return *this;
  subjSet = o.subjSet;
  albmSet = o.albmSet;
  keywSet = o.keywSet;
  ownrSet = o.ownrSet;
  timeline = o.timeline;
  std::memcpy(rsrc, o.rsrc, sizeof rsrc);
  uniq = o.uniq;
  rdisp = o.rdisp;
  rcommon = o.rcommon;
  rsel = o.rsel;
  // A list that could not be copied (out of memory, reported) would leave
  // links to records that are not there: the copy keeps no records then.
  rdisp_link.Init(nullptr, o.rdisp_link.GetSize());
  if (rdisp.GetSize() != o.rdisp.GetSize() || rcommon.GetSize() != o.rcommon.GetSize() ||
      rdisp_link.GetSize() != o.rdisp_link.GetSize()) {
    ClearRecords();
    return *this;
  }
  for (int i = 0; i < rdisp.GetSize(); i++) rdisp[i].SetTracker(nullptr);
  for (int k = 0; k < rcommon.GetSize(); k++) {
    rcommon[k].SetTracker(nullptr);
    rcommon[k].SetReadOnly(true);
  }
  const auto pos = IndexByFields(o.rdisp);
  for (int k = 0; k < o.rdisp_link.GetSize(); k++) {
    const int j = Lookup(pos, o.rdisp_link[k]);
    if (j < 0) {
      DMESSAGE(DMCassert, "Missing DB link in context copy");
      continue;
    }
    if (!rdisp_link[k].Link(&rdisp[j])) DMESSAGE(DMCassert, "Link failed in context copy");
  }
  return *this;
}

void PContextState::SelectAll() {
  rsel.NewBitMap(rdisp.GetSize(), true);
}

void PContextState::SelectNone() {
  // A bitmap of length zero stands for an empty selection, whatever the number of records.
  rsel.NewBitMap(0);
}

void PContextState::SelectInverse() {
  // Inverting a bitmap of length zero would select nothing, so this case is handled as select all.
  if (rsel.Length() == 0)
    SelectAll();
  else
    rsel.Invert();
}

void PContextState::Select(int i, bool on) {
  if (rsel.Length() == 0) {
    if (!on) return;
    rsel.NewBitMap(rdisp.GetSize(), false);
  }
  if (i >= 0 && static_cast<unsigned long>(i) < rsel.Length())
    rsel.Set(static_cast<unsigned long>(i), on);
}

bool PContextState::IsSelected(int i) const {
  return i >= 0 && rsel.Check(static_cast<unsigned long>(i));
}

int PContextState::TotalSelected() const {
  return static_cast<int>(rsel.SumTotal());
}

// Searches from *i inclusive, so the caller must step past each hit. With records 1 and 4 of 6
// selected, starting at 0 gives 1, starting at 2 gives 4, and starting at 5 sets *i to 6 and
// returns false.
bool PContextState::NextSelected(int *i) const {
  if (!i) return false;
  if (*i < 0) *i = 0;
  const int n = rdisp.GetSize();
  const unsigned long at = rsel.Find(static_cast<unsigned long>(*i), true);
  if (at >= rsel.Length() || static_cast<int>(at) >= n) {
    *i = n;
    return false;
  }
  *i = static_cast<int>(at);
  return true;
}

// Finds a record by file name, hash and length, so rec may be an independent copy; FindL instead
// needs a record that shares fields with the working one.
int PContextState::FindI(const DBRecord &rec) const {
  DBQuery q(rec.GetFieldInfo(), false);
  if (!PCsetQuery(&q, rec, true)) return -1;
  for (int i = 0; i < rdisp.GetSize(); i++)
    if (rdisp[i].MatchQuery(&q)) return i;
  return -1;
}

int PContextState::FindL(const DBRecord &rec) const {
  if (!FieldsOf(rec)) return -1;
  for (int i = 0; i < rdisp.GetSize(); i++)
    if (rdisp[i].IsLinked(&rec)) return i;
  return -1;
}

void PContextState::SortDisplay() {
  // The selection is by position and would point at other records after the sort.
  SelectNone();
  rdisp.Sort();  // records move with their fields, so the links hold
}

void PContextState::Catalog(const DBRecord *recs, int n) {
  std::vector<const char *> vals;
  for (int r = 0; recs && r < n; r++) {
    const DBRecord &rec = recs[r];
    if (rec.GetNAssigned() == 0) continue;
    if (const char *subj = FirstString(rec, PDBFsubject)) {
      subjSet.Insert(subj);
      // The timeline gets an event only when the record has both a subject and a capture date.
      if (const char *date = FirstString(rec, PDBFcapdate)) timeline.InsertEvent(subj, date);
    }
    if (const char *owner = FirstString(rec, PDBFowner)) ownrSet.Insert(owner);
    // vals holds pointers to the record's own strings and is refilled for each field, so it has to
    // be used before the next call of Strings.
    Strings(PDBgetField(rec, PDBFalbum), &vals);
    albmSet.Add(vals.data(), int(vals.size()));
    Strings(PDBgetField(rec, PDBFkeyword), &vals);
    keywSet.Add(vals.data(), int(vals.size()));
  }
}

void PContextState::ClearRecords() {
  SelectNone();
  rdisp.Init(&PDBFInfo);
  rcommon.Init(&PDBFInfo);
  rdisp_link.Init(nullptr);
  rsrc[0] = '\0';
}

void PContextState::ClearSets() {
  subjSet.Clear();
  albmSet.Clear();
  keywSet.Clear();
  ownrSet.Clear();
  timeline.KillTime();
}

// Merges src into dst without replacing values: an empty field is filled, and a multi-valued field
// named in kUnitedFields gets the union. Keywords {a, b} and {b, c} become {a, b, c}, while a
// title already present stays. Fields are matched through both schemas, and those unknown to dst
// are skipped. True only when dst changed.
bool PContextState::TransferFields(DBRecord *dst, const DBRecord &src) {
  if (!dst || src.GetNAssigned() == 0 || !dst->GetFieldInfo()) return false;
  bool changed = false;
  const DBFieldInfo *sfi = src.GetFieldInfo();
  for (int i = 0; i < src.GetNFields(); i++) {
    const DBField *sf = src.GetField(i);
    if (!sf || sf->GetNV() == 0) continue;
    const int j = dst->GetFieldInfo()->XlateID(sfi, i);
    if (j < 0) continue;
    const DBField &df = (*dst)[j];
    if (df.GetNV() == 0) {
      changed |= dst->SetField(j, *sf);
      continue;
    }
    const DBFDetails *d = dst->GetFieldDetails(j);
    if (!d || !(d->flags & DBFDmulti) || !IsUnited(dst->GetFieldName(j))) continue;
    if (df.GetDT() != sf->GetDT()) continue;
    DBField u = df;
    u |= *sf;
    // A union no larger than before means that src added nothing, so the field is left alone and
    // does not count as a change.
    if (u.GetNV() > df.GetNV()) changed |= dst->SetField(j, u);
  }
  return changed;
}

namespace {

// Position of the working record matching stored version sv by identity.
int FindWorking(const HashPositions &working, const DBRecord &sv, bool fileOnly) {
  DBQuery q(sv.GetFieldInfo(), true);
  if (!PCsetQuery(&q, sv, fileOnly)) {
    DMESSAGE(DMCassert, "PCsetQuery failed in FixLinks");
    return -1;
  }
  return working.FirstMatch(q);
}

}  // namespace

// Closes the gap in both lists alike, keeping the order: removing pair 1 of 4 moves 2 to 1 and 3
// to 2, then cuts both lists to 3. Callers that loop while removing go from the last pair down, so
// pairs not yet visited keep their index.
void PContextState::RemovePair(int k) {
  const int n = rcommon.GetSize();
  if (k < 0 || k >= n) return;
  for (int i = k; i + 1 < n; i++) {
    rcommon[i].Subsume(&rcommon[i + 1]);
    rdisp_link[i].Subsume(&rdisp_link[i + 1]);
  }
  rcommon.Resize(n - 1);
  rdisp_link.Resize(n - 1);
}

int PContextState::FixLinks(bool force) {
  const int nc = rcommon.GetSize();
  std::vector<bool> linked(size_t(nc), false);
  // Made once for all the entries to relink: an undo of a change of every
  // record relinks them all.
  const HashPositions working(rdisp);
  if (force || rdisp_link.GetSize() != nc) {
    rdisp_link.Init(nullptr, nc);
  } else {
    const auto pos = IndexByFields(rdisp);
    for (int k = 0; k < nc; k++) {
      if (Lookup(pos, rdisp_link[k]) >= 0) {
        linked[size_t(k)] = true;
        continue;
      }
      // The last working record equal to the one it shared fields with.
      const int j = working.LastEqual(rdisp_link[k]);
      if (j >= 0 && rdisp_link[k].Link(&rdisp[j])) linked[size_t(k)] = true;
    }
  }
  int nlinked = 0;
  for (int k = nc - 1; k >= 0; k--) {
    if (linked[size_t(k)]) {
      nlinked++;
      continue;
    }
    if (!force) DMESSAGE(DMCwarning, "Resorting to record search in FixLinks");
    int j = FindWorking(working, rcommon[k], uniq);
    if (j < 0 && !uniq) j = FindWorking(working, rcommon[k], true);
    if (j < 0 || !rdisp_link[k].Link(&rdisp[j])) {
      DMESSAGE(DMCwarning, "Lost DB link in FixLinks");
      RemovePair(k);
      continue;
    }
    nlinked++;
  }
  return nlinked;
}

int PContextState::RelinkAfterChange(int nkept, int ndispKept) {
  const int nc = rcommon.GetSize();
  // The working records' link tokens: a pair whose working record the
  // change left alone keeps its link.
  std::vector<const void *> at;
  at.reserve(size_t(rdisp.GetSize()));
  for (int j = 0; j < rdisp.GetSize(); j++)
    if (const void *t = rdisp[j].LinkToken()) at.push_back(t);
  std::sort(at.begin(), at.end());
  std::unique_ptr<HashPositions> working;  // made only when a search is needed
  int nlinked = 0;
  for (int k = nc - 1; k >= 0; k--) {
    const void *t = rdisp_link[k].LinkToken();
    if (t && std::binary_search(at.begin(), at.end(), t)) {
      nlinked++;
      continue;
    }
    // A pair the change added: both lists got the change's records in the
    // same order, so its working record is most likely at the same place
    // among the working records the change added.
    const int j = ndispKept + (k - nkept);
    if (k >= nkept && j < rdisp.GetSize() && rdisp[j] == rcommon[k] &&
        rdisp_link[k].Link(&rdisp[j])) {
      nlinked++;
      continue;
    }
    if (!working) working = std::make_unique<HashPositions>(rdisp);
    int w = FindWorking(*working, rcommon[k], uniq);
    if (w < 0 && !uniq) w = FindWorking(*working, rcommon[k], true);
    if (w < 0 || !rdisp_link[k].Link(&rdisp[w])) {
      DMESSAGE(DMCwarning, "Lost DB link in FixLinks");
      RemovePair(k);
      continue;
    }
    nlinked++;
  }
  return nlinked;
}

void PContextState::ReflectChange(const DBChangeList *change, bool undo) {
  SelectNone();
  if (!change) return;
  if (rdisp_link.GetSize() != rcommon.GetSize()) {
    // Links out of step: rebuild them all by identity.
    change->ReflectChange(&rdisp, undo);
    change->ReflectChange(&rcommon, undo);
    for (int k = 0; k < rcommon.GetSize(); k++) rcommon[k].SetReadOnly(true);
    FixLinks(true);
  } else {
    // The links survive the change where it leaves records alone (records
    // move with their fields); each pair the change removed goes with its
    // stored version, and only the pairs it added are linked anew.
    change->ReflectChange(&rdisp, undo);
    change->ReflectChange(&rcommon, undo, &rdisp_link);
    for (int k = 0; k < rcommon.GetSize(); k++) rcommon[k].SetReadOnly(true);
    // Where the records the change put back begin in each list (only a
    // guess when a later part of the change removed some of them: the
    // relinking then searches).
    int nback = 0;
    for (const DBChangeList *c = change; c; c = c->More()) {
      const DBRecordList &back = undo ? c->rdel : c->radd;
      for (int i = 0; i < back.GetSize(); i++) nback += back[i].GetNAssigned() > 0;
    }
    RelinkAfterChange(std::max(0, rcommon.GetSize() - nback), std::max(0, rdisp.GetSize() - nback));
  }
  if (!undo)
    for (const DBChangeList *c = change; c; c = c->More())
      Catalog(c->radd.GetArray(), c->radd.GetSize());
}

const DBRecord *PContextState::StoredVersion(int i) const {
  if (i < 0 || i >= rdisp.GetSize()) return nullptr;
  // Tries the same position first, since records loaded from the whole catalog are paired index by
  // index; the scan below covers the other arrangements.
  if (i < rdisp_link.GetSize() && rdisp[i].IsLinked(&rdisp_link[i])) return &rcommon[i];
  for (int k = 0; k < rdisp_link.GetSize(); k++)
    if (rdisp[i].IsLinked(&rdisp_link[k])) return &rcommon[k];
  return nullptr;
}

std::vector<bool> PContextState::StoredFlags() const {
  std::vector<bool> stored(size_t(rdisp.GetSize()), false);
  const auto pos = IndexByFields(rdisp);
  for (int k = 0; k < rdisp_link.GetSize(); k++) {
    const int j = Lookup(pos, rdisp_link[k]);
    if (j >= 0) stored[size_t(j)] = true;
  }
  return stored;
}

// --- PCSnapshot --------------------------------------------------------------

void PCSnapshot::SetState(PContextState *live, bool save) {
  ClearState();
  pcs = live;
  if (save && live) {
    s = new PContextState(*live);
    stateSaved = true;
    // A copy that memory did not suffice for is not kept: the change is
    // replayed instead.
    if (s->rdisp.GetSize() != live->rdisp.GetSize() ||
        s->rcommon.GetSize() != live->rcommon.GetSize() ||
        s->subjSet.GetSize() != live->subjSet.GetSize() ||
        s->albmSet.GetSize() != live->albmSet.GetSize() ||
        s->keywSet.GetSize() != live->keywSet.GetSize() ||
        s->ownrSet.GetSize() != live->ownrSet.GetSize())
      ClearState();
  }
}

// Drops the saved copy but keeps pcs, so Restore still works by replaying the change.
void PCSnapshot::ClearState() {
  delete s;
  s = nullptr;
  stateSaved = false;
}

bool PCSnapshot::Restore(const DBChangeList *change, bool undo) {
  if (!change || !pcs) return false;
  // The saved copy predates the change, so undo needs just the copy and redo applies the change on
  // top of it. Without a copy, the change is replayed on the live state in the direction asked
  // for.
  if (stateSaved) {
    *pcs = *s;  // the state before the change
    if (!undo) pcs->ReflectChange(change, false);
  } else {
    pcs->ReflectChange(change, undo);
  }
  return true;
}

// --- PContext ----------------------------------------------------------------

PContext::PContext() = default;

PContext::~PContext() {
  CloseDB();
}

bool PContext::OpenDB(const char *path, bool readonly) {
  CloseDB();
  if (!path || !*path) {
    DMESSAGE(DMCparameter, "Cannot open database file ''");
    return false;
  }
  // A missing file becomes a new catalog, created exclusively: an existing
  // file is never emptied, whatever went wrong opening it. Whether it is
  // missing is asked of the file system the catalog goes through.
  struct stat st;
  bool ok;
  const bool missing = fsys ? fsys->FileSize(path) < 0 : lstat(path, &st) != 0 && errno == ENOENT;
  if (!readonly && missing)
    ok = cat.Create(path, fsys);
  else
    ok = cat.Open(path, readonly ? PCatalogFile::PCFread : PCatalogFile::PCFwriteOrRead, fsys);
  if (!ok) return false;
  uniq = cat.header().Unique();
  dbs.SetDB(cat.db());
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  size_t n = std::strcspn(base, ".");
  if (n > sizeof dbname - 1) n = sizeof dbname - 1;
  std::memcpy(dbname, base, n);
  dbname[n] = '\0';
  sync_opcnt = sync_nops;
  // A catalog whose records cannot all be read (out of memory, reported) is
  // not left open with a part of its vocabulary.
  if (!Recatalog()) {
    CloseDB();
    return false;
  }
  Reconcile();
  return true;
}

bool PContext::CloseDB() {
  ClearState();
  if (!cat.IsOpen()) return true;
  // The searcher lets go of the access before Close destroys it.
  dbs.SetDB(nullptr);
  const bool ok = cat.Close();
  if (!ok) DMESSAGEF(DMCdata, "Error closing database '%s'", dbname);
  dbname[0] = '\0';
  return ok;
}

bool PContext::Ready() const {
  return cat.IsOpen() && cat.db()->OK();
}

// A catalog that is not ready counts as read-only, so the writing methods need this one test
// before they use cat.db().
bool PContext::ReadOnly() const {
  return !Ready() || cat.ReadOnly();
}

// Without a writable catalog the setting holds in memory only; otherwise the undo history is
// cleared and the header takes it over.
void PContext::SetUnique(bool u) {
  uniq = u;
  if (ReadOnly()) return;
  cat.db()->ClearChanges();
  cat.header().SetUnique(u);
}

// Takes ownership of snap on every path: it is deleted on the early failures and otherwise handed
// to the access, so a caller must not touch it after the call.
bool PContext::Checkpoint(const char *name, PSnapshot *snap) {
  if (ReadOnly()) {
    delete snap;
    return false;
  }
  PDBAccess *pdb = cat.db();
  // Syncs the earlier changes before a new one begins, after sync_nops checkpoints or once
  // sync_intvl changes are unsynced. With sync_nops at 10, the tenth call brings the counter to 0
  // and syncs. A sync_intvl below 1 turns the second test off.
  if (--sync_opcnt <= 0 || (sync_intvl >= 1 && pdb->GetNUnsynced() >= sync_intvl)) {
    if (!SyncDB()) {
      delete snap;
      return false;
    }
  }
  // Bound the memory of saved states: from the change at which the records
  // held in saved copies pass the limit, older changes replay instead.
  if (auto *ps = dynamic_cast<PCSnapshot *>(snap)) {
    long total = 0;
    if (const PContextState *st = ps->GetState())
      total += st->rdisp.GetSize() + st->rcommon.GetSize();
    for (const DBChangeList *c = pdb->UndoList(); c; c = c->prev) {
      auto *cs = dynamic_cast<PCSnapshot *>(c->snap);
      if (!cs) continue;
      // The test comes before the addition, so the copy that crosses the limit is kept. If each
      // copy holds 6000 records, the new one and the one before it make 12000, and the copies from
      // the third on are dropped.
      if (total > kMaxSavedRecords) {
        cs->ClearState();
        continue;
      }
      if (const PContextState *st = cs->GetState())
        total += st->rdisp.GetSize() + st->rcommon.GetSize();
    }
  }
  return pdb->Checkpoint(name, snap);
}

bool PContext::SyncDB() {
  // The count restarts with each sync, including one asked for directly; a read-only catalog has
  // nothing to write and counts as success.
  sync_opcnt = sync_nops;
  if (ReadOnly()) return true;
  return cat.db()->Sync();
}

bool PContext::Undo() {
  return !ReadOnly() && cat.db()->Undo() != nullptr;
}

bool PContext::Redo() {
  return !ReadOnly() && cat.db()->Redo() != nullptr;
}

bool PContext::ClearUndo() {
  return Ready() && cat.db()->ClearChanges();
}

bool PContext::Recatalog() {
  ClearSets();
  if (!Ready() || !collectVocabulary) return true;
  DBRecordList batch(&PDBFInfo, kBatch);
  if (batch.GetSize() != kBatch) return false;  // reported by the list
  long read = 0;
  for (int start = 0;; start += kBatch) {
    const int n = cat.db()->GetRecords(batch.Array(), kBatch, start);
    if (n <= 0) break;
    Catalog(batch.GetArray(), n);
    read += n;
    if (n < kBatch) break;
  }
  // Short of the count, or without a count while no block is damaged, the
  // reading stopped for want of memory (reported); a damaged catalog gives
  // what can be read.
  const long total = cat.db()->TotalRecords();
  return total >= 0 ? read >= total : !cat.db()->OK();
}

bool PContext::CanSearch() {
  if (!Ready()) return false;
  // Counting every record would read every block; one record will do.
  const DBChangeList *p = cat.db()->Pending();
  return (p && p->radd.GetSize() > 0) || cat.db()->HasRecords();
}

int PContext::FindStored(DBRecordList *found) {
  // Each selector is an identity query, looked up on its own by its index
  // hash: the database goes to the blocks that can hold it, so the work
  // grows with the records looked up, not with the catalog. (One search
  // with all selectors at once would match the blocks against a set of
  // their hashes, which many selectors fill until it rejects nothing.)
  // Matches are kept once each, in chain order, as one search gives them.
  std::map<int, DBRecord> hits;
  cat.db()->TakeMemoryFailures();
  for (const DBQuery *s = dbs.GetQuery(); s; s = s->next) {
    DBQuery one(s->rlo.GetFieldInfo(), s->matchEmpty);
    one.rlo = s->rlo;
    one.rhi = s->rhi;
    for (int pos = 0;;) {
      DBRecord rec;
      if (cat.db()->FindRecords(&one, &rec, 1, &pos) != 1) break;
      hits.emplace(pos - 1, rec);
    }
  }
  // A lookup that could not search every block (out of memory, reported)
  // may have missed a stored record.
  if (cat.db()->TakeMemoryFailures() > 0) return -1;
  found->Init(&PDBFInfo, int(hits.size()));
  if (found->GetSize() != int(hits.size())) return -1;
  int k = 0;
  for (const auto &hit : hits) (*found)[k++] = hit.second;
  return k;
}

// The working records could not be paired with the catalog's (out of
// memory, reported). They are let go: kept unpaired, an add would store the
// ones the catalog holds a second time, and an edit would not reach their
// stored versions. The catalog itself is untouched; loading again retries.
int PContext::Unpaired() {
  rcommon.Init(&PDBFInfo);
  rdisp_link.Init(nullptr);
  rdisp.Resize(0);
  SelectNone();
  return -1;
}

int PContext::Reconcile() {
  ndropped = 0;
  const int nr = rdisp.GetSize();
  if (nr == 0) return 0;
  if (IsCatalogView()) {
    rcommon = rdisp;
    for (int k = 0; k < nr; k++) {
      rcommon[k].SetReadOnly(true);
      rcommon[k].SetTracker(nullptr);
    }
    rdisp_link.LinkAll(&rdisp);
    return nr;
  }
  dbs.Clear();
  if (Ready()) cat.db()->TakeMemoryFailures();
  const bool search = CanSearch();
  if (Ready() && cat.db()->TakeMemoryFailures() > 0) {
    // Whether the catalog holds records is not known (out of memory,
    // reported).
    return Unpaired();
  }
  const bool imported = HasSource() && !IsFolderView();
  ABitMap dups;
  if (imported) dups.NewBitMap(primeAbove(100 * nr), false);

  std::vector<bool> dropped(size_t(nr), false);
  std::vector<DBQuery *> queries(size_t(nr), nullptr);
  for (int i = nr - 1; i >= 0; i--) {
    DBRecord &rec = rdisp[i];
    const char *name = FirstString(rec, PDBFfile);
    if (!name) {
      DMESSAGE(DMCwarning, "Ignoring record w/o file name");
      dropped[size_t(i)] = true;
      ndropped++;
      continue;
    }
    auto *q = new DBQuery(rec.GetFieldInfo(), true);
    queries[size_t(i)] = q;
    if (!PCsetQuery(q, rec, uniq)) {
      char path[PFILE_MAXPATH];
      long hash = 0, size = 0;
      if (!PcurrentFile(path, sizeof path, rec) || !PhashFile(&hash, &size, path)) {
        DMESSAGEF(DMCwarning, "Cannot hash '%s'", name);
        dropped[size_t(i)] = true;
        ndropped++;
        continue;
      }
      rec.SetField(rec.GetFieldInfo()->XlateID(&PDBFInfo, PDBFhashval), hash);
      rec.SetField(rec.GetFieldInfo()->XlateID(&PDBFInfo, PDBFnbytes), size);
      if (!PCsetQuery(q, rec, uniq)) {
        DMESSAGEF(DMCparameter, "Bad record '%s'", name);
        dropped[size_t(i)] = true;
        ndropped++;
        continue;
      }
    }
    if (imported) {
      const long h = q->HashIndex();
      const unsigned long bit = h >= 0 ? static_cast<unsigned long>(h) % dups.Length() : 0;
      if (h < 0 || dups.Check(bit)) {
        // Records are visited from the last, so a duplicate's partner is a
        // later record already seen: the pair becomes one record at the
        // earlier place, with the union of the locations.
        int j = i + 1;
        while (j < nr && (dropped[size_t(j)] || !rdisp[j].MatchQuery(q))) j++;
        if (j < nr) {
          DBField locs = PDBgetField(rec, PDBFlocation);
          const DBField &theirs = PDBgetField(rdisp[j], PDBFlocation);
          if (locs.GetNV() == 0)
            locs = theirs;
          else if (theirs.GetNV() > 0)
            locs |= theirs;
          const int li = rec.GetFieldInfo()->XlateID(&PDBFInfo, PDBFlocation);
          if (li >= 0 && locs.GetNV() > 0) rec.SetField(li, locs);
          rec.FillFrom(rdisp[j]);
          DMESSAGEF(DMCwarning, "Duplicate image '%s' ignored", name);
          dropped[size_t(j)] = true;
        }
      }
      if (h >= 0) dups.Set(bit);
    }
    if (search && !dbs.AddSelector(q->rlo, q->rhi, true))
      DMESSAGE(DMCassert, "AddSelector failed in Reconcile");
  }

  // Drop the records set aside, keeping the order.
  int w = 0;
  for (int i = 0; i < nr; i++) {
    if (dropped[size_t(i)]) continue;
    if (w != i) rdisp[w].Subsume(&rdisp[i]);
    w++;
  }
  for (DBQuery *q : queries) delete q;
  rdisp.Resize(w);
  SelectNone();
  rcommon.Init(&PDBFInfo);
  rdisp_link.Init(nullptr);
  if (!search || w == 0) return 0;

  // The search fails only for want of memory (reported): the working
  // records are then not known to be in the catalog or not, and none is
  // paired.
  const int found = FindStored(&rcommon);
  if (found < 0) return Unpaired();
  // Working records by index hash, to find the one a stored version belongs to.
  std::unordered_multimap<long, int> byHash;
  for (int j = 0; j < w; j++) byHash.emplace(rdisp[j].HashIndex(), j);
  // Every stored version finds its working record before any catalog data
  // is merged, so that merging one cannot hide a working record from the
  // next (an empty subject filled from the first of two stored versions).
  const int nc = rcommon.GetSize();
  std::vector<int> owner(size_t(nc), -1);
  for (int k = 0; k < nc; k++) {
    DBQuery q(rcommon[k].GetFieldInfo(), true);
    if (!PCsetQuery(&q, rcommon[k], uniq)) continue;
    int j = -1;
    const long h = q.HashIndex();
    if (h >= 0) {
      auto range = byHash.equal_range(h);
      for (auto it = range.first; it != range.second; ++it)
        if ((j < 0 || it->second < j) && rdisp[it->second].MatchQuery(&q)) j = it->second;
    } else {
      for (int x = 0; x < w && j < 0; x++)
        if (rdisp[x].MatchQuery(&q)) j = x;
    }
    owner[size_t(k)] = j;
  }
  rdisp_link.Init(nullptr, nc);
  if (rdisp_link.GetSize() != nc) return Unpaired();  // out of memory, reported
  for (int k = 0; k < nc; k++) {
    const int j = owner[size_t(k)];
    if (j >= 0) rdisp_link[k].Link(&rdisp[j]);
  }
  int linked = 0;
  for (int k = nc - 1; k >= 0; k--) {
    const int j = owner[size_t(k)];
    if (j < 0) {
      // A stored version the search found but no working record claims
      // (an empty working field matched a filled stored one): not linked.
      RemovePair(k);
      continue;
    }
    rcommon[k].SetTracker(nullptr);
    TransferFields(&rdisp[j], rcommon[k]);
    rcommon[k].SetReadOnly(true);
    linked++;
  }
  return linked;
}

// Merges catalog data into a single record outside the working list and leaves the pairs alone.
// False also when a stored version was found but had nothing to add.
bool PContext::Reconcile(DBRecord *rec) {
  if (!rec || !Ready()) return false;
  DBQuery q(rec->GetFieldInfo(), true);
  if (!PCsetQuery(&q, *rec, uniq)) return false;
  DBRecord found;
  int pos = 0;
  if (cat.db()->FindRecords(&q, &found, 1, &pos) != 1) return false;
  return TransferFields(rec, found);
}

int PContext::RecordChange(const char *name, const ABitMap *which, PCSnapshot *snap) {
  const int nr = rdisp.GetSize();
  if (ReadOnly() || nr == 0 || (which && which->SumTotal() == 0)) {
    delete snap;
    return 0;
  }
  std::vector<std::pair<int, int>> cands;  // (working record, pair)
  const auto pairs = IndexByFields(rdisp_link);
  for (int i = 0; i < nr; i++) {
    if (which && !which->Check(static_cast<unsigned long>(i))) continue;
    const int k = Lookup(pairs, rdisp[i]);
    if (k < 0) {
      if (IsCatalogView()) DMESSAGE(DMCwarning, "Record not found in RecordChange");
      continue;
    }
    if (rdisp[i] == rcommon[k]) continue;  // unchanged
    cands.emplace_back(i, k);
  }
  if (cands.empty()) {
    delete snap;
    return 0;
  }
  if (!Checkpoint(name, snap)) {
    DMESSAGE(DMCdata, "Database update error in RecordChange");
    return -1;
  }
  PDBAccess *pdb = cat.db();
  // The change is recorded whole or not at all: a record deleted without
  // its new version added would be lost. The pending change is the fresh
  // one the checkpoint opened.
  bool recorded = true;
  for (auto [i, k] : cands)
    recorded =
        recorded && pdb->DeleteRecords(&rcommon[k], 1) == 1 && pdb->AddRecords(&rdisp[i], 1) == 1;
  if (!recorded) {
    pdb->DropPending();
    DMESSAGE(DMCdata, "Database update error in RecordChange");
    return -1;
  }
  for (auto [i, k] : cands) {
    if (collectVocabulary) Catalog(rdisp[i]);
    rcommon[k] = rdisp[i];
    rcommon[k].SetTracker(nullptr);
    rcommon[k].SetReadOnly(true);
  }
  return int(cands.size());
}

int PContext::AddRecords() {
  ndropped = 0;
  if (IsCatalogView() || ReadOnly()) return 0;
  std::vector<int> cands = Candidates(*this);
  std::vector<int> keep, pairOf;
  const auto pairs = IndexByFields(rdisp_link);
  bool warned = false;
  for (int i : cands) {
    const DBRecord &rec = rdisp[i];
    bool complete = true;
    const DBFieldInfo *fi = rec.GetFieldInfo();
    for (int f = 0; fi && f < fi->GetNFields() && complete; f++) {
      const DBFDetails *d = fi->GetDetails(f);
      if (d && (d->flags & DBFDrequired) && rec[f].GetNV() == 0) complete = false;
    }
    if (!complete) {
      if (!warned) DMESSAGE(DMCwarning, "Incomplete record not added to DB");
      warned = true;
      ndropped++;
      continue;
    }
    const int k = Lookup(pairs, rec);
    if (k >= 0 && rec == rcommon[k]) continue;  // already in the catalog
    keep.push_back(i);
    pairOf.push_back(k);
  }
  if (keep.empty()) return 0;
  if (!Checkpoint("Add", new PCSnapshot(this, true))) {
    DMESSAGE(DMCdata, "Database update error in AddRecords");
    return -1;
  }
  PDBAccess *pdb = cat.db();
  int added = 0;
  const int base = rcommon.GetSize();
  int nnew = 0;
  for (size_t c = 0; c < keep.size(); c++) nnew += pairOf[c] < 0;
  // The change is recorded whole or not at all (the access refuses records
  // only for want of memory, reported): a stored version deleted without
  // its new version added would be lost. The pending change is the fresh
  // one the checkpoint opened; the new pairs are made room for first.
  bool recorded = rcommon.Extend(base + nnew) && rdisp_link.Extend(base + nnew);
  for (size_t c = 0; c < keep.size() && recorded; c++)
    if (pairOf[c] >= 0) recorded = pdb->DeleteRecords(&rcommon[pairOf[c]], 1) == 1;
  for (size_t c = 0; c < keep.size() && recorded; c++)
    recorded = pdb->AddRecords(&rdisp[keep[c]], 1) == 1;
  if (!recorded) {
    pdb->DropPending();
    rcommon.Resize(base);
    rdisp_link.Resize(base);
    DMESSAGE(DMCdata, "Database update error in AddRecords");
    return -1;
  }
  int slot = base;
  for (size_t c = 0; c < keep.size(); c++) {
    DBRecord &rec = rdisp[keep[c]];
    added++;
    const int k = pairOf[c] >= 0 ? pairOf[c] : slot++;
    rcommon[k] = rec;
    rcommon[k].SetTracker(nullptr);
    rcommon[k].SetReadOnly(true);
    if (pairOf[c] < 0) rdisp_link[k].Link(&rec);
    if (collectVocabulary) Catalog(rec);
  }
  return added;
}

int PContext::DeleteRecords(bool fromDB) {
  const int nr = rdisp.GetSize();
  if (nr == 0 || TotalSelected() == 0) return 0;
  fromDB = fromDB && !ReadOnly();
  PCSnapshot *snap = fromDB ? new PCSnapshot(this, true) : nullptr;
  DBRecordList gone(&PDBFInfo);
  int npaired = 0;
  const bool own = IsCatalogView();
  const auto pairs = IndexByFields(rdisp_link);
  std::vector<bool> unpaired(size_t(rcommon.GetSize()), false);
  int w = 0;
  for (int i = 0; i < nr; i++) {
    if (!IsSelected(i)) {
      if (w != i) rdisp[w].Subsume(&rdisp[i]);
      w++;
      continue;
    }
    const int k = Lookup(pairs, rdisp[i]);
    if (k >= 0) {
      npaired++;
      if (gone.Extend(gone.GetSize() + 1)) gone[gone.GetSize() - 1] = rcommon[k];
      unpaired[size_t(k)] = true;
    } else if (own && fromDB) {
      DMESSAGE(DMCwarning, "Record not found in DeleteRecords");
    }
    rdisp[i].Init();
  }
  // The pairs of removed records go, the others keep their order.
  int kw = 0;
  for (int k = 0; k < rcommon.GetSize(); k++) {
    if (unpaired[size_t(k)]) continue;
    if (kw != k) {
      rcommon[kw].Subsume(&rcommon[k]);
      rdisp_link[kw].Subsume(&rdisp_link[k]);
    }
    kw++;
  }
  rcommon.Resize(kw);
  rdisp_link.Resize(kw);
  rdisp.Resize(w);
  SelectNone();
  if (!fromDB || (gone.GetSize() == 0 && npaired == 0)) {
    delete snap;
    return 0;
  }
  // Out of memory (reported) the deletion is not made in part: the working
  // set goes back to what it was.
  if (gone.GetSize() != npaired) {
    if (const PContextState *st = snap->GetState()) static_cast<PContextState &>(*this) = *st;
    delete snap;
    DMESSAGE(DMCdata, "Database update error in DeleteRecords");
    return -1;
  }
  if (!Checkpoint("Delete", snap)) {
    DMESSAGE(DMCdata, "Database update error in DeleteRecords");
    return -1;
  }
  if (cat.db()->DeleteRecords(gone) != gone.GetSize()) {
    cat.db()->DropPending();
    DMESSAGE(DMCdata, "Database update error in DeleteRecords");
    return -1;
  }
  return gone.GetSize();
}
