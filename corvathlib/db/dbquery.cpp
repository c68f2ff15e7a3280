// Selectors, their shared hash set, and matching a record against a chain.
#include "dbquery.h"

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
  // The record's index hash costs a pass over its index fields (a fresh one
  // for every view of a stored record), so it is taken only when the hash
  // set or a selector's own index hash needs it.
  long h = 0;
  bool hashed = false;
  auto recordHash = [&] {
    if (!hashed) h = HashIndex(), hashed = true;
    return h;
  };
  if (q->hashSet && q->hashSet->Length() > 0 && q->HashReject(recordHash())) return false;

  // Only the constrained fields are looked up in the record's schema, each
  // by XlateID: a pointer comparison when both schemas hold the name at the
  // same id (always so for one schema), so nothing is allocated or mapped
  // per record, and a schema changed between calls is always seen as it is.
  const bool anyField = fi->GetNFields() > 0;
  for (const DBQuery *s = q; s; s = s->next) {
    const long sh = s->HashIndex();
    if (sh >= 0) {
      const long rh = recordHash();
      if (sh != rh && !(rh < 0 && s->matchEmpty)) continue;
    }

    const DBFieldInfo *sfi = s->rlo.GetFieldInfo();
    if (!sfi) continue;
    bool ok = true;
    const int n = s->rlo.GetNFields();
    for (int k = 0; ok && k < n; k++) {
      const DBField &lo = s->rlo[k];
      if (lo.GetNV() <= 0) continue;
      const DBField &hi = s->rhi[k].GetNV() > 0 ? s->rhi[k] : lo;
      const int rid = anyField ? fi->XlateID(sfi, k) : -1;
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
