// The bash completion of ostravue-cli, as the build generates it from the
// program: sourced into bash and asked, as the shell asks it on Tab, for the
// words of a partly typed command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clirun.h"

namespace {

// The words the completion offers for the command line `words`, the last of
// them being the one being completed.
std::vector<std::string> Complete(const std::vector<std::string> &words) {
  // A file of its own: the cases of this program run in parallel processes.
  std::string script = std::string(OSTRAVUE_TEST_TMP) + "/completion.XXXXXX";
  const int fd = mkstemp(script.data());
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream s(script);
    s << "source '" << OSTRAVUE_COMPLETION << "' || exit 3\n"
      << "complete -p ostravue-cli >/dev/null || exit 4\n"
      << "COMP_WORDS=(";
    for (const std::string &w : words) s << " '" << w << "'";
    s << ")\nCOMP_CWORD=" << words.size() - 1 << "\n_ostravue_cli\n"
      << "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
  }
  std::vector<std::string> out;
  {
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(("bash '" + script + "'").c_str(), "r"), pclose);
    char line[512];
    while (p && fgets(line, sizeof line, p.get())) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (!l.empty()) out.push_back(l);
    }
  }
  unlink(script.c_str());
  return out;
}

using V = std::vector<std::string>;

TEST(Completion, VerbsSubverbsAndOptions) {
  struct Case {
    V words, want;
  } cases[] = {
      {{"ostravue-cli", "cat"}, {"catalog"}},
      {{"ostravue-cli", "--verbose", "inf"}, {"info"}},
      {{"ostravue-cli", "--v"}, {"--verbose", "--version"}},
      {{"ostravue-cli", "catalog", "s"}, {"set", "stats", "subjects"}},
      {{"ostravue-cli", "catalog", "set", "c.ctg", "--dr"}, {"--dry-run"}},
      {{"ostravue-cli", "catalog", "add", "c.ctg", "-"},
       {"--help", "--recursive", "--subject", "-r"}},
      {{"ostravue-cli", "read", "a.hdr", "--r"}, {"--rect", "--rgb24"}},
      {{"ostravue-cli", "thumbs", "c.ctg", "--j"}, {"--jobs", "--json"}},
      // Positional words are left to the shell's file name completion.
      {{"ostravue-cli", "info", "pic"}, {}},
      {{"ostravue-cli", "nosuchverb", "--"}, {"--help"}},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const auto &w : c.words) line += w + " ";
    EXPECT_EQ(Complete(c.words), c.want) << line;
  }
}

// Every verb the program lists is offered first.
TEST(Completion, EveryVerbOfTheProgram) {
  testutil::CliResult r = testutil::RunCli({"--complete-words"});
  ASSERT_EQ(r.status, 0) << r.err;
  V verbs;
  std::istringstream in(r.out);
  for (std::string v; std::getline(in, v);) verbs.push_back(v);
  ASSERT_GE(verbs.size(), 5u);
  V offered = Complete({"ostravue-cli", ""});
  for (const std::string &v : verbs)
    EXPECT_NE(std::find(offered.begin(), offered.end(), v), offered.end()) << v;
}

}  // namespace
