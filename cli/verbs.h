// The verb table of ostravue-cli. A verb is a short function over the core
// library: it gets its own arguments (after the verb's name), prints results
// on standard output and the library's messages on standard error, and
// returns the process exit status (kCliOK 0 done, kCliFailed 1 failed,
// kCliUsage 2 usage error; cliargs.h).
//
// Writing a verb:
//  - describe its command line once: const CliUsage kUsage = {"verb", "ARGS",
//    "help text\n"};
//  - parse with CliArgs args(kUsage, {{"--flag", false}, {"-o", true}});
//    if (int st = args.Parse(argv, min, max); st != CliArgs::kGoOn) return st;
//    this handles --help, unknown or repeated options, missing values and the
//    count of positional arguments the same way in every verb;
//  - report a bad argument with return args.UsageError("bad size '%s'", v);
//  - report every other failure once through dmessage/DMESSAGEF (or let the
//    library report it) and return kCliFailed; never print to stderr directly;
//  - add {name, synopsis, run} to its group's table (the synopsis is a one-line
//    description; in the catalog group, the argument synopsis).
#ifndef OSTRAVUE_CLI_VERBS_H
#define OSTRAVUE_CLI_VERBS_H

#include <span>

struct CliVerb {
  const char *name;      // word on the command line
  const char *synopsis;  // one line for the usage text
  int (*run)(std::span<char *> args);
};

// Each verb group defines its part of the table; main.cpp joins them.
std::span<const CliVerb> CatalogVerbs();
std::span<const CliVerb> ImageVerbs();
std::span<const CliVerb> HdrVerbs();
std::span<const CliVerb> ViewVerbs();
std::span<const CliVerb> ThumbsVerbs();
std::span<const CliVerb> ExportVerbs();

#endif
