// Building a chain of selectors against an open database and running it.
#include "db/dbsearch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/dmessage.h"

namespace {

// Values taken from each side of a selector field.
constexpr int kMaxQueryValues = 512;

// Growth step of FindAll's result list.
constexpr int kFindAllStep = 64;

// Orders each (lo[i], hi[i]) pair and stores both sides into the selector's
// field id; false (both cleared) when either cannot be stored.
template <typename T, typename Less>
bool StorePairs(DBQuery *q, int id, T *lo, T *hi, int n, Less less) {
  // Each pair is ordered by itself: lo 10, 50 with hi 20, 40 becomes the pairs 10, 20 and 40, 50.
  // For strings only the pointers are swapped.
  for (int i = 0; i < n; i++)
    if (less(hi[i], lo[i])) std::swap(lo[i], hi[i]);
  if (q->rlo.SetField(id, lo, n) && q->rhi.SetField(id, hi, n)) return true;
  // The low side may have been stored before the high side was refused; clearing both keeps the
  // selector from holding half a pair.
  q->rlo.ClearField(id);
  q->rhi.ClearField(id);
  return false;
}

}  // namespace

DBSearch::DBSearch(DBAccess *db) {
  SetDB(db);
}

DBSearch::~DBSearch() {
  delete qlist;
  delete spare;
}

bool DBSearch::SetDB(DBAccess *db) {
  Clear();
  // Clear may just have moved a selector into spare, and that one is bound to the old database's
  // header, so this must come after it. The database itself is not owned here; the destructor
  // leaves it alone.
  delete spare;
  spare = nullptr;
  dbacc = db;
  return dbacc && dbacc->GetHeader();
}

void DBSearch::Clear() {
  if (qlist) {
    // Keep the oldest selector, emptied; the others go.
    DBQuery *first = qlist;
    while (first->next) first = first->next;
    if (first != qlist) {
      DBQuery *rest = qlist;
      // New selectors go in front, so the oldest is last. In a chain of third, second, first, the
      // link from second to first is cut before the other two are deleted, so that the deletion
      // cannot reach the kept one.
      for (DBQuery *q = rest; q; q = q->next)
        if (q->next == first) q->next = nullptr;
      delete rest;
    }
    first->rlo.Clear();
    first->rhi.Clear();
    first->hashSet = nullptr;
    // An older spare can still be here if AddSelector found it unfit and made a new selector
    // instead.
    delete spare;
    spare = first;
  }
  qlist = nullptr;
  crpos = 0;
}

