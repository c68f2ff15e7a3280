// The verb table of ostravue-cli. A verb is a short function over the core
// library: it gets its own arguments (after the verb's name), prints results
// on standard output and the library's messages on standard error, and
// returns the process exit status (0 success, 1 failure, 2 usage error).
#ifndef OSTRAVUE_CLI_VERBS_H
#define OSTRAVUE_CLI_VERBS_H

#include <span>

struct CliVerb {
  const char *name;     // word on the command line
  const char *synopsis; // one line for the usage text
  int (*run)(std::span<char *> args);
};

// Each verb group defines its part of the table; main.cpp joins them.
std::span<const CliVerb> CatalogVerbs();
std::span<const CliVerb> ImageVerbs();
std::span<const CliVerb> ThumbsVerbs();

#endif
