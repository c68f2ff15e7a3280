#include "catalog/pdbaccess.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "base/chain.h"
#include "base/dmessage.h"

// ---------------------------------------------------------------- changes

DBChangeList::DBChangeList(const DBFieldInfo *fi, const char *nm, PSnapshot *sn)
    : rdel(fi, 0), radd(fi, 0), snap(sn) {
  SetName(nm);
}

DBChangeList::~DBChangeList() {
  delete snap;
  DBChangeList *older = prev;
  prev = nullptr;
  DeleteChain(older, &DBChangeList::prev);
}

void DBChangeList::SetName(const char *nm) {
  snprintf(name, sizeof name, "%s", nm ? nm : "");
}

void DBChangeList::SetSnapshot(PSnapshot *sn) {
  if (sn == snap) return;
  delete snap;
  snap = sn;
}

int DBChangeList::GetSize() const {
  int n = 0;
  for (const DBChangeList *c = this; c; c = c->More()) n += c->rdel.GetSize() + c->radd.GetSize();
  return n;
}

bool DBChangeList::Restore(bool undo) {
  return snap ? snap->Restore(this, undo) : true;
}

bool DBChangeList::ReflectChange(DBRecordList *list, bool undo, DBRecordList *companion) const {
  if (!list || !GetSize()) return false;
  if (companion && companion->GetSize() != list->GetSize()) companion = nullptr;
  for (const DBChangeList *c = this; c; c = c->More()) {
    const DBRecordList &gone = undo ? c->radd : c->rdel;
    const DBRecordList &back = undo ? c->rdel : c->radd;
    bool emptied = false;
    if (gone.GetSize() > 0) {
      // The records to remove, chained by index hash (equal records have
      // equal ones): a pass over the list looks each of its records up among
      // them, so that a change of a few records over a large list costs one
      // lookup a record and allocates in proportion to the change only.
      std::unordered_map<long, int> head;
      std::vector<int> next(size_t(gone.GetSize()), -1);
      for (int i = gone.GetSize() - 1; i >= 0; i--) {
        if (gone[i].GetNAssigned() <= 0) continue;
        auto [it, fresh] = head.try_emplace(gone[i].HashIndex(), i);
        if (!fresh) next[size_t(i)] = it->second, it->second = i;
      }
      std::vector<bool> taken(size_t(gone.GetSize()), false);
      // From the end: each removed record is the last equal one of the list
      // that no other removal took, as taking them one at a time would do.
      for (int j = list->GetSize() - 1; j >= 0 && !head.empty(); j--) {
        DBRecord &r = (*list)[j];
        if (r.GetNFields() <= 0) continue;
        const auto it = head.find(r.HashIndex());
        if (it == head.end()) continue;
        for (int i = it->second; i >= 0; i = next[size_t(i)]) {
          if (taken[size_t(i)] || !(r == gone[i])) continue;
          taken[size_t(i)] = true;
          r.Init();
          if (companion) (*companion)[j].Init();
          emptied = true;
          break;
        }
      }
    }
    if (emptied) {
      // The list's emptied records go, and the companion's at the same
      // places, whatever those hold.
      int k = 0;
      for (int j = 0; j < list->GetSize(); j++) {
        if ((*list)[j].GetNFields() <= 0) continue;
        if (k != j) {
          (*list)[k].Subsume(&(*list)[j]);
          if (companion) (*companion)[k].Subsume(&(*companion)[j]);
        }
        k++;
      }
      list->Resize(k);
      if (companion) companion->Resize(k);
    }
    int n = list->GetSize(), k = 0;
    for (int i = 0; i < back.GetSize(); i++) k += back[i].GetNAssigned() > 0;
    if (!k) continue;
    if (list->Resize(n + k) != n + k || (companion && companion->Resize(n + k) != n + k)) {
      DMESSAGE(DMCdata, "Resize failed in ReflectChange");
      return false;
    }
    for (int i = 0; i < back.GetSize(); i++)
      if (back[i].GetNAssigned() > 0) (*list)[n++] = back[i];
  }
  return true;
}

