// In-list scans of a record list with a chain of selectors. Kept apart from
// the rest of the list so that programs which never scan do not need the
// query code.
#include "db/dbreclist.h"

int DBRecordList::FindFirst(const DBQuery *q) {
  mq = q;
  spos = 0;
  return FindNext();
}

int DBRecordList::FindNext() {
  if (!mq) return -1;
  while (spos < nr) {
    int i = spos++;
    if (rl[i].MatchQuery(mq)) return i;
  }
  mq = nullptr;
  return -1;
}
