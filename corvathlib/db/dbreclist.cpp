// DBRecordList: sizing, lookup, compaction, sorting, sharing, copying and
// the record list text form.
#include "db/dbreclist.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <istream>
#include <new>
#include <optional>
#include <ostream>
#include <vector>

#include "base/dmessage.h"
#include "cache/cache.h"
#include "db/dbstrings.h"

DBRecord &DBRecordList::Dummy() {
  static DBRecord dummy;
  // A caller may have changed the shared empty record; it must stay empty.
  if (dummy.GetFieldInfo()) dummy.Init();
  return dummy;
}

int DBRecordList::Init(const DBFieldInfo *fi, int n) {
  Resize(0);
  finfo = fi;
  if (fi)
    sord = fi->SortOrder();
  else
    sord.Clear();
  mq = nullptr;
  spos = 0;
  return Resize(n);
}

// Moves the records into an array of cap slots (raw storage; records are
// moved with Subsume, which never allocates).
bool DBRecordList::Reallocate(int cap, const char *what) {
  auto *na = static_cast<DBRecord *>(BufferMalloc(sizeof(DBRecord) * static_cast<size_t>(cap)));
  if (!na) {
    DMESSAGE(DMCmemory, what);
    return false;
  }
  for (int i = 0; i < nr; i++) {
    new (&na[i]) DBRecord();
    na[i].Subsume(&rl[i]);
    rl[i].~DBRecord();
  }
  free(rl);
  rl = na;
  maxr = cap;
  return true;
}

int DBRecordList::Resize(int n) {
  if (n < 0) n = 0;
  if (n == nr) return nr;
  bool ok = true;
  if (n < nr) {
    // Many records' strings go back to the pool together.
    std::optional<StrPoolBatch> batch;
    if (nr - n >= 64) batch.emplace();
    while (nr > n) rl[--nr].~DBRecord();
    if (!nr) {
      free(rl);
      rl = nullptr;
      maxr = 0;
    } else if (maxr > 2L * n + 32) {
      // Shrinking needs no memory: when the smaller array cannot be had
      // (reported) the records stay in the larger one.
      Reallocate(n + 32, "realloc failed in Resize");
    }
  } else if (n > INT_MAX - 32) {
    DMESSAGE(DMCmemory, rl ? "realloc failed in Resize" : "malloc failed in Resize");
    ok = false;
  } else {
    if (!rl)
      ok = Reallocate(n, "malloc failed in Resize");
    else if (maxr < n) {
      // Geometric growth: lists filled a few records at a time (search
      // results, appends) must not copy themselves over and over.
      const long grown = static_cast<long>(maxr) + maxr / 2;
      const int cap = grown > n + 32 && grown <= INT_MAX ? static_cast<int>(grown) : n + 32;
      ok = Reallocate(cap, "realloc failed in Resize");
    }
    for (; ok && nr < n; nr++) {
      new (&rl[nr]) DBRecord();
      if (finfo) rl[nr].Init(finfo, true);
    }
  }
  if (!ok) {
    while (nr > 0) rl[--nr].~DBRecord();
    free(rl);
    rl = nullptr;
    maxr = 0;
    return 0;
  }
  return nr;
}

bool DBRecordList::Extend(int n) {
  if (n <= nr) return n == nr;
  if (n > INT_MAX - 32) {
    DMESSAGE(DMCmemory, rl ? "realloc failed in Resize" : "malloc failed in Resize");
    return false;
  }
  // The array is made large enough first, with the growth of Resize; a
  // failure leaves the old array in place.
  if (!rl) {
    if (!Reallocate(n, "malloc failed in Resize")) return false;
  } else if (maxr < n) {
    const long grown = static_cast<long>(maxr) + maxr / 2;
    const int cap = grown > n + 32 && grown <= INT_MAX ? static_cast<int>(grown) : n + 32;
    if (!Reallocate(cap, "realloc failed in Resize")) return false;
  }
  return Resize(n) == n;
}

DBRecord &DBRecordList::NewRecord() {
  int n = nr;
  if (n == INT_MAX || Resize(n + 1) != n + 1) return Dummy();
  return rl[n];
}

