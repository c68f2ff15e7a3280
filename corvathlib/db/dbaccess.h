// DBAccess: an open database file, as a chain of block objects.
//
// File layout:
//
//   offset                    size     content
//   0                         hdrsiz   the text header, padded with newlines
//   hdrsiz + 65548 * k        65548    record block k (see dbblock.h)
//
// A file always has whole blocks; a partial block at its end is treated as
// absent and is overwritten when that block is written.
//
// Each DBAccess stands for one block; the first of the chain stands for the
// whole database and owns the rest (next). A block object is virgin (not on
// disk yet, known to be empty: nrused 0), unread (on disk, counts unknown:
// nrused -1) or known. Its image is a cache object (cache.h): it is loaded on
// demand, held for exactly the span of an operation, and may be written and
// dropped by the memory budget whenever it is not held; counts, state and
// hash set stay with the block object.
//
// Every block keeps a hash set of the index hashes of its records, so that
// searches by index skip blocks without loading them, and the hashes
// themselves, so that inside a block only records of the right hash are
// compared. Records are seen through read-only views onto the loaded block
// (DBRecord::Pseudo), made for the span of one use: reading a block
// allocates no per-field memory, and a block in memory costs its image only.
//
// Failure: a block that cannot be read, converted or verified, or that could
// not be written, enters the error state and stays there until the database
// is reopened: it is never written, its records are not visible, OK() is false
// and TotalRecords() -1. The other blocks stay usable.
//
// Single-threaded.
#ifndef OSTRAVUE_DBACCESS_H
#define OSTRAVUE_DBACCESS_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "base/bitmap.h"
#include "cache/cache.h"
#include "db/dbblock.h"
#include "db/dbheader.h"
#include "db/dbreclist.h"
#include "db/dbrecord.h"

// The first entry >= n of the largest primes below 2^5 ... 2^23, or n itself
// when n is larger than all of them.
constexpr int primeAbove(int n) {
  constexpr int primes[] = {31,     61,      127,     251,     509,    1021,   2039,
                            4093,   8191,    16381,   32749,   65521,  131071, 262139,
                            524287, 1048573, 2097143, 4194301, 8388593};
  for (int p : primes)
    if (p >= n) return p;
  return n;
}

// Bits of the hash sets of index hashes that queries of several selectors
// build.
inline constexpr int DB_HASHSETLEN = primeAbove(32000);
// Bits of each block's own hash set. A block holds a few hundred records at
// most, so a small set rejects nearly every other hash, and a database of a
// million records keeps a few MiB of them rather than tens.
inline constexpr int DB_BLOCKHASHBITS = 4096;

// What a search looks for, as the block layer sees it: a predicate over
// records, plus what lets whole blocks be skipped unread. A filter with a
// hash set of DB_HASHSETLEN bits skips known blocks none of whose records'
// hashes is in it; otherwise one with an index hash >= 0 skips blocks that
// reject that hash (or, once every block is known, goes to the one block
// that can hold it).
// Both promise that a record whose index hash is defined and outside the set
// (or different from the index hash) is never accepted, so such records are
// passed over without calling Accept.
class DBRecordFilter {
 public:
  virtual ~DBRecordFilter() = default;
  virtual bool Accept(const DBRecord &rec) const = 0;
  const ABitMap *hashSet = nullptr;
  long indexHash = -1;
};

// Finds records by identity: the index fields equal those of key.
class DBIndexFilter : public DBRecordFilter {
 public:
  // REQUIRES: key outlives the filter.
  explicit DBIndexFilter(const DBRecord &key) : key_(key) { indexHash = key.HashIndex(); }
  bool Accept(const DBRecord &rec) const override { return rec.MatchIndex(key_); }

 private:
  const DBRecord &key_;
};

class DBQuery;
class DBAccess;

// Which block of a chain holds each index hash, so that a lookup by one
// index hash goes straight to the one block that can hold it instead of
// passing every block's hash set. Made from the blocks' hashes at the first
// lookup that finds every block known (a bulk load pays nothing for it);
// from then on the blocks note their records' hashes as they learn them
// (reading a block the first time, adding a record). An
// entry may be stale (its record deleted since) but is never missing for a
// record of a known block: a hash noted for one block is held by no other;
// one noted for two blocks is marked several, and a lookup of it walks the
// chain. A record without an index hash matches every lookup, so one such
// record turns the hints off for the chain.
//
// Costs 8 bytes per slot, a slot per distinct hash at a load of at most 3/4.
class DBHashHints {
 public:
  DBHashHints() = default;
  ~DBHashHints() { CacheObject::tab.Charge(-static_cast<int64_t>(charged_)); }
  DBHashHints(const DBHashHints &) = delete;
  DBHashHints &operator=(const DBHashHints &) = delete;
  // Charges the table and the chain's lists to the memory budget as they
  // are now.
  void Recharge();
  static constexpr uint32_t kNone = 0xffffffffu, kSeveral = 0xfffffffeu;
  void Note(long h, uint32_t block);
  // Sizes an empty table for n hashes, so that making it does not grow it
  // step by step.
  void Reserve(size_t n);
  // The block noted for h, kSeveral, or kNone.
  uint32_t Find(long h) const;
  size_t TableBytes() const { return slots_.capacity() * sizeof(uint64_t); }