int DBChangeList::FindAddition(const DBRecord &rec) {
  for (; addIndexed < radd.GetSize(); addIndexed++)
    if (radd[addIndexed].GetNAssigned() > 0)
      addIndex[radd[addIndexed].HashIndex()].push_back(addIndexed);
  const auto it = addIndex.find(rec.HashIndex());
  if (it == addIndex.end()) return -1;
  const std::vector<int> &at = it->second;
  for (size_t k = at.size(); k-- > 0;)
    if (radd[at[k]] == rec) return at[k];
  return -1;
}

void DBChangeList::CancelAddition(int pos) {
  if (pos < 0 || pos >= radd.GetSize()) return;
  if (pos < addIndexed) {
    const auto it = addIndex.find(radd[pos].HashIndex());
    if (it != addIndex.end())
      for (size_t k = it->second.size(); k-- > 0;)
        if (it->second[k] == pos) {
          it->second.erase(it->second.begin() + long(k));
          break;
        }
  }
  radd[pos].Init();
}

// ---------------------------------------------------------------- access

PDBAccess::PDBAccess(DBHeader *header, std::iostream *strm, bool readonly)
    : DBAccess(header, strm, readonly) {}

PDBAccess::~PDBAccess() {
  ClearChanges();
  delete pending;
}

// The header is the database's schema.
const DBFieldInfo *PDBAccess::Schema() const {
  return GetHeader();
}

void PDBAccess::Push(DBChangeList **list, DBChangeList *c) {
  c->prev = *list;
  *list = c;
}

DBChangeList *PDBAccess::Pop(DBChangeList **list) {
  DBChangeList *c = *list;
  if (c) {
    *list = c->prev;
    c->prev = nullptr;
  }
  return c;
}

DBChangeList *PDBAccess::OpenPending() {
  if (!pending) pending = new DBChangeList(Schema());
  return pending;
}

bool PDBAccess::Append(DBRecordList *list, const DBRecord *recs, int n, const char *resizeMsg) {
  int k = 0;
  for (int i = 0; i < n; i++) k += recs[i].GetNAssigned() > 0;
  if (!k) return true;
  int base = list->GetSize();
  // A list that cannot grow keeps what the change holds so far.
  if (!list->Extend(base + k)) {
    DMESSAGE(DMCparameter, resizeMsg);
    return false;
  }
  for (int i = 0; i < n; i++)
    if (recs[i].GetNAssigned() > 0) (*list)[base++] = recs[i];
  return true;
}

int PDBAccess::AddRecords(const DBRecord *recs, int n) {
  if (!recs || n <= 0) return 0;
  if (ReadOnly()) {
    DMESSAGE(DMCdata, "AddRecords called on read-only DB");
    return 0;
  }
  DBChangeList *c = OpenPending();
  c->edited = true;
  return Append(&c->radd, recs, n, "Resize failed in AddRecords") ? n : 0;
}

int PDBAccess::AddRecords(const DBRecordList &list) {
  return AddRecords(list.GetArray(), list.GetSize());
}

int PDBAccess::DeleteRecords(const DBRecord *recs, int n) {
  if (!recs || n <= 0) return 0;
  if (ReadOnly()) {
    DMESSAGE(DMCdata, "DeleteRecords called on read-only DB");
    return 0;
  }
  // A change holds what it removes from the file and what it adds, applied
  // in that order. Deleting a record this change itself adds must therefore
  // cancel that addition: recorded as a deletion, it would find nothing in
  // the file and the addition would still go in.
  DBChangeList *c = OpenPending();
  c->edited = true;
  std::vector<const DBRecord *> rest;
  bool cancelled = false;
  for (int i = 0; i < n; i++) {
    if (recs[i].GetNAssigned() <= 0) continue;
    const int j = c->FindAddition(recs[i]);
    if (j >= 0) {
      c->CancelAddition(j);
      cancelled = true;
    } else {
      rest.push_back(&recs[i]);
    }
  }
  if (cancelled) {
    c->radd.Compact(false);
    c->ForgetAdditionIndex();
  }
  for (const DBRecord *r : rest)
    if (!Append(&c->rdel, r, 1, "Resize failed in DeleteRecords")) return 0;
  return n;
}