int DBRecordList::FindRecord(const DBRecord &rec) const {
  if (nr > 0 && &rec >= rl && &rec < rl + nr) return static_cast<int>(&rec - rl);
  for (int i = nr - 1; i >= 0; i--)
    if (rl[i] == rec) return i;
  return -1;
}

int DBRecordList::Compact(bool all) {
  int k = 0;
  for (int i = 0; i < nr; i++) {
    bool keep = rl[i].GetNFields() > 0 && (!all || rl[i].GetNAssigned() > 0);
    if (!keep) continue;
    if (k != i) rl[k].Subsume(&rl[i]);
    ++k;
  }
  Resize(k);  // the tail holds the emptied records
  return nr;
}

void DBRecordList::Sort() {
  if (nr < 2) return;
  // Sort positions, then move the records once. A merge sort stays within
  // bounds even if the ordering is not consistent (NaN values).
  std::vector<int> idx(nr);
  for (int i = 0; i < nr; i++) idx[i] = i;
  const DBFieldSort *ord = &sord;
  std::stable_sort(idx.begin(), idx.end(),
                   [&](int a, int b) { return rl[a].Compare(rl[b], ord) < 0; });
  auto *na = static_cast<DBRecord *>(BufferMalloc(sizeof(DBRecord) * static_cast<size_t>(maxr)));
  if (!na) {
    DMESSAGE(DMCmemory, "malloc failed in Sort");
    return;
  }
  for (int i = 0; i < nr; i++) {
    new (&na[i]) DBRecord();
    na[i].Subsume(&rl[idx[i]]);
  }
  for (int i = 0; i < nr; i++) rl[i].~DBRecord();
  free(rl);
  rl = na;
}

int DBRecordList::LinkAll(DBRecordList *src) {
  if (src == this) return nr;
  if (!src) {
    Init(finfo, 0);
    return 0;
  }
  Init(nullptr, 0);  // plain records, linked below
  if (Resize(src->nr) != src->nr) return 0;
  finfo = src->finfo;
  sord = src->sord;
  for (int i = 0; i < nr; i++) {
    rl[i].Link(&src->rl[i]);
    if (finfo) rl[i].fieldlock = 1;
  }
  return nr;
}

DBRecordList &DBRecordList::operator=(const DBRecordList &src) {
  if (&src == this) return *this;
  const DBFieldInfo *fi = finfo ? finfo : src.finfo;
  DBFieldSort keep = finfo ? sord : src.sord;
  Init(fi, 0);
  sord = keep;
  if (Resize(src.nr) != src.nr) return *this;
  for (int i = 0; i < nr; i++) rl[i] = src.rl[i];
  return *this;
}

int DBRecordList::Write(std::ostream *os, char tabch) const {
  if (!os || nr <= 0) return 0;
  const DBFieldInfo *fi = finfo ? finfo : rl[0].GetFieldInfo();
  if (!fi || fi->Write(os, tabch) < 0) return -1;
  for (int i = 0; i < nr; i++)
    if (!rl[i].Write(os, tabch)) return -1;
  return nr;
}

// Reading: records are read under fi when it has fields (the stream then has
// no name line); otherwise the name line is read first, into fi when given
// or else into a temporary schema, and gives the separator. Each record with
// values is appended by assignment, which converts it into the list's
// schema. Reading stops at the first invalid line, at a "}" and at the end.
int DBRecordList::Read(std::istream *ins, char *tabcp, DBFieldInfo *fi) {
  if (!finfo && !fi) return -1;
  if (!ins) return 0;
  char tab = tabcp ? *tabcp : 0;
  DBFieldInfo tmp;
  const DBFieldInfo *rfi = fi;
  if (!fi || fi->GetNFields() <= 0) {
    DBFieldInfo *target = fi ? fi : &tmp;
    int n = target->Read(ins, &tab);
    if (n <= 0) return n;
    if (tabcp) *tabcp = tab;
    rfi = target;
  }
  if (!tab) tab = '\t';
  DBRecord rec;
  rec.Init(rfi, true);
  int count = 0;
  while (ins->good()) {
    int r = rec.Read(ins, tab);
    if (r < 0) break;
    if (r == 0) continue;
    DBRecord &dst = NewRecord();
    if (&dst == &Dummy()) break;
    dst = rec;
    ++count;
  }
  return count;
}