  std::vector<DBAccess *> blocks;  // the chain, in order
  bool off = false;                // a record without an index hash was seen
  bool made = false;               // the table is kept
  // Chain positions of the blocks' first records, counted as a walk of the
  // chain counts them, while every block's count is known; remade after any
  // count changes.
  bool baseValid = false;
  bool allKnown = false;
  std::vector<int64_t> base;
  // Blocks of the chain whose images are in memory.
  long resident = 0;
  // Blocks an operation could not load for want of memory (reported).
  long memoryFailures = 0;
  // Every block before this one was full when an addition last passed it,
  // and none has changed since: additions start here rather than walk the
  // chain from its first block.
  uint32_t firstRoom = 0;
  // The one block of the chain that holds a string lookup (DBHeapIndex,
  // some 115 KiB), or null: a block taking additions drops the previous
  // holder's, so that a chain whose additions land in many blocks keeps one
  // lookup rather than one per block, each charged to the budget.
  DBAccess *lookup = nullptr;

 private:
  void Grow();
  std::vector<uint64_t> slots_;  // (hash + 1) << 32 | block; 0 is empty
  size_t used_ = 0;
  size_t charged_ = 0;
};

enum DBPageState {
  DBPSclean = 0,    // as on disk
  DBPSsync = 1,     // changed, must be written
  DBPScompact = 2,  // changed with unreferenced heap bytes: compact, then write
  DBPSerror = 3     // reading or writing failed; the block is unusable
};

class DBAccess : public CacheObject {
 public:
  DBAccess();
  // Opens the database on strm; see Init. OK() tells whether it worked.
  DBAccess(DBHeader *header, std::iostream *strm, bool readonly);
  // Releases this block (writing it if changed) and destroys the rest of the
  // chain, without syncing the header.
  ~DBAccess() override;

  const char *ClassName() const override { return "DBAccess"; }

  // Opens a database: closes any previous one, attaches the header to strm
  // (or, without strm, uses the header's own stream and size) and builds the
  // chain of blocks from the file's length. False when the header cannot be
  // attached (not a database, or an empty file opened read-only).
  // REQUIRES: strm is opened for reading and writing (or reading, with
  // readonly) in binary mode and outlives the database.
  // REQUIRES: the header outlives the database (the destructor may still
  // write a changed block, which needs the header's byte order and schema).
  bool Init(DBHeader *header, std::iostream *strm, bool readonly);
  bool IsOpen() const { return header != nullptr; }

  // Writes every changed block, then the header. True only when everything
  // was written.
  virtual bool Sync();
  // Gives back remaining uses of the blocks, writes and releases them, syncs
  // the header and closes. True only when nothing was in use, nothing was
  // left unwritten and the header was written.
  virtual bool Close();
  // False when any block of the chain is in the error state.
  bool OK() const;
  bool ReadOnly() const { return !header || header->ReadOnly(); }
  DBHeader *GetHeader() const { return header; }

