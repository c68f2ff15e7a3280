// Process-wide string helpers of the record database: the shared-string pool
// through which every owned field string is interned, the bit-exact hash used
// for index hashes, catalog digests and file hashes, and the comparison
// routines that define the database's string and float orderings.
//
// Single-threaded: the pool is a process-wide table with no lock.
#ifndef OSTRAVUE_DBSTRINGS_H
#define OSTRAVUE_DBSTRINGS_H

// The shared-string pool is an open-addressed table of its entries' hashes
// (its own fast hash, never stored), at most half full: it doubles as
// entries are made and halves again when they fall to an eighth of it.

// Returns the pool's copy of s: an equal entry (case-sensitive) gets one more
// reference, otherwise a new entry with one reference is made. Null gives
// null. When memory runs out, reports "Out of memory in strlink" and returns
// the constant "NoMemory", which strunlink ignores.
char *strlink(const char *s);

// Drops one reference of the pool entry whose text is exactly the pointer s
// (not merely an equal text) and frees the entry when none are left. Null and
// the "NoMemory" placeholder are ignored; any other pointer that is not a pool
// entry reports "Bogus call to strunlink()" as a warning.
void strunlink(const char *s);

// The same for a pointer known to be a pool entry's text (what strlink
// returned, still referenced): one more reference, or one less, taken
// without looking the text up. The placeholder "NoMemory" is ignored.
// REQUIRES: s is null, the placeholder, or a live entry's text.
char *strlink_entry(const char *s);
void strunlink_entry(const char *s);

// Releasing many strings at once (a record list destroying its records):
// while a StrPoolBatch lives, the entries whose last reference goes are
// collected (their count at 0, still found by strlink, which revives them)
// and taken out of the table when the outermost batch ends, their table
// slots fetched ahead of use. With a table far bigger than the processor's
// caches, each removal found on its own waits for memory; gathered, the
// waits overlap.
class StrPoolBatch {
 public:
  StrPoolBatch();
  ~StrPoolBatch();
  StrPoolBatch(const StrPoolBatch &) = delete;
  StrPoolBatch &operator=(const StrPoolBatch &) = delete;
};

// Number of live pool entries and the reference count of s's entry (0 when s
// is not an entry); for diagnostics and tests.
int strpool_entries();
int strpool_refcount(const char *s);

// The hash of len bytes at p, folded to nbits bits (nbits outside 1..32 means
// 32). Its values are stored in catalogs: it must never change.
unsigned long memhash(const void *p, int len, int nbits);

// Byte comparison with bytes taken as signed 8-bit values. Equal pointers are
// equal; a null string sorts before any non-null one.
int istrcmp(const char *a, const char *b);
// The same on the lower-case form of each byte.
int strcmp_nc(const char *a, const char *b);

// Relative closeness: with b nonzero, compares a / b - 1 with eps; with b zero,
// compares a itself. True when the compared value lies in [-eps, eps].
bool RealClose(float a, float b, float eps);

#endif
