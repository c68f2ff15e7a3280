// What the application tests share: catalogs made through a context as the
// command line makes them, the windows of the Qt layer, and the recent list
// of the preferences.
#ifndef OSTRAVUE_TESTS_APPFIX_H
#define OSTRAVUE_TESTS_APPFIX_H

#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/pcontext.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/globals/pglobals.h"
#include "core/shell/papp.h"
#include "core/views/browser/pbrowser.h"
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

// Starts the application on the Qt layer with home as HOME and the XDG
// folders at their defaults under it, quiet and without alert windows (the
// tests read messages from the record).
inline void StartApp(const std::string &home) {
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_CACHE_HOME");
  gPlatform = new QtPlatform;
  PBrowser::quiet = true;
  QCOMPARE(PAppStart({"-"}), 0);
  dmessage_alert = nullptr;
}

// Shuts the application started by StartApp down and frees what it made.
inline void StopApp() {
  PAppShutdown();
  DonePreferences();
  delete gMainContext;
  gMainContext = nullptr;
  delete gPlatform;
  gPlatform = nullptr;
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