  // Records of the whole chain; -1 when a block's count cannot be known.
  virtual long TotalRecords();
  // Copies n records from chain position start into out (each keeps its
  // tracker); returns the number copied.
  virtual int GetRecords(DBRecord *out, int n, int start);
  // Copies at most max records matching query into out, examining the
  // chain from the cursor *pos (0 when pos is null; a negative cursor counts
  // as 0) and leaving in *pos the chain position at which a further call
  // resumes. Blocks whose hash sets exclude the query are not loaded. When
  // loading a block would push another block of the database out of memory
  // and only a few of its records can match (known index hashes), just those
  // records are read from the file and the block stays out of memory.
  virtual int FindRecords(const DBRecordFilter &filter, DBRecord *out, int max, int *pos = nullptr);
  // The same for a chain of selectors: a query with a hash set of
  // DB_HASHSETLEN bits skips blocks by that set, a single selector by its
  // index hash.
  virtual int FindRecords(const DBQuery *query, DBRecord *out, int max, int *pos = nullptr);
  // Adds records into the first blocks with room, appending blocks as
  // needed; sets each stored input record's tracker. Stops at a record that
  // can never fit a block ("Record bigger than database block"). Returns the
  // number added.
  virtual int AddRecords(const DBRecord *recs, int n);
  virtual int AddRecords(const DBRecordList &list);
  bool AddRecord(const DBRecord &rec) { return AddRecords(&rec, 1) == 1; }
  // Deletes, for each input record, one stored record equal to it; returns
  // the number deleted over the chain.
  virtual int DeleteRecords(const DBRecord *recs, int n);
  virtual int DeleteRecords(const DBRecordList &list);
  bool DeleteRecord(const DBRecord &rec) { return DeleteRecords(&rec, 1) == 1; }

  // Text dump: the name line, then every record, last block first and, in a
  // block, last record first. False when the stream failed.
  virtual bool Write(std::ostream *os, char tabch = '\t');
  // Bulk load of a dump; the number of records loaded, -1 when one could not
  // be added.
  virtual int Read(std::istream *ins, char *tabcp = nullptr, DBFieldInfo *fi = nullptr);
  // Statistics report over the whole chain.
  void PrintStats(std::ostream *os);

  // True when no record of this block can have index hash h.
  bool HashReject(long h) const {
    return h >= 0 && !bihset.Check(static_cast<unsigned long>(h) % DB_BLOCKHASHBITS);
  }
  // True when some block of the chain holds a record. Blocks are learned in
  // chain order only until one with records is found, without keeping them
  // in memory.
  bool HasRecords();
  // This block's counts; an unknown count loads the block once to learn it
  // (-1 when that fails).
  int NRecords();
  int NRecordsAvail();
  int RecordWidth();

  // Bytes of the chain's lookup table of index hashes (0 until a lookup
  // made it); they are charged to the memory budget with the rest.
  size_t HintTableBytes() const { return hints ? hints->TableBytes() : 0; }

  // How many blocks reads, searches, deletions and additions of the chain
  // could not load for want of memory (each reported) since the last call:
  // such an operation did only a part of its work (a search that found
  // nothing may have missed a record), and its caller tells or takes back.
  long TakeMemoryFailures();

  DBPageState State() const { return state; }
  DBAccess *Next() const { return next; }
  int64_t Position() const { return strpos; }

 protected:
  bool RestoreMemory() override;
  void FreeMemory() override;

 private:
  // A block of the chain behind prev, at file offset pos.
  DBAccess(DBAccess *prev, int64_t pos, bool onDisk);

  void Reset();
  // Charges what this block object holds besides its image (itself, its
  // hash set and hashes, its string lookup, the scratch image) to the memory
  // budget as it is now; the image is a cache object of its own.
  void Recharge();
  size_t charged_ = 0;
  void MakeVirgin();
  void MakeUnread();
  // Pins and returns the block image; null when it cannot be loaded or the
  // block is in the error state. Release with Unload.
  DBRecordBlock *Load();
  void Unload(DBRecordBlock *rb);
  // Makes view a read-only view of record r of the loaded block rb, with its
  // tracker set to this block. False (a broken invariant) when r is not a
  // record of the block.
  bool View(DBRecordBlock *rb, int r, DBRecord *view, const char *where);
  void IndexRecords(DBRecordBlock *rb);
  void SetHashBit(long h);
  bool SyncPage(bool freeing);
  bool FlushStream();
  void Fail();
  // Reads the block's image from the file into rb and puts its bytes in this
  // machine's order; false (reported) on a failed read or swap. Its counts
  // and records are not checked here.
  bool ReadImage(DBRecordBlock *rb);
  bool Learn();
  // Learns an unread block's counts and index hashes from its image read
  // into scratch, checked whole as a first load checks it, without making
  // it the block's memory: a search by index hashes, which needs only the
  // hashes of most blocks, passes a large database once without growing the
  // heap or pushing other blocks out. Nothing happens to a block already
  // known, resident or in the error state. False when reading or checking
  // failed (the block is then in the error state, reported as by loading).
  bool LearnInto(DBRecordBlock *scratch);
  // A count of this block changed: the hints' chain positions are remade.
  void Touch() {
    if (hints) hints->baseValid = false;
    NoteRoom();
  }
  // This block's room may have grown: additions pass it again.
  void NoteRoom() {
    if (hints && blockNo < hints->firstRoom) hints->firstRoom = blockNo;
  }
  // A block could not be loaded for want of memory (not a damaged one).
  void NoteMemoryFailure() {
    if (hints && state != DBPSerror) hints->memoryFailures++;
  }
  void NoteHash(long h) {
    if (hints) hints->Note(h, blockNo);
  }
  // True when the hints can answer a lookup: on for the chain, and every
  // block's count and hashes known.
  bool HintsReady();

