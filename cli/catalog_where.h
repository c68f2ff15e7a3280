// The --where terms of the catalog verbs that pick records: FIELD=VALUE, or
// FIELD=LOW..HIGH for a range (either way round), FIELD a catalog field
// name; a record matches when one of the field's values lies in the range.
#ifndef OSTRAVUE_CLI_CATALOG_WHERE_H
#define OSTRAVUE_CLI_CATALOG_WHERE_H

#include <string>

#include "cliargs.h"

class DBRecord;

// One --where term: field id and the bounds as text.
struct CliWhere {
  int id;
  std::string lo, hi;
};

// CliArgs::kGoOn, or the status of the usage error reported.
int CliParseWhere(const CliArgs &args, const char *arg, CliWhere *w);
bool CliWhereMatches(const DBRecord &rec, const CliWhere &w);

#endif
