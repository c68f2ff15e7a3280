// PStringSet: a sorted set of shared strings, the vocabulary of an open
// catalog (subjects, owners, albums, keywords) offered to the selectors.
//
// Invariant: sl[0 .. ns-1] are distinct strings from the shared pool in
// ascending istrcmp order (case-sensitive, signed bytes); the set holds one
// pool reference to each; sl[ns] is null whenever the array exists, so
// GetArray() is also a null-terminated list.
#ifndef OSTRAVUE_PSTRINGSET_H
#define OSTRAVUE_PSTRINGSET_H

class PStringSet {
 public:
  PStringSet() = default;
  PStringSet(const PStringSet &other);
  PStringSet &operator=(const PStringSet &other);
  ~PStringSet() { Clear(); }

  // Position of s, or -1 when s is null or not in the set.
  int Find(const char *s) const;
  bool InSet(const char *s) const { return Find(s) >= 0; }

  // Adds s unless it is null or already present; true when it was added.
  // When the array cannot grow, "Out of memory in Insert" is reported and
  // the set is left empty.
  bool Insert(const char *s);
  // Inserts strs[n-1] down to strs[0]; returns how many were added.
  int Add(const char *const *strs, int n);
  // Removes s and releases its reference; false when s was not in the set.
  bool Delete(const char *s);

  int GetSize() const { return ns; }
  // The i-th string in order, or null out of range.
  const char *operator[](int i) const { return i >= 0 && i < ns ? sl[i] : nullptr; }
  // The sorted strings, null-terminated; null for a set that never held any.
  const char *const *GetArray() const { return sl; }
  // Releases every reference and frees the array.
  void Clear();

 private:
  // Lookups switch from a backward linear scan to bisection above this size.
  static constexpr int kLinearMax = 11;
  static constexpr int kGrowBy = 64;

  char **sl = nullptr;
  int maxs = 0;
  int ns = 0;
};

#endif