  // kFailed: the block could not be loaded for want of memory (reported).
  enum PutResult { kStored, kNoRoom, kNeverFits, kFailed };
  PutResult PutRecord(const DBRecord &rec);
  // Adds from *cursor on, appending blocks; *cursor ends at the block that
  // took the last record.
  int AddFrom(DBAccess **cursor, const DBRecord *recs, int n);
  // Deletes, for the records recs[which[k]] (index hashes hashes[k]) not
  // done yet, one stored record of this block equal to each.
  int DeleteHere(const DBRecord *recs, const std::vector<int> &which,
                 const std::vector<long> &hashes, bool *done);

  std::iostream *strm = nullptr;
  std::shared_ptr<DBHashHints> hints;  // shared by the chain's blocks
  uint32_t blockNo = 0;                // place in the chain
  int64_t strpos = 0;
  int32_t rwidth = -1;
  int32_t nrused = -1;
  int32_t nravail = -1;
  DBAccess *next = nullptr;
  ABitMap bihset;
  DBPageState state = DBPSclean;
  // Parts of the loaded image changed since it was read or written, one bit
  // per 4096 bytes from the block's start (kAllDirty: the whole image), so
  // that a small change writes a few pages rather than the block; the
  // journal below compares and saves page by page as well.
  static constexpr int kDirtyChunk = 4096;
  static constexpr uint32_t kAllDirty = 0xffffffffu;
  uint32_t dirty = 0;
  void MarkDirty(int64_t from, int64_t to);
  void MarkSlotsDirty(const DBRecordBlock *rb, int firstRecord, int endRecord);
  // Heap bytes of the block that no record references any more, as
  // estimated from the records deleted (-1: not measured since the block
  // was first read). Deleting leaves them in place; the block is compacted
  // when it is written with more than kCompactAt of them, not on every
  // change.
  static constexpr int kCompactAt = DB_BLOCKDATA / 8;
  int32_t garbage = -1;
  bool CompactDue(const DBRecordBlock *rb);
  // Remakes the hash set from the kept hashes after deletions (records
  // keep their order and hashes through a compaction).
  void RehashFromKept(DBRecordBlock *rb);
  // Index hash of each record of the block, in block order, kept while the
  // block is known (also when its image is dropped), so that lookups and
  // deletions compare whole records only where the hashes agree.
  std::vector<int32_t> rhash;
  DBHeader *header = nullptr;
  bool appended = false;  // made by an addition, not found in the file
  // String lookup of the block while records are being added to it; at
  // most one block of a chain holds one (DBHashHints::lookup).
  std::unique_ptr<DBHeapIndex> hindex;
  void TakeLookup();
  void DropLookup();
  // Checking of the loaded image. A block is checked whole when it is first
  // read and before it is written; an image read again later, once its
  // header members agree with the known counts, has each record checked the
  // first time it is used (recChecked, against vschema) and is checked whole
  // before it is changed. Corruption found either way puts the block into
  // the error state, with the same message.
  bool checked = true;
  // Records of the loaded image before this one were checked whole (on
  // reading, or before the last write) and have not changed since: a write
  // checks the header members and the records from here on.
  int checkFrom = 0;
  std::vector<bool> recChecked;
  std::unique_ptr<DBBlockSchema> vschema;
  bool CheckRecord(DBRecordBlock *rb, int r);
  bool CheckAll(DBRecordBlock *rb);
  // Reading one record of a block that is not in memory, for a search that
  // needs only a few of its records: img receives the block's header
  // members, record r's slots and the heap from the record's lowest data
  // position to the end of the block, each at its place in the image, and
  // the record is checked as a loaded image's record is. kPartUnavailable
  // when the block must be loaded whole instead (not in the file's native
  // order, header members not as known, a short read); kPartBad when the
  // record is corrupt (the block is then in the error state).
  enum PartResult { kPartRead, kPartUnavailable, kPartBad };
  PartResult ReadRecordPart(int r, DBRecordBlock *img);
  // The chain head's image for ReadRecordPart and LearnInto, made on first
  // use.
  DBRecordBlock *Scratch();
  std::unique_ptr<DBRecordBlock> partImage;
};

#endif
