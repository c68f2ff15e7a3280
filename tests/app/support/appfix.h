// What the application tests share: catalogs made through a context as the
// command line makes them, the windows of the Qt layer, and the recent list
// of the preferences.
#ifndef OSTRAVUE_TESTS_APPFIX_H
#define OSTRAVUE_TESTS_APPFIX_H

#include <QTest>
#include <string>
#include <vector>

#include "catalog/pcontext.h"
#include "core/shell/globals/pglobals.h"
#include "db/dbhdrlink.h"
#include "db/dbrecord.h"
#include "platform/qtplatform.h"

namespace appfix {

inline QtWindow *Win(PWindow *w) {
  return static_cast<QtWindow *>(w);
}

// A catalog at path holding recs, added as one change and closed.
inline void MakeCatalog(const std::string &path, const std::vector<DBRecord> &recs) {
  PContext ctx;
  QVERIFY(ctx.OpenDB(path.c_str(), false));
  ctx.SetExternal();
  for (const DBRecord &r : recs) ctx.rdisp.NewRecord() = r;
  QCOMPARE(ctx.AddRecords(), int(recs.size()));
  QVERIFY(ctx.CloseDB());
}

inline DBHeaderLink *Recent() {
  return gPrefLink->FindVar("RecentCatalog");
}

// The recent catalogs of the preferences, most recent first.
inline std::vector<std::string> RecentList() {
  std::vector<std::string> v;
  DBHeaderLink *hl = Recent();
  for (int i = 0; i < hl->nset; ++i) v.push_back(hl->GetSVal(i));
  return v;
}

}  // namespace appfix

#endif
