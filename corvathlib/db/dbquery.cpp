// Selectors, their shared hash set, and matching a record against a chain.
#include "dbquery.h"

#include <vector>

#include "dmessage.h"

DBQuery::DBQuery(const DBFieldInfo *fi, bool me) : matchEmpty(me), next(nullptr) {
  rlo.Init(fi, true);
  rhi.Init(fi, true);
}

DBQuery::DBQuery(DBQuery *prev) : matchEmpty(prev ? prev->matchEmpty : false), next(prev) {
  rlo.Init(prev ? prev->rlo.GetFieldInfo() : nullptr, true);
  rhi.Init(prev ? prev->rhi.GetFieldInfo() : nullptr, true);
}

DBQuery::~DBQuery() {
  // Unlink iteratively so that a long chain cannot exhaust the stack.
  DBQuery *q = next;
  while (q) {
    DBQuery *n = q->next;
    q->next = nullptr;
    delete q;
    q = n;
  }
}

long DBQuery::HashIndex() const {
  const long lo = rlo.HashIndex();
  if (lo < 0) return -1;
  const long hi = rhi.HashIndex();
  return (hi < 0 || hi == lo) ? lo : -1;
}

bool DBQuery::HashSet(ABitMap *set) {
  if (!set || set->Length() == 0) {
    for (DBQuery *q = this; q; q = q->next) q->hashSet = nullptr;
    return false;
  }
  if (!next) {
    set->ClearBitMap(true);
    hashSet = nullptr;
    return true;
  }
  set->ClearBitMap(false);
  const unsigned long len = set->Length();
  for (DBQuery *q = this; q; q = q->next) {
    const long h = q->HashIndex();
    if (h < 0) {
      set->ClearBitMap(true);
      for (DBQuery *p = this; p; p = p->next) p->hashSet = nullptr;
      return true;
    }
    set->Set(static_cast<unsigned long>(h) % len);
    q->hashSet = set;
  }
  return true;
}

bool DBQuery::HashReject(long h) const {
  if (!hashSet || hashSet->Length() == 0) return false;
  if (h < 0) return !matchEmpty;
  return !hashSet->Check(static_cast<unsigned long>(h) % hashSet->Length());
}

bool DBRecord::MatchQuery(const DBQuery *q) const {
  const DBFieldInfo *fi = GetFieldInfo();
  if (!q || !fi) return false;
  const long h = HashIndex();
  if (q->HashReject(h)) return false;

  std::vector<int> map;
  const DBFieldInfo *mapped = nullptr;  // the schema map was built for
  for (const DBQuery *s = q; s; s = s->next) {
    const long sh = s->HashIndex();
    if (sh >= 0 && sh != h && !(h < 0 && s->matchEmpty)) continue;

    const DBFieldInfo *sfi = s->rlo.GetFieldInfo();
    if (!sfi) continue;
    if (sfi != mapped) {
      map.assign(static_cast<size_t>(sfi->GetNFields()) + 1, -1);
      fi->MapIDs(map.data(), sfi);
      mapped = sfi;
    }
    bool ok = true;
    const int n = s->rlo.GetNFields();
    for (int k = 0; ok && k < n; k++) {
      const DBField &lo = s->rlo[k];
      if (lo.GetNV() <= 0) continue;
      const DBField &hi = s->rhi[k].GetNV() > 0 ? s->rhi[k] : lo;
      const int rid = k < int(map.size()) ? map[k] : -1;
      if (rid < 0) {
        ok = false;  // the record's schema lacks the field
      } else if ((*this)[rid].GetNV() > 0) {
        ok = (*this)[rid].MatchRange(lo, hi);
      } else {
        ok = s->matchEmpty;
      }
    }
    if (ok) return true;
  }
  return false;
}