// Turns lo and hi into one selector on the database's own header. Fields are matched by name, so
// the records may order them differently from each other and from the header. A call refused by
// the checks leaves the chain and the cursor as they were.
bool DBSearch::AddSelector(const DBRecord &lo, const DBRecord &hi, bool matchEmpty) {
  const DBFieldInfo *lofi = lo.GetFieldInfo();
  const DBFieldInfo *hifi = hi.GetFieldInfo();
  const DBHeader *header = dbacc ? dbacc->GetHeader() : nullptr;
  if (!lofi || lo.GetNFields() <= 0 || !hifi || !header) return false;
  // hid[k]: hi's id of lo's field k; the schemas must correspond one to one.
  if (lofi->GetNFields() > DB_MAXFIELDS) return false;
  int hid[DB_MAXFIELDS + 1];
  std::fill(hid, hid + lofi->GetNFields() + 1, -1);
  if (hifi->MapIDs(hid, lofi)) return false;

  // -1 marks the chain as changed, which makes the next Reset or FindRecords call HashSet before
  // searching.
  crpos = -1;
  // The spare is used again only while it is bound to this very header with the same field count,
  // and both its records are empty.
  if (!qlist && spare && spare->rlo.GetFieldInfo() == header &&
      spare->rlo.GetNFields() == header->GetNFields() && spare->rlo.GetNAssigned() == 0 &&
      spare->rhi.GetNAssigned() == 0) {
    qlist = spare;
    spare = nullptr;
  } else if (!qlist) {
    qlist = new DBQuery(header, matchEmpty);
  } else if (qlist->rlo.GetNAssigned() > 0) {
    // Only a head that already holds fields gets a new selector in front; an empty one, left by a
    // call that stored nothing, is filled instead.
    qlist = new DBQuery(qlist);
    ihSet.NewBitMap(DB_HASHSETLEN);
  }
  qlist->matchEmpty = matchEmpty;

  ilo.resize(kMaxQueryValues), ihi.resize(kMaxQueryValues);
  flo.resize(kMaxQueryValues), fhi.resize(kMaxQueryValues);
  slo.resize(kMaxQueryValues), shi.resize(kMaxQueryValues);
  for (int k = lo.GetNFields() - 1; k >= 0; k--) {
    const DBField &flow = lo[k];
    if (flow.GetNV() <= 0) continue;
    // An empty hi field means the same value as lo, so a lone 5 gives the pair 5, 5.
    const DBField &fhigh = (hid[k] >= 0 && hi[hid[k]].GetNV() > 0) ? hi[hid[k]] : flow;
    const char *name = lo.GetFieldName(k);
    // A field that does not fit is left out with a warning; the others still make up the selector.
    if (flow.GetDT() != fhigh.GetDT()) {
      DMESSAGEF(DMCwarning, "Type mismatch for query field %s", name);
      continue;
    }
    // Values pair up by position, so both sides need the same count.
    if (flow.GetNV() != fhigh.GetNV()) {
      DMESSAGEF(DMCwarning, "Pair mismatch in query field %s", name);
      continue;
    }
    const int id = header->GetID(name);
    bool stored = false;
    switch (flow.GetDT()) {
      case DBDTint: {
        const int n = flow.Get(ilo.data(), kMaxQueryValues);
        fhigh.Get(ihi.data(), kMaxQueryValues);
        stored =
            StorePairs(qlist, id, ilo.data(), ihi.data(), n, [](long a, long b) { return a < b; });
        break;
      }
      case DBDTfloat: {
        const int n = flow.Get(flo.data(), kMaxQueryValues);
        fhigh.Get(fhi.data(), kMaxQueryValues);
        stored = StorePairs(qlist, id, flo.data(), fhi.data(), n,
                            [](float a, float b) { return a < b; });
        break;
      }
      case DBDTstring: {
        const int n = flow.Get(slo.data(), kMaxQueryValues);
        fhigh.Get(shi.data(), kMaxQueryValues);
        stored = StorePairs(qlist, id, slo.data(), shi.data(), n,
                            [](const char *a, const char *b) { return istrcmp(a, b) < 0; });
        break;
      }
      default:
        DMESSAGE(DMCparameter, "Missing type in DBSearch::AddSelector");
        return qlist->rlo.GetNAssigned() > 0;
    }
    if (!stored) DMESSAGEF(DMCwarning, "Cannot assign query field %s", name);
  }
  return qlist->rlo.GetNAssigned() > 0;
}

void DBSearch::Reset() {
  // HashSet is called only after a change to the chain; otherwise Reset just rewinds the cursor.
  if (crpos < 0 && qlist) qlist->HashSet(&ihSet);
  crpos = 0;
}

int DBSearch::FindRecords(DBRecord *out, int max) {
  if (!dbacc || !qlist || !out || max <= 0) return 0;
  if (crpos < 0) Reset();
  // The cursor carries over, so repeated calls continue where the last one stopped.
  int pos = crpos;
  const int n = dbacc->FindRecords(qlist, out, max, &pos);
  crpos = pos;
  return n;
}

int DBSearch::FindAll(DBRecordList *list) {
  if (!list) return 0;
  // A list that already has a size offers that as the first batch's room, and its records are
  // overwritten.
  if (list->GetSize() == 0 && list->Resize(kFindAllStep) <= 0) return 0;
  Reset();
  int found = 0;
  for (;;) {
    const int room = list->GetSize() - found;
    const int n = FindRecords(list->Array() + found, room);
    found += n;
    // A batch smaller than the room ends the search. With 100 matches and an empty list, 64 fill
    // it, it grows to 128, the next batch brings 36 and the list is cut to 100.
    if (n < room) break;
    // A failed Resize has emptied the list (and reported it).
    // Steps grow with the result, so a large result takes few searches.
    const int step = found / 2 > kFindAllStep ? found / 2 : kFindAllStep;
    // Starting from an empty list, full batches take the size through 64, 128, 192 and 288.
    if (list->Resize(found + step) != found + step) return list->GetSize();
  }
  list->Resize(found);
  return found;
}
