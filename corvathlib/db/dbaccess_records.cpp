// Adding, reading, finding and deleting records of a database file.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/dmessage.h"
#include "cache/cachealloc.h"
#include "db/dbaccess.h"

namespace {

// Candidate records of a block not in memory up to which a search reads
// them one by one instead of loading the block.
constexpr int kFewRecords = 4;

// Whether a query's hash set of DB_HASHSETLEN bits can accept a record of a
// block with these index hashes; a hash not known (-1) accepts anything.
bool AnyInSet(const ABitMap &set, const std::vector<int32_t> &hashes) {
  for (int32_t h : hashes)
    if (h < 0 || set.Check(static_cast<unsigned long>(h) % DB_HASHSETLEN)) return true;
  return false;
}

}  // namespace

long DBAccess::TotalRecords() {
  long total = 0;
  for (DBAccess *b = this; b; b = b->next) {
    int n = b->NRecords();
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

int DBAccess::GetRecords(DBRecord *out, int n, int start) {
  if (!header || !out || n <= 0) return 0;
  // Chain position of the next record to copy, and of the block's first.
  long pos = start < 0 ? 0 : start;
  long base = 0;
  int copied = 0;
  for (DBAccess *b = this; b && copied < n; b = b->next) {
    int nr = b->NRecords();
    // Out of memory (reported) the copy ends here, short: the records of
    // the blocks after this one must not take the places of its own.
    if (nr < 0 && b->state != DBPSerror) {
      b->NoteMemoryFailure();
      break;
    }
    if (nr <= 0) continue;
    if (pos < base + nr) {
      DBRecordBlock *rb = b->Load();
      if (!rb && b->state != DBPSerror) {
        b->NoteMemoryFailure();
        break;
      }
      if (!rb) {
        // The block is in the error state now and none of its records are
        // visible: what followed it moves up.
        pos = base;
        continue;
      }
      DBRecord view;
      for (long r = pos - base; r < nr && copied < n; ++r) {
        if (b->View(rb, static_cast<int>(r), &view, "GetRecords")) out[copied++] = view;
        pos = base + r + 1;
      }
      b->Unload(rb);
    }
    base += nr;
  }
  return copied;
}

int DBAccess::FindRecords(const DBRecordFilter &filter, DBRecord *out, int max, int *pos) {
  if (!out || max <= 0 || !header) return 0;
  long cursor = pos && *pos > 0 ? *pos : 0;
  int found = 0;
  const bool bySet =
      filter.hashSet && filter.hashSet->Length() == static_cast<unsigned long>(DB_HASHSETLEN);
  // Whether loading one more block would push another of this database out
  // of memory; only then are a few records of a block read on their own
  // (see below), so that while there is room a block searched stays in
  // memory for what follows. Found out on first need.
  int tight = -1;
  auto memoryFull = [&] {
    if (tight < 0) {
      const uint64_t budget = CacheObject::tab.memoryBudget;
      uint64_t resident = 0;
      if (hints)
        resident = static_cast<uint64_t>(hints->resident) * DB_BLOCKSIZE;
      else
        for (DBAccess *b = this; b && budget; b = b->next)
          resident += b->IsResident() ? DB_BLOCKSIZE : 0;
      // What the budget charges besides block images counts as taken.
      tight =
          budget && resident > 0 && resident + CacheObject::tab.Charged() + DB_BLOCKSIZE > budget;
    }
    return tight > 0;
  };
  // The bit of a single index hash in the blocks' hash sets.
  const bool byBit = !bySet && filter.indexHash >= 0;
  const unsigned long bit =
      byBit ? static_cast<unsigned long>(filter.indexHash) % DB_BLOCKHASHBITS : 0;
  long base = 0;
  DBAccess *start = this;
  bool only = false;  // the hints name the one block to search
  if (byBit && HintsReady()) {
    const uint32_t k = hints->Find(filter.indexHash);
    if (k == DBHashHints::kNone || (k != DBHashHints::kSeveral && k >= hints->blocks.size())) {
      if (pos) *pos = static_cast<int>(cursor);
      return 0;
    }
    if (k != DBHashHints::kSeveral) {
      start = hints->blocks[k];
      base = hints->base[k];
      if (cursor < base) cursor = base;
      only = true;
    }
  }
  for (DBAccess *b = start; b && found < max; b = only ? nullptr : b->next) {
    // An unread block is learned from a scratch image first: only a block
    // that can hold a match is then loaded.
    if ((byBit || bySet) && b->nrused < 0 && !b->IsResident()) b->LearnInto(Scratch());
    // The usual case of a lookup, kept short: a known block whose hash set
    // rejects the hash is passed over.
    if (byBit && b->nrused > 0 && b->state != DBPSerror && !b->bihset.Check(bit)) {
      base += b->nrused;
      if (cursor < base) cursor = base;
      continue;
    }
    int nr = b->NRecords();
    if (nr < 0 && b->state != DBPSerror) {
      // Out of memory (reported): the search stops short at this block.
      b->NoteMemoryFailure();
      break;
    }
    if (nr <= 0) continue;
    if (cursor >= base + nr) {
      base += nr;
      continue;
    }
    // Records the filter can never accept, by their known index hashes.
    const bool hashed = static_cast<long>(b->rhash.size()) == nr;
    // A query's set is matched against the block's hashes themselves (the
    // block's own set is smaller); a block with a hash not known, or not
    // every hash known, cannot be skipped.
    bool skip =
        bySet ? hashed && !AnyInSet(*filter.hashSet, b->rhash) : b->HashReject(filter.indexHash);
    auto excluded = [&](long r) {
      long h = b->rhash[r];
      if (h < 0) return false;
      if (bySet) return !filter.hashSet->Check(static_cast<unsigned long>(h) % DB_HASHSETLEN);
      return filter.indexHash >= 0 && h != filter.indexHash;
    };
    if (!skip && hashed) {
      // A hash-set bit shared by chance: the hashes themselves tell, without
      // loading the block.
      skip = true;
      for (long r = cursor - base; r < nr && skip; ++r) skip = excluded(r);
    }
    // The first record still to examine.
    long first = cursor - base;
    if (!skip && hashed && !b->IsResident() && memoryFull()) {
      // A block not in memory with only a few candidates (a lookup by
      // identity) while memory is full: read just those records rather than
      // the whole image, which would only push another block out.
      int candidates = 0;
      for (long r = first; r < nr && candidates <= kFewRecords; ++r) candidates += !excluded(r);
      DBRecordBlock *img = candidates <= kFewRecords ? Scratch() : nullptr;
      if (img) {
        bool whole = false;
        long r = first;
        for (; r < nr && found < max; ++r) {
          if (excluded(r)) continue;
          const PartResult part = b->ReadRecordPart(static_cast<int>(r), img);
          if (part == kPartUnavailable) {
            whole = true;
            break;
          }
          if (part == kPartBad) {
            r = nr;
            break;
          }
          DBRecord view;
          if (!b->View(img, static_cast<int>(r), &view, "FindRecords")) continue;
          if (filter.Accept(view)) out[found++] = view;
        }
        if (!whole) {
          if (b->state == DBPSerror) {
            // The block failed and its records are no longer visible.
            cursor = base;
            continue;
          }
          cursor = base + r;
          if (found >= max) break;
          cursor = base + nr;
          base += nr;
          continue;
        }
        first = r;  // the rest from the whole image
      }
    }
    DBRecordBlock *rb = skip ? nullptr : b->Load();
    if (!skip && !rb && b->state != DBPSerror) {
      // Out of memory (reported): the search stops short at this block, so
      // that a further call examines it again rather than pass its records.
      b->NoteMemoryFailure();
      cursor = base + first;
      break;
    }
    if (rb) {
      DBRecord view;
      long r = first;
      for (; r < nr && found < max; ++r) {
        if (hashed && excluded(r)) continue;
        if (!b->View(rb, static_cast<int>(r), &view, "FindRecords")) continue;
        if (filter.Accept(view)) out[found++] = view;
      }
      b->Unload(rb);
      cursor = base + r;
      if (found >= max && b->state != DBPSerror) break;
    }
    if (b->state == DBPSerror) {
      // The block failed to load or a record of it proved corrupt: none of
      // its records are visible now (it counts -1 from here on), so the
      // cursor must not count them either or the next call would skip as
      // many records of the blocks that follow. What followed moves up.
      cursor = base;
      continue;
    }
    cursor = base + nr;
    base += nr;
  }
  if (pos) *pos = static_cast<int>(cursor);
  return found;
}

// ---------------------------------------------------------------------------
// Adding

DBAccess::PutResult DBAccess::PutRecord(const DBRecord &rec) {
  if (rec.GetNAssigned() == 0) {
    DMESSAGE(DMCwarning, "Pretending to add empty record to database");
    return kStored;
  }
  // A block that cannot be loaded for want of memory (not a damaged one,
  // which is passed over) ends the addition.
  if (!Learn()) {
    NoteMemoryFailure();
    return state == DBPSerror ? kNoRoom : kFailed;
  }
  if (nrused == 0 && state != DBPSerror) {
    // A virgin block takes the schema's current width.
    rwidth = header->GetNFields();
    nravail = rwidth > 0 ? DB_SLOTSPERBLOCK / rwidth : 0;
  }
  const int nf = rec.GetNFields();
  if (rwidth < nf || nravail <= 0) return kNoRoom;
  if (InUse()) DMESSAGE(DMCwarning, "Adding record to block in use");
  DBRecordBlock *rb = Load();
  if (!rb) {
    NoteMemoryFailure();
    return state == DBPSerror ? kNoRoom : kFailed;
  }
  if (!CheckAll(rb)) {
    Unload(rb);
    return kNoRoom;
  }
  if (rb->nfields == 0) {
    rb->nfields = static_cast<int16_t>(header->GetNFields());
    rwidth = rb->nfields;
  }
  if (rwidth < nf) {
    Unload(rb);
    return kNoRoom;
  }
  // Map the record's fields onto the database's schema by name.
  const DBFieldInfo *fi = rec.GetFieldInfo();
  int ids[DB_MAXFIELDS];
  for (int i = 0; i < nf; ++i) {
    ids[i] = -1;
    if (!rec.GetField(i)) continue;
    ids[i] = fi == header ? i : header->GetID(rec.GetFieldName(i));
    if (ids[i] >= rwidth) {
      // A field this (older, narrower) block has no slot for.
      Unload(rb);
      return kNoRoom;
    }
  }
  const int savedHeap = rb->nrawbytes;
  DBBlockField *slots = rb->NewRecordB();
  if (!slots) {
    nravail = 0;
    DropLookup();
    Unload(rb);
    return kNoRoom;
  }
  // Without the lookup (out of memory, reported) strings are found by a
  // scan of the heap, with the same result.
  TakeLookup();
  bool fits = true;
  for (int i = 0; i < nf && fits; ++i) {
    const DBField *f = rec.GetField(i);
    if (!f) continue;
    const DBFDetails *det = header->GetDetails(ids[i]);
    const int nv = f->GetNV();
    if (!det || (det->dtype != DBDTunknown && det->dtype != f->GetDT()) ||
        (nv > 1 && !(det->flags & DBFDmulti))) {
      DMESSAGEF(DMCdata, "Cannot assign field %s in PutRecord", rec.GetFieldName(i));
      continue;
    }
    DBBlockField *s = &slots[ids[i]];
    auto *slot = reinterpret_cast<DBField *>(s);
    switch (f->GetDT()) {
      case DBDTstring: {
        int n = nv;
        if (n > DB_MAXSTRINGS) {
          DMESSAGEF(DMCparameter, "Too many strings in field %s in PutRecord", rec.GetFieldName(i));
          n = DB_MAXSTRINGS;
        }
        const char *strs[DB_MAXSTRINGS];
        n = f->Get(strs, n);
        char *data = rb->MergeStrings(strs, n, hindex.get());
        if (!data)
          fits = false;
        else
          slot->SetOffsetArray(DBDTstring, n, data);
        break;
      }
      case DBDTint:
      case DBDTfloat:
        if (nv == 1) {
          s->dt = static_cast<uint8_t>(f->GetDT());
          s->fl = 0;
          s->nv = 1;
          s->v.bits = f->v.ptr;
        } else {
          char *data = rb->Balloc(4 * nv);
          if (!data) {
            fits = false;
          } else {
            memcpy(data, f->GetPointer(), 4 * static_cast<size_t>(nv));
            slot->SetOffsetArray(f->GetDT(), nv, data);
          }
        }
        break;
      default:
        DMESSAGE(DMCparameter, "Missing type in PutRecord");
        break;
    }
  }
  // What changed: the header members, the new record's slots and the heap
  // it took (also when it is taken back below: the bytes are the same again,
  // and unchanged pages cost nothing to compare).
  MarkSlotsDirty(rb, rb->nrecords - 1, rb->nrecords);
  checkFrom = std::min(checkFrom, rb->nrecords - 1);
  MarkDirty(rb->HeapStart(), DB_BLOCKSIZE - savedHeap);
  if (!fits) {
    // Take the record back; the bytes it used are zero again.
    const int start = rb->HeapStart();
    memset(rb->Base() + start, 0, rb->nrawbytes - savedHeap);
    rb->nrawbytes = savedHeap;
    rb->DeleteRecordB(rb->nrecords - 1);
    DropLookup();
    PutResult result;
    if (rb->nrecords == 0) {
      // Not even an empty block holds it; this block stays usable.
      rb->nfields = 0;
      MakeVirgin();
      result = kNeverFits;
    } else {
      nravail = 0;
      result = kNoRoom;
    }
    Unload(rb);
    return result;
  }
  ++nrused;
  DBRecord view;
  long h = View(rb, rb->nrecords - 1, &view, "PutRecord") ? view.HashIndex() : -1;
  if (static_cast<int>(rhash.size()) == nrused - 1) rhash.push_back(static_cast<int32_t>(h));
  SetHashBit(h);
  NoteHash(h);
  Touch();
  nravail = rb->NRecordsFree();
  if (state == DBPSclean) state = DBPSsync;
  Unload(rb);
  return kStored;
}

int DBAccess::AddFrom(DBAccess **cursor, const DBRecord *recs, int n) {
  if (ReadOnly()) {
    DMESSAGE(DMCdata, "AddRecords called on read-only DB");
    return 0;
  }
  if (!recs || n <= 0) return 0;
  DBAccess *b = *cursor, *prev = nullptr;
  int added = 0;
  for (int i = 0; i < n;) {
    PutResult r = recs[i].GetNFields() > header->GetNFields() ? kNeverFits : b->PutRecord(recs[i]);
    if (r == kStored) {
      if (recs[i].GetNAssigned() > 0) const_cast<DBRecord &>(recs[i]).SetTracker(b);
      ++added;
      ++i;
      continue;
    }
    if (r == kNeverFits || r == kFailed) {
      if (r == kNeverFits) DMESSAGE(DMCinput, "Record bigger than database block");
      if (prev && prev->next == b && b->nrused == 0 && !b->next && b->appended) {
        // Drop the block appended only to try this record.
        prev->next = nullptr;
        delete b;
        b = prev;
      }
      break;
    }
    // A block known to be full moves the chain's start of additions past it.
    if (hints && b->blockNo == hints->firstRoom && b->nravail == 0 && b->nrused >= 0)
      hints->firstRoom = b->blockNo + 1;
    if (!b->next) {
      b->next = new DBAccess(b, b->strpos + DB_BLOCKSIZE, false);
      b->next->appended = true;
    }
    b->DropLookup();  // only the block being filled keeps one
    prev = b;
    b = b->next;
  }
  *cursor = b;
  return added;
}

int DBAccess::AddRecords(const DBRecord *recs, int n) {
  if (!header) return 0;
  DBAccess *cursor = this;
  // The full blocks at the front of the chain are passed over at once.
  if (hints && blockNo == 0 && hints->firstRoom < hints->blocks.size() &&
      hints->blocks[hints->firstRoom])
    cursor = hints->blocks[hints->firstRoom];
  return AddFrom(&cursor, recs, n);
}

int DBAccess::AddRecords(const DBRecordList &list) {
  return AddRecords(list.GetArray(), list.GetSize());
}

// ---------------------------------------------------------------------------
// Deleting

int DBAccess::DeleteHere(const DBRecord *recs, const std::vector<int> &which,
                         const std::vector<long> &hashes, bool *done) {
  std::vector<int> cand;
  std::vector<long> candHash;
  for (size_t k = 0; k < which.size(); ++k) {
    const int i = which[k];
    if (done[i]) continue;
    void *t = recs[i].Tracker();
    if (t && t != this) continue;
    if (HashReject(hashes[k])) continue;
    cand.push_back(i);
    candHash.push_back(hashes[k]);
  }
  if (cand.empty()) return 0;
  if (NRecords() <= 0) {
    if (nrused < 0) NoteMemoryFailure();
    return 0;
  }
  if (InUse()) DMESSAGE(DMCwarning, "Deleting records from block in use");
  DBRecordBlock *rb = Load();
  if (!rb) {
    NoteMemoryFailure();
    return 0;
  }
  if (!CheckAll(rb)) {
    Unload(rb);
    return 0;
  }
  const bool hashed = static_cast<int>(rhash.size()) == nrused;
  int deleted = 0;
  DBRecord view;
  for (int r = nrused - 1; r >= 0 && !cand.empty(); --r) {
    bool viewed = false;
    for (size_t c = 0; c < cand.size(); ++c) {
      // Equal records have equal index hashes.
      if (hashed && rhash[r] != candHash[c]) continue;
      if (!viewed && !(viewed = View(rb, r, &view, "DeleteRecords"))) break;
      const DBRecord &in = recs[cand[c]];
      if (!(view == in)) continue;
      view.Init();  // the slots are about to move
      // The record's heap data stays where it is, unreferenced, until the
      // block is compacted; the slots from r on move forward.
      if (garbage >= 0) garbage += rb->HeapBytesOf(r);
      MarkSlotsDirty(rb, r, rb->nrecords);
      checkFrom = std::min(checkFrom, r);
      if (rb->nrecords == 1) dirty = kAllDirty;  // the image is made fresh
      rb->DeleteRecordB(r);
      if (hashed) rhash.erase(rhash.begin() + r);
      if (state < DBPScompact) state = DBPScompact;
      const_cast<DBRecord &>(in).SetTracker(this);
      done[cand[c]] = true;
      cand.erase(cand.begin() + c);
      candHash.erase(candHash.begin() + c);
      ++deleted;
      break;
    }
  }
  if (deleted) {
    // The heap is as it was (deleted records leave their data behind), so
    // the string lookup stays valid unless the block was made fresh.
    if (rb->nrecords == 0) {
      DropLookup();
      // Keep the hash bits until the block is written; it is empty now.
      ABitMap keep = bihset;
      MakeVirgin();
      bihset = keep;
    } else {
      rwidth = rb->nfields;
      nrused = rb->nrecords;
      // The deleted records' heap bytes are not room until the block is
      // compacted: the freed slots alone rarely take a record, so the
      // estimate is kept one short rather than have adds load the block in
      // vain.
      nravail = std::max(0, rb->NRecordsFree() - 1);
      Touch();
    }
  }
  Unload(rb);
  return deleted;
}

int DBAccess::DeleteRecords(const DBRecord *recs, int n) {
  if (ReadOnly()) {
    DMESSAGE(DMCdata, "DeleteRecords called on read-only DB");
    return 0;
  }
  if (!recs || n <= 0) return 0;
  std::unique_ptr<bool[]> done(new bool[n]());
  // Each record's index hash, computed once for the whole chain.
  std::vector<int> all;
  std::vector<long> allHash;
  for (int i = 0; i < n; ++i) {
    if (recs[i].GetNAssigned() == 0) continue;
    all.push_back(i);
    allHash.push_back(recs[i].HashIndex());
  }
  int total = 0;
  if (HintsReady()) {
    // Every record equal to one of the input is in the block the hints
    // name for its hash: only those blocks are visited. Hashes the hints
    // cannot place (noted for several blocks) take the walk below.
    std::vector<std::pair<uint32_t, size_t>> placed;
    std::vector<int> rest;
    std::vector<long> restHash;
    for (size_t k = 0; k < all.size(); ++k) {
      const uint32_t b = hints->Find(allHash[k]);
      if (b == DBHashHints::kNone) continue;  // no such record anywhere
      if (b == DBHashHints::kSeveral || b >= hints->blocks.size() || !hints->blocks[b]) {
        rest.push_back(all[k]);
        restHash.push_back(allHash[k]);
      } else {
        placed.emplace_back(b, k);
      }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<int> which;
    std::vector<long> whichHash;
    for (size_t p = 0; p < placed.size();) {
      const uint32_t b = placed[p].first;
      which.clear();
      whichHash.clear();
      for (; p < placed.size() && placed[p].first == b; ++p) {
        which.push_back(all[placed[p].second]);
        whichHash.push_back(allHash[placed[p].second]);
      }
      total += hints->blocks[b]->DeleteHere(recs, which, whichHash, done.get());
    }
    all.swap(rest);
    allHash.swap(restHash);
    if (all.empty()) return total;
  }
  std::vector<DBAccess *> chain;
  for (DBAccess *b = this; b; b = b->next) chain.push_back(b);
  for (size_t k = chain.size(); k-- > 0;)
    total += chain[k]->DeleteHere(recs, all, allHash, done.get());
  return total;
}

long DBAccess::TakeMemoryFailures() {
  if (!hints) return 0;
  const long n = hints->memoryFailures;
  hints->memoryFailures = 0;
  return n;
}

int DBAccess::DeleteRecords(const DBRecordList &list) {
  return DeleteRecords(list.GetArray(), list.GetSize());
}
