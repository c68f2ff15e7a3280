#include "catalog/ptimeline.h"

#include <cstdio>
#include <utility>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "db/dbstrings.h"

PTimeline &PTimeline::operator=(const PTimeline &other) {
  if (this == &other) return *this;
  if (Head() == other.Head()) {
    // other lives in this list: copy it out before this list is dismantled.
    PTimeline tmp(other);
    return *this = tmp;
  }
  KillTime();
  slopTime = other.slopTime;
  CopyEvent(other);
  PTimeline *at = this;
  for (const PTimeline *o = other.prev; o; o = o->prev) {
    PTimeline *n = NewNode(*o);
    n->LinkBefore(at);
    at = n;
  }
  at = this;
  for (const PTimeline *o = other.next; o; o = o->next) {
    PTimeline *n = NewNode(*o);
    n->LinkAfter(at);
    at = n;
  }
  return *this;
}

PTimeline *PTimeline::NewNode(const PTimeline &like) {
  PTimeline *n = new PTimeline;
  n->allocated = true;
  n->slopTime = like.slopTime;
  n->CopyEvent(like);
  return n;
}

void PTimeline::CopyEvent(const PTimeline &src) {
  const char *s = src.subject ? strlink(src.subject) : nullptr;
  if (subject) strunlink(subject);
  subject = s;
  snprintf(begDate, sizeof begDate, "%s", src.begDate);
  snprintf(endDate, sizeof endDate, "%s", src.endDate);
  begTime = src.begTime;
  endTime = src.endTime;
  npics = src.npics;
}

void PTimeline::Clear() {
  if (subject) strunlink(subject);
  subject = nullptr;
  begDate[0] = endDate[0] = '\0';
  begTime = endTime = 0;
  npics = 0;
}

bool PTimeline::Set(const char *subj, const char *date) {
  uint32_t t = subj && date ? static_cast<uint32_t>(PsecsFromDate(date)) : 0;
  if (!t) return false;
  const char *s = strlink(subj);
  if (subject) strunlink(subject);
  subject = s;
  snprintf(begDate, sizeof begDate, "%.19s", date);
  snprintf(endDate, sizeof endDate, "%.19s", date);
  begTime = endTime = t;
  npics = 1;
  return true;
}

bool PTimeline::InRange(uint32_t t) const {
  uint64_t x = t;
  return x + slopTime >= begTime && x <= uint64_t{endTime} + slopTime;
}

PTimeline *PTimeline::Head() {
  PTimeline *n = this;
  while (n->prev) n = n->prev;
  return n;
}

const PTimeline *PTimeline::Head() const {
  const PTimeline *n = this;
  while (n->prev) n = n->prev;
  return n;
}

PTimeline *PTimeline::FirstEvent() {
  PTimeline *h = Head();
  return h->Empty() ? nullptr : h;
}

const PTimeline *PTimeline::FirstEvent() const {
  const PTimeline *h = Head();
  return h->Empty() ? nullptr : h;
}

void PTimeline::Unlink() {
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  prev = next = nullptr;
}

void PTimeline::LinkBefore(PTimeline *node) {
  prev = node->prev;
  next = node;
  if (prev) prev->next = this;
  node->prev = this;
}

void PTimeline::LinkAfter(PTimeline *node) {
  next = node->next;
  prev = node;
  if (next) next->prev = this;
  node->next = this;
}

void PTimeline::Absorb(const PTimeline &other) {
  if (other.begTime < begTime) {
    begTime = other.begTime;
    snprintf(begDate, sizeof begDate, "%s", other.begDate);
  }
  if (other.endTime > endTime) {
    endTime = other.endTime;
    snprintf(endDate, sizeof endDate, "%s", other.endDate);
  }
  npics += other.npics;
}

void PTimeline::Reorder() {
  while (prev && prev->begTime > begTime) {
    PTimeline *p = prev;
    Unlink();
    LinkBefore(p);
  }
}

// Takes a node out of its list for good: allocated nodes are deleted, a root
// (owned by someone else) is only emptied.
static void Discard(PTimeline *n, bool allocated) {
  if (allocated)
    delete n;
  else
    n->KillTime();
}

PTimeline *PTimeline::InsertEvent(const char *subj, const char *date) {
  if (!subj || !date) return nullptr;
  PTimeline *first = Head();
  if (first->Empty()) return first->Set(subj, date) ? first : nullptr;
  uint32_t t = static_cast<uint32_t>(PsecsFromDate(date));
  if (!t) return nullptr;

  // Every event of the subject within reach of t joins the picture, and
  // through it they join one another.
  PTimeline *keep = nullptr;
  for (PTimeline *n = first; n;) {
    PTimeline *nx = n->next;
    if (!istrcmp(n->subject, subj) && n->InRange(t)) {
      if (!keep) {
        keep = n;
      } else {
        // The root survives a merge, so a caller's object is never deleted.
        PTimeline *gone = n;
        if (keep->allocated && !n->allocated) std::swap(keep, gone);
        keep->Absorb(*gone);
        bool alloc = gone->allocated;
        gone->Unlink();
        Discard(gone, alloc);
      }
    }
    n = nx;
  }

  if (keep) {
    if (t < keep->begTime) {
      keep->begTime = t;
      snprintf(keep->begDate, sizeof keep->begDate, "%.19s", date);
    }
    if (t > keep->endTime) {
      keep->endTime = t;
      snprintf(keep->endDate, sizeof keep->endDate, "%.19s", date);
    }
    keep->npics++;
    keep->Reorder();
    return keep;
  }

  // A new event goes before the first event beginning at or after t.
  PTimeline *at = first;
  while (at->begTime < t && at->next) at = at->next;
  PTimeline *n = NewNode(*at);
  n->Clear();
  n->Set(subj, date);
  if (at->begTime < t)
    n->LinkAfter(at);
  else
    n->LinkBefore(at);
  return n;
}

PTimeline *PTimeline::MergeNext() {
  PTimeline *nr = next;
  if (!nr) return nullptr;
  DASSERT(begTime != 0);
  DASSERT(nr->begTime != 0);
  if (!begTime || !nr->begTime) return nullptr;
  if (istrcmp(subject, nr->subject) || uint64_t{nr->begTime} > uint64_t{endTime} + slopTime)
    return nullptr;
  // The two are neighbours, so either node may hold the merged event
  // without breaking the order; the root is the one kept when there is one.
  PTimeline *keep = this, *gone = nr;
  if (allocated && !nr->allocated) std::swap(keep, gone);
  keep->Absorb(*gone);
  bool alloc = gone->allocated;
  gone->Unlink();
  Discard(gone, alloc);
  return keep;
}

void PTimeline::KillTime() {
  if (allocated) {
    // Dismantling from an allocated node: let the root do it, if there is
    // one, since the root owns the list (this node goes with it).
    PTimeline *root = nullptr;
    for (PTimeline *n = Head(); n && !root; n = n->next)
      if (!n->allocated) root = n;
    if (root) {
      root->KillTime();
      return;
    }
  }
  for (PTimeline *n = next; n;) {
    PTimeline *nx = n->next;
    n->prev = n->next = nullptr;
    Discard(n, n->allocated);
    n = nx;
  }
  for (PTimeline *n = prev; n;) {
    PTimeline *pv = n->prev;
    n->prev = n->next = nullptr;
    Discard(n, n->allocated);
    n = pv;
  }
  next = prev = nullptr;
  Clear();
}
