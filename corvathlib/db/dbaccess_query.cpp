// Searching a database file with a chain of selectors.
#include "db/dbaccess.h"
#include "db/dbquery.h"

namespace {

class QueryFilter : public DBRecordFilter {
 public:
  explicit QueryFilter(const DBQuery *q) : match_(q) {
    if (q->hashSet && q->hashSet->Length() == static_cast<unsigned long>(DB_HASHSETLEN))
      hashSet = q->hashSet;
    else if (!q->next)
      indexHash = q->HashIndex();
  }
  bool Accept(const DBRecord &rec) const override { return match_.Match(rec); }

 private:
  DBQueryMatcher match_;  // the query, prepared once for the whole search
};

}  // namespace

int DBAccess::FindRecords(const DBQuery *query, DBRecord *out, int max, int *pos) {
  if (!query) return 0;
  return DBAccess::FindRecords(QueryFilter(query), out, max, pos);
}
