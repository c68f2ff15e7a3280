/*
 * Turns --where terms into a field id with two text bounds, and tests records against them.
 * CliParseWheres feeds each term to CliParseWhere; the matchers later map the id to the record's
 * own schema and convert the bounds to the field's type. A record must satisfy all the terms.
 */
#include "cliwhere.h"

#include <cstdlib>
#include <cstring>

#include "catalog/ostravue.h"

int CliParseWhere(const CliArgs &args, const char *arg, CliWhere *w) {
  const char *eq = strchr(arg, '=');
  if (!eq || eq == arg) return args.UsageError("expected --where FIELD=VALUE, got '%s'", arg);
  const std::string name(arg, size_t(eq - arg));
  w->id = PDBFInfo.GetID(name.c_str());
  if (w->id < 0) return args.UsageError("the catalog has no field '%s'", name.c_str());
  const std::string value(eq + 1);
  // The first ".." splits the value: "3..5" gives 3 and 5, while "7" alone serves as both bounds.
  const size_t dots = value.find("..");
  w->lo = value.substr(0, dots);
  w->hi = dots == std::string::npos ? w->lo : value.substr(dots + 2);
  const DBFDetails *d = PDBFInfo.GetDetails(w->id);
  if (d->dtype == DBDTint || d->dtype == DBDTfloat) {
    for (const std::string *s : {&w->lo, &w->hi}) {
      char *end = nullptr;
      (void)strtod(s->c_str(), &end);
      // A half-open range such as "5.." leaves one bound empty and is refused for number fields.
      if (s->empty() || *end) return args.UsageError("'%s' is not a number", s->c_str());
    }
  }
  return CliArgs::kGoOn;
}

int CliFieldIn(const DBRecord &rec, int id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  return !fi || fi == &PDBFInfo ? id : fi->XlateID(&PDBFInfo, id);
}

bool CliWhereMatches(const DBRecord &rec, const CliWhere &w) {
  const int id = CliFieldIn(rec, w.id);
  // A record whose schema lacks the field fails the term.
  if (id < 0) return false;
  const DBField &f = rec[id];
  switch (f.GetDT()) {
    case DBDTint: {
      long lo = strtol(w.lo.c_str(), nullptr, 10), hi = strtol(w.hi.c_str(), nullptr, 10);
      return lo <= hi ? f.MatchRange(lo, hi) : f.MatchRange(hi, lo);
    }
    case DBDTfloat: {
      float lo = strtof(w.lo.c_str(), nullptr), hi = strtof(w.hi.c_str(), nullptr);
      return lo <= hi ? f.MatchRange(lo, hi) : f.MatchRange(hi, lo);
    }
    case DBDTstring:
      // Text bounds are not put in order first, so both orders are tried.
      return f.MatchRange(w.lo.c_str(), w.hi.c_str()) || f.MatchRange(w.hi.c_str(), w.lo.c_str());
    default:
      return false;
  }
}

int CliParseWheres(const CliArgs &args, std::vector<CliWhere> *out) {
  for (const char *w : args.Values("--where")) {
    CliWhere t;
    if (int st = CliParseWhere(args, w, &t); st != CliArgs::kGoOn) return st;
    out->push_back(t);
  }
  return CliArgs::kGoOn;
}

bool CliWhereMatches(const DBRecord &rec, const std::vector<CliWhere> &all) {
  // With no terms the loop does nothing and the record matches.
  for (const CliWhere &w : all)
    if (!CliWhereMatches(rec, w)) return false;
  return true;
}
