// PTimeline: the events of a catalog. An event is a subject with the span of
// capture dates of its pictures taken close together: two pictures of the
// same subject belong to one event exactly when a chain of that subject's
// pictures links them with gaps of at most slopTime (two days). The events
// form a doubly linked list in ascending order of beginning; any node gives
// access to the whole list.
//
// The object a caller creates (on the stack or as a member) is the list's
// root: it is never deleted by list operations, which only delete nodes they
// allocated themselves. A fresh timeline is one empty root node.
//
// Invariants of a non-empty timeline:
//   - every node has a subject, begTime > 0 and begTime <= endTime;
//   - begTime never decreases along next;
//   - no two events of the same subject lie within slopTime of each other
//     (one's beginning at most slopTime after the other's end);
//   - npics counts the pictures added to the event.
#ifndef OSTRAVUE_PTIMELINE_H
#define OSTRAVUE_PTIMELINE_H

#include <cstdint>

class PTimeline {
 public:
  static constexpr uint32_t kDefaultSlop = 172800;  // two days in seconds

  PTimeline() = default;
  // A node for one picture; stays empty when either argument is unusable.
  PTimeline(const char *subject, const char *date) { Set(subject, date); }
  // Copies the whole list; the copy is the root of its own list.
  PTimeline(const PTimeline &other) { *this = other; }
  PTimeline &operator=(const PTimeline &other);
  ~PTimeline() { KillTime(); }

  // Makes this node an event of one picture. False (node unchanged) when
  // subject or date is missing or the date is not a valid capture date.
  bool Set(const char *subject, const char *date);

  // begTime - slopTime <= t <= endTime + slopTime, computed without wrapping.
  bool InRange(uint32_t t) const;

  // Adds one picture and returns the event that now holds it; null without
  // subject or date or for an invalid date. Events of the subject that the
  // picture joins are merged into one, and the list stays ordered.
  PTimeline *InsertEvent(const char *subject, const char *date);

  // First event of the list, or null when the timeline is empty.
  PTimeline *FirstEvent();
  const PTimeline *FirstEvent() const;
  PTimeline *NextEvent() { return next; }
  const PTimeline *NextEvent() const { return next; }

  const char *GetSubject() const { return subject; }
  // Date texts, null for an empty node.
  const char *GetBeginDate() const { return begTime ? begDate : nullptr; }
  const char *GetEndDate() const { return begTime ? endDate : nullptr; }
  uint32_t GetBeginTime() const { return begTime; }
  uint32_t GetEndTime() const { return endTime; }
  int GetCount() const { return npics; }

  // Merges the next event into this one when it has the same subject and
  // begins no later than this one's end plus the slop. Returns the node that
  // holds the merged event (this one, unless this one is an allocated node
  // and the next is the root), or null when nothing was merged; the other
  // node is unlinked and deleted.
  PTimeline *MergeNext();
  // MergeNext called on the previous event; this node may be the one deleted.
  PTimeline *MergePrevious() { return prev ? prev->MergeNext() : nullptr; }

  // Deletes all other events of the list and empties this node; the slop
  // stays. Another root found in the list is unlinked and emptied instead.
  void KillTime();

 private:
  PTimeline *Head();
  const PTimeline *Head() const;
  bool Empty() const { return !subject; }
  void Clear();
  void CopyEvent(const PTimeline &src);
  void Unlink();
  void LinkBefore(PTimeline *node);
  void LinkAfter(PTimeline *node);
  // Folds other's span and count into this event.
  void Absorb(const PTimeline &other);
  // Moves this node towards the head while its predecessor begins later.
  void Reorder();
  static PTimeline *NewNode(const PTimeline &like);

  PTimeline *next = nullptr;
  PTimeline *prev = nullptr;
  const char *subject = nullptr;  // shared string, one reference held
  char begDate[20] = "";
  char endDate[20] = "";
  uint32_t begTime = 0;
  uint32_t endTime = 0;
  uint32_t slopTime = kDefaultSlop;
  int npics = 0;
  bool allocated = false;  // made by the list itself, so the list may delete it
};

#endif