int PDBAccess::DeleteRecords(const DBRecordList &list) {
  return DeleteRecords(list.GetArray(), list.GetSize());
}

long PDBAccess::TotalRecords() {
  long total = DBAccess::TotalRecords();
  if (total < 0 || !pending) return total;
  // Pending deletions of records that are not stored would drive the
  // estimate below zero.
  total += pending->radd.GetSize() - pending->rdel.GetSize();
  return total < 0 ? 0 : total;
}

int PDBAccess::GetNUnsynced() const {
  return nunsynced + (pending ? pending->rdel.GetSize() + pending->radd.GetSize() : 0);
}

// Deletes the records of `out` from the file, then adds those of `in`.
//
// Which records the database layer really deleted or added is read from
// their trackers: they are cleared first, and the database sets the tracker
// of every record it deletes or stores. Records of `out` that were not found
// are dropped from `out` (reported with unfoundFmt as a warning), so that
// taking the change back later adds back only what was really deleted.
// When some of `in` cannot be added, unaddedFmt is reported, the file is put
// back as it was (the added ones deleted, the deleted ones added again) and
// the result is false.
bool PDBAccess::Exchange(DBRecordList *out, DBRecordList *in, const char *unfoundFmt,
                         const char *unaddedFmt) {
  int n = out->GetSize();
  TakeMemoryFailures();
  if (n > 0) {
    for (int i = 0; i < n; i++) out->Get(i).SetTracker(nullptr);
    int ndel = DBAccess::DeleteRecords(out->GetArray(), n);
    if (ndel > 0) nunsynced += ndel;
    if (TakeMemoryFailures() > 0 && ndel < n) {
      // Blocks that could not be loaded were not searched: what was not
      // found may still be there. The deleted records go back and the
      // change stays out of the file.
      DMESSAGEF(DMCdata, unfoundFmt, n - ndel);
      int lost = 0;
      for (int i = 0; i < n; i++) {
        if (!out->Get(i).Tracker()) continue;
        if (DBAccess::AddRecords(&out->Get(i), 1) == 1)
          nunsynced++;
        else
          lost++;
      }
      if (lost) DMESSAGEF(DMCdata, "Unable to restore %d deleted records", lost);
      return false;
    }
    if (ndel < n) {
      DMESSAGEF(DMCwarning, unfoundFmt, n - ndel);
      for (int i = 0; i < n; i++)
        if (!out->Get(i).Tracker()) out->Get(i).Init();
      out->Compact(false);
    }
  }
  int m = in->GetSize();
  if (m <= 0) return true;
  for (int i = 0; i < m; i++) in->Get(i).SetTracker(nullptr);
  int nadd = DBAccess::AddRecords(in->GetArray(), m);
  if (nadd > 0) nunsynced += nadd;
  if (nadd >= m) return true;

  DMESSAGEF(DMCdata, unaddedFmt, m - (nadd > 0 ? nadd : 0));
  for (int i = 0; i < m; i++) {
    DBRecord &r = in->Get(i);
    if (r.Tracker()) nunsynced += DBAccess::DeleteRecords(&r, 1);
  }
  if (out->GetSize() > 0) {
    int back = DBAccess::AddRecords(out->GetArray(), out->GetSize());
    if (back > 0) nunsynced += back;
    if (back < out->GetSize())
      DMESSAGEF(DMCdata, "Unable to restore %d deleted records", out->GetSize() - back);
  }
  return false;
}

