// The --where terms shared by the verbs that pick catalog records:
// FIELD=VALUE or FIELD=LO..HI, over the catalog's field names; a record
// matches a term when any value of its field lies in the range (numbers
// compared as numbers, texts as texts; the bounds in either order).
#ifndef OSTRAVUE_CLI_CLIWHERE_H
#define OSTRAVUE_CLI_CLIWHERE_H

#include <string>
#include <vector>

#include "cliargs.h"
#include "db/dbrecord.h"

struct CliWhere {
  int id;  // catalog field id
  std::string lo, hi;
};

// Parses one term; a usage error (reported) or CliArgs::kGoOn.
int CliParseWhere(const CliArgs &args, const char *arg, CliWhere *w);
// Every --where value of args into out; the first usage error or kGoOn.
int CliParseWheres(const CliArgs &args, std::vector<CliWhere> *out);
// The id in rec's schema of the catalog field id (a stored catalog may
// order its fields otherwise); negative when it has no such field.
int CliFieldIn(const DBRecord &rec, int id);
bool CliWhereMatches(const DBRecord &rec, const CliWhere &w);
bool CliWhereMatches(const DBRecord &rec, const std::vector<CliWhere> &all);

#endif
