// ostravue-cli: Ostravue's command-line companion.
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "base/dmessage.h"
#include "cliargs.h"
#include "verbs.h"

static std::vector<CliVerb> AllVerbs() {
  std::vector<CliVerb> all;
  for (auto group :
       {CatalogVerbs(), ImageVerbs(), HdrVerbs(), ViewVerbs(), ThumbsVerbs(), ExportVerbs()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

static void Usage(FILE *out) {
  fputs(
      "usage: ostravue-cli [--version] [--help] [--verbose] VERB [ARGS...]\n"
      "\n"
      "Ostravue's command-line companion: catalogs and images from a terminal.\n"
      "Errors and warnings go to standard error; --verbose adds the library's\n"
      "information messages.\n",
      out);
  auto verbs = AllVerbs();
  if (!verbs.empty()) {
    fputs("\nverbs:\n", out);
    for (const auto &v : verbs) fprintf(out, "  %-10s %s\n", v.name, v.synopsis);
    fputs("\n'ostravue-cli VERB --help' describes one verb.\n", out);
  }
}

int main(int argc, char **argv) {
  // Messages go to standard error as they are raised (errors by the library
  // itself, warnings and, with --verbose, information through its log
  // stream); a memory failure ends the process through the default exit hook.
  const bool verbose = argc >= 2 && !strcmp(argv[1], "--verbose");
  CliShowMessages(verbose ? DMCinfo : DMCwarning);
  if (verbose) {
    argv++;
    argc--;
  }
  if (argc < 2) {
    DMESSAGE(DMCinput, "no verb given");
    Usage(stderr);
    return kCliUsage;
  }
  const char *first = argv[1];
  if (!strcmp(first, "--version") || !strcmp(first, "-V")) {
    printf("ostravue-cli %s\n", OSTRAVUE_VERSION);
    return fflush(stdout) == 0 ? kCliOK : kCliFailed;
  }
  // Not in the usage text: the verbs' names, one per line, from which the
  // shell completion is generated (packaging/gen-completion).
  if (!strcmp(first, "--complete-words")) {
    for (const auto &v : AllVerbs()) puts(v.name);
    return fflush(stdout) == 0 ? kCliOK : kCliFailed;
  }
  if (!strcmp(first, "--help") || !strcmp(first, "-h") || !strcmp(first, "help")) {
    Usage(stdout);
    return fflush(stdout) == 0 ? kCliOK : kCliFailed;
  }
  for (const auto &v : AllVerbs()) {
    if (!strcmp(first, v.name)) return v.run(std::span<char *>(argv + 2, argc - 2));
  }
  DMESSAGEF(DMCinput, "unknown verb '%s'", first);
  Usage(stderr);
  return kCliUsage;
}
