// ostravue-cli: Ostravue's command-line companion.
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "base/dmessage.h"
#include "cliargs.h"
#include "verbs.h"

// Takes the first argument as a verb name and hands the rest of the command line to that verb's
// function. The verb groups each supply a span of name, synopsis and function, which are joined
// into one list that serves both the help text and the lookup. The verb's return value becomes the
// exit status.
static std::vector<CliVerb> AllVerbs() {
  std::vector<CliVerb> all;
  for (auto group : {CatalogVerbs(), ImageVerbs(), HdrVerbs(), ViewVerbs(), ThumbsVerbs()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

static void Usage(FILE *out) {
  fputs("usage: ostravue-cli [--version] [--help] VERB [ARGS...]\n"
        "\n"
        "Ostravue's command-line companion: catalogs and images from a terminal.\n",
        out);
  auto verbs = AllVerbs();
  if (!verbs.empty()) {
    fputs("\nverbs:\n", out);
    for (const auto &v : verbs) fprintf(out, "  %-10s %s\n", v.name, v.synopsis);
    fputs("\n'ostravue-cli VERB --help' describes one verb.\n", out);
  }
}

int main(int argc, char **argv) {
  // Messages go to standard error as they are raised; a memory failure ends
  // the process through the default exit hook.
  if (argc < 2) {
    DMESSAGE(DMCinput, "no verb given");
    Usage(stderr);
    return kCliUsage;
  }
  const char *first = argv[1];
  if (!strcmp(first, "--version") || !strcmp(first, "-V")) {
    printf("ostravue-cli %s\n", OSTRAVUE_VERSION);
    // printf may only fill the buffer, so a full disk or closed output shows up in this flush.
    return fflush(stdout) == 0 ? kCliOK : kCliFailed;
  }
  if (!strcmp(first, "--help") || !strcmp(first, "-h") || !strcmp(first, "help")) {
    Usage(stdout);
    return fflush(stdout) == 0 ? kCliOK : kCliFailed;
  }
  for (const auto &v : AllVerbs()) {
    // Skips the program and verb names; with argc 2 the verb gets an empty span.
    if (!strcmp(first, v.name)) return v.run(std::span<char *>(argv + 2, argc - 2));
  }
  DMESSAGEF(DMCinput, "unknown verb '%s'", first);
  Usage(stderr);
  return kCliUsage;
}
