// Selectors, their shared hash set, and matching a record against a chain.
#include "db/dbquery.h"

#include "base/chain.h"
#include "base/dmessage.h"

namespace {

// Whether the record's field rid satisfies the range [lo, hi] of a selector:
// a field the record's schema lacks (rid < 0) never does; an empty one does
// only with matchEmpty.
bool FieldMatches(const DBRecord &rec, int rid, const DBField &lo, const DBField &hi,
                  bool matchEmpty) {
  if (rid < 0) return false;
  const DBField &f = rec[rid];
  return f.GetNV() > 0 ? f.MatchRange(lo, hi) : matchEmpty;
}

}  // namespace

DBQuery::DBQuery(const DBFieldInfo *fi, bool me) : matchEmpty(me), next(nullptr) {
  rlo.Init(fi, true);
  rhi.Init(fi, true);
}

DBQuery::DBQuery(DBQuery *prev) : matchEmpty(prev ? prev->matchEmpty : false), next(prev) {
  rlo.Init(prev ? prev->rlo.GetFieldInfo() : nullptr, true);
  rhi.Init(prev ? prev->rhi.GetFieldInfo() : nullptr, true);
}

DBQuery::~DBQuery() {
  DBQuery *rest = next;
  next = nullptr;
  DeleteChain(rest, &DBQuery::next);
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
  DBnoteComparison();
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
      ok = FieldMatches(*this, anyField ? fi->XlateID(sfi, k) : -1, lo, hi, s->matchEmpty);
    }
    if (ok) return true;
  }
  return false;
}

DBQueryMatcher::DBQueryMatcher(const DBQuery *q) : q_(q) {
  if (!q) return;
  needHash_ = q->hashSet && q->hashSet->Length() > 0;
  for (const DBQuery *s = q; s; s = s->next) {
    const DBFieldInfo *sfi = s->rlo.GetFieldInfo();
    if (!sfi) continue;  // never accepts a record
    Selector sel{s, s->HashIndex(), cons_.size(), 0};
    needHash_ = needHash_ || sel.hash >= 0;
    const int n = s->rlo.GetNFields();
    for (int k = 0; k < n; k++) {
      const DBField &lo = s->rlo[k];
      if (lo.GetNV() <= 0) continue;
      cons_.push_back({sfi, k, &lo, s->rhi[k].GetNV() > 0 ? &s->rhi[k] : &lo});
    }
    sel.end = cons_.size();
    sels_.push_back(sel);
  }
  rids_.assign(cons_.size(), -1);
}

bool DBQueryMatcher::Match(const DBRecord &rec) const {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!q_ || !fi) return false;
  const long h = needHash_ ? rec.HashIndex() : -1;
  if (q_->HashReject(h)) return false;
  if (fi != mapped_) {
    const bool anyField = fi->GetNFields() > 0;
    for (size_t c = 0; c < cons_.size(); c++)
      rids_[c] = anyField ? fi->XlateID(cons_[c].sfi, cons_[c].id) : -1;
    mapped_ = fi;
  }
  for (const Selector &sel : sels_) {
    // needHash_ is set whenever a selector's hash is defined, so h is the
    // record's own here.
    if (sel.hash >= 0 && sel.hash != h && !(h < 0 && sel.s->matchEmpty)) continue;
    bool ok = true;
    for (size_t c = sel.first; ok && c < sel.end; c++)
      ok = FieldMatches(rec, rids_[c], *cons_[c].lo, *cons_[c].hi, sel.s->matchEmpty);
    if (ok) return true;
  }
  return false;
}