bool PDBAccess::Checkpoint(const char *name, PSnapshot *snap) {
  if (pending && !pending->edited) {
    if (pending->Named()) DMESSAGEF(DMCwarning, "Empty change '%s' ignored", pending->name);
    delete pending;
    pending = nullptr;
  }
  if (name) {  // a new user-level change: what was undone is out of reach
    delete redoList;
    redoList = nullptr;
  }
  if (pending) {
    if (!Exchange(&pending->rdel, &pending->radd, "Unable to delete %d records in Checkpoint",
                  "Unable to add %d records in Checkpoint")) {
      delete snap;
      return false;
    }
    Push(&undoList, pending);
    pending = nullptr;
    // A change the user can undo is on disk whole or not at all.
    if (!SyncApplied()) {
      delete snap;
      return false;
    }
  }
  if (name || snap) pending = new DBChangeList(Schema(), name, snap);
  return true;
}

bool PDBAccess::SyncApplied() {
  if (ReadOnly()) return true;
  if (!DBAccess::Sync()) return false;
  nunsynced = 0;
  return true;
}

const DBChangeList *PDBAccess::Undo() {
  if (pending) {
    // Never applied: it only moves.
    DBChangeList *c = pending;
    pending = nullptr;
    Push(&redoList, c);
    c->Restore(true);
    if (c->Named()) return c;
  }
  bool wasApplied = false;
  while (undoList) {
    DBChangeList *c = undoList;
    wasApplied = true;
    const bool taken = Exchange(&c->radd, &c->rdel, "Unable to unadd %d records in Undo",
                                "Unable to undelete %d records in Undo");
    c->ForgetAdditionIndex();  // additions not found were dropped from radd
    if (!taken) return nullptr;
    Push(&redoList, Pop(&undoList));
    c->Restore(true);
    if (c->Named()) {
      SyncApplied();  // a failure is reported; the file keeps its last sync
      return c;
    }
  }
  if (wasApplied) SyncApplied();
  return nullptr;
}

const DBChangeList *PDBAccess::Redo() {
  if (!redoList || !Checkpoint()) return nullptr;
  // The head and the unnamed changes behind it are one user-level change
  // (Undo pushed the named one last). The snapshot sees the whole of it,
  // through More(), while it still heads the redo list.
  DBChangeList *head = redoList;
  for (DBChangeList *c = head; c; c = c->More()) c->Restore(false);
  pending = Pop(&redoList);
  while (redoList && !redoList->Named()) {
    if (!Checkpoint()) break;  // the rest stays on the redo list
    pending = Pop(&redoList);
  }
  return head->Named() ? head : nullptr;
}

const DBChangeList *PDBAccess::UndoName() const {
  if (pending && pending->Named()) return pending;
  for (const DBChangeList *c = undoList; c; c = c->prev)
    if (c->Named()) return c;
  return nullptr;
}

const DBChangeList *PDBAccess::RedoName() const {
  for (const DBChangeList *c = redoList; c; c = c->prev)
    if (c->Named()) return c;
  return nullptr;
}

void PDBAccess::DropPending() {
  if (!pending) return;
  pending->rdel.Resize(0);
  pending->radd.Resize(0);
  pending->ForgetAdditionIndex();
  pending->Restore(true);
  delete pending;
  pending = nullptr;
}

bool PDBAccess::ClearChanges() {
  bool ok = Checkpoint();
  delete undoList;
  undoList = nullptr;
  delete redoList;
  redoList = nullptr;
  return ok;
}

int PDBAccess::GetRecords(DBRecord *out, int n, int start) {
  return Checkpoint() ? DBAccess::GetRecords(out, n, start) : 0;
}

int PDBAccess::FindRecords(const DBRecordFilter &filter, DBRecord *out, int max, int *pos) {
  return Checkpoint() ? DBAccess::FindRecords(filter, out, max, pos) : 0;
}

int PDBAccess::FindRecords(const DBQuery *query, DBRecord *out, int max, int *pos) {
  return Checkpoint() ? DBAccess::FindRecords(query, out, max, pos) : 0;
}

bool PDBAccess::Write(std::ostream *os, char tabch) {
  return Checkpoint() && DBAccess::Write(os, tabch);
}

bool PDBAccess::Sync() {
  bool ok = Checkpoint();
  if (!DBAccess::Sync()) return false;
  nunsynced = 0;
  return ok;
}

bool PDBAccess::Close() {
  bool ok = ClearChanges();
  return DBAccess::Close() && ok;
}
