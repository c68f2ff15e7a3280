// Keeps the manual page ostravue-cli(1) honest: the verbs it describes and
// the options it gives each must be those the program prints with
// "ostravue-cli --help", "ostravue-cli catalog --help" and "VERB --help".
// On a mismatch the test prints, verb by verb, what is missing on which side.
//
// The manual page's convention (docs/man/ostravue-cli.1): under ".SH VERBS"
// every verb has a ".SS" subsection titled with its words alone; every
// option token (-x, --name) in that subsection belongs to the verb.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clirun.h"

namespace {

using Words = std::set<std::string>;

// The option words of a text: "-x" or "--name" after a blank, a bracket, a
// bar, a comma or the start of a line; --help and -h are every verb's.
Words Options(const std::string &text) {
  static const std::regex opt(R"((^|[\[\] (|,])(--?[A-Za-z][A-Za-z0-9-]*))");
  Words w;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    for (std::sregex_iterator it(line.begin(), line.end(), opt), end; it != end; ++it) {
      const std::string o = (*it)[2];
      if (o != "--help" && o != "-h") w.insert(o);
    }
  return w;
}

// The names listed in a usage text's section ("verbs:", "subverbs:"): the
// first word of each indented line up to the next empty line.
std::vector<std::string> Listed(const std::string &usage, const std::string &heading) {
  std::vector<std::string> names;
  std::istringstream in(usage);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == heading) {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside && line.rfind("  ", 0) == 0) {
      std::istringstream l(line);
      std::string w;
      l >> w;
      names.push_back(w);
    }
  }
  return names;
}

// Roff text as it reads: escaped minus signs as '-', font changes and
// zero-width marks left out.
std::string Plain(std::string s) {
  static const std::regex font(R"(\\f(\[[A-Z]*\]|\(..|.))");
  s = std::regex_replace(s, font, "");
  for (size_t at; (at = s.find("\\-")) != std::string::npos;) s.replace(at, 2, "-");
  for (size_t at; (at = s.find("\\&")) != std::string::npos;) s.erase(at, 2);
  for (size_t at; (at = s.find("\\(mu")) != std::string::npos;) s.replace(at, 4, "x");
  return s;
}

struct ManPage {
  std::map<std::string, std::string> verbs;  // "catalog set" -> its subsection
  std::string options, exitStatus;           // the OPTIONS and EXIT STATUS sections
};

ManPage ReadManPage(const std::string &path) {
  ManPage m;
  std::ifstream in(path);
  std::string section, verb;
  for (std::string raw; std::getline(in, raw);) {
    if (raw.rfind(".\\\"", 0) == 0) continue;  // comment
    const std::string line = Plain(raw);
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      verb.clear();
      continue;
    }
    if (section == "VERBS" && line.rfind(".SS ", 0) == 0) {
      verb = line.substr(4);
      m.verbs[verb];
      continue;
    }
    if (section == "VERBS" && !verb.empty()) m.verbs[verb] += line + "\n";
    if (section == "OPTIONS") m.options += line + "\n";
    if (section == "\"EXIT STATUS\"") m.exitStatus += line + "\n";
  }
  return m;
}

std::string Join(const Words &w) {
  std::string s;
  for (const auto &x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

// What a has that b lacks.
Words Minus(const Words &a, const Words &b) {
  Words d;
  for (const auto &x : a)
    if (!b.count(x)) d.insert(x);
  return d;
}

const std::string kManPage = std::string(OSTRAVUE_TEST_SRC) + "/../../docs/man/ostravue-cli.1";

// Every verb the program lists, sub-verbs spelt out ("catalog set"), with
// the help text each prints.
std::map<std::string, std::string> ProgramVerbs() {
  std::map<std::string, std::string> verbs;
  testutil::CliResult top = testutil::RunCli({"--help"});
  EXPECT_EQ(top.status, 0) << top.err;
  for (const std::string &v : Listed(top.out, "verbs:")) {
    testutil::CliResult r = testutil::RunCli({v, "--help"});
    EXPECT_EQ(r.status, 0) << v << ": " << r.err;
    std::vector<std::string> subs = Listed(r.out, "subverbs:");
    if (subs.empty()) verbs[v] = r.out;
    for (const std::string &s : subs) {
      testutil::CliResult rs = testutil::RunCli({v, s, "--help"});
      EXPECT_EQ(rs.status, 0) << v << " " << s << ": " << rs.err;
      verbs[v + " " + s] = rs.out;
    }
  }
  return verbs;
}

TEST(ManPage, SameVerbsAndOptionsAsTheProgramsHelp) {
  const ManPage man = ReadManPage(kManPage);
  ASSERT_FALSE(man.verbs.empty()) << "no verb subsections in " << kManPage;
  const std::map<std::string, std::string> prog = ProgramVerbs();
  ASSERT_FALSE(prog.empty());

  Words inMan, inProg;
  for (const auto &[v, text] : man.verbs) inMan.insert(v);
  for (const auto &[v, text] : prog) inProg.insert(v);
  EXPECT_TRUE(Minus(inProg, inMan).empty())
      << "verbs that --help lists but the manual page lacks: " << Join(Minus(inProg, inMan));
  EXPECT_TRUE(Minus(inMan, inProg).empty())
      << "verbs in the manual page that --help does not list: " << Join(Minus(inMan, inProg));

  for (const auto &[v, help] : prog) {
    auto it = man.verbs.find(v);
    if (it == man.verbs.end()) continue;
    const Words h = Options(help), m = Options(it->second);
    EXPECT_TRUE(Minus(h, m).empty())
        << "ostravue-cli " << v
        << ": options --help prints but the manual page lacks: " << Join(Minus(h, m));
    EXPECT_TRUE(Minus(m, h).empty())
        << "ostravue-cli " << v
        << ": options in the manual page that --help does not print: " << Join(Minus(m, h));
  }
}

// The options before the verb, and the three exit statuses every verb uses.
TEST(ManPage, GlobalOptionsAndExitStatus) {
  const ManPage man = ReadManPage(kManPage);
  testutil::CliResult top = testutil::RunCli({"--help"});
  ASSERT_EQ(top.status, 0);
  const std::string usage = top.out.substr(0, top.out.find('\n'));
  Words global = Options(usage);
  global.insert("--help");  // left out of Options as every verb's
  Words described = Options(man.options);
  described.insert("--help");
  EXPECT_FALSE(global.empty());
  EXPECT_TRUE(Minus(global, described).empty())
      << "options of 'ostravue-cli --help' the OPTIONS section lacks: "
      << Join(Minus(global, described));

  std::set<std::string> statuses;
  std::istringstream in(man.exitStatus);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(".B ", 0) == 0) statuses.insert(line.substr(3));
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1", "2"})) << man.exitStatus;

  // The statuses are the ones the program gives: 0 after help, 2 for an
  // unknown verb and for an unknown option.
  EXPECT_EQ(testutil::RunCli({"info", "--help"}).status, 0);
  EXPECT_EQ(testutil::RunCli({"no-such-verb"}).status, 2);
  EXPECT_EQ(testutil::RunCli({"info", "--no-such-option", "x"}).status, 2);
}

// The comparison itself: the option words found in help texts and in roff.
TEST(ManPage, OptionWords) {
  struct Case {
    const char *text;
    Words want;
  } cases[] = {
      {"usage: ostravue-cli catalog add CATALOG PATH... [-r|--recursive] [--subject TEXT]",
       {"-r", "--recursive", "--subject"}},
      {"read FILE [--float|--rgb24] -o OUT --help", {"--float", "--rgb24", "-o"}},
      {"high-dynamic-range, 8- and 16-bit, --adjust-time [-]Y:M:D", {"--adjust-time"}},
      {"  --dry-run            print what would change", {"--dry-run"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Options(c.text), c.want) << c.text;
  EXPECT_EQ(Options(Plain(".BR \\-r \", \" \\-\\-recursive")), (Words{"-r", "--recursive"}));
  EXPECT_EQ(Options(Plain(".BI \\-\\-subject \" TEXT\"")), (Words{"--subject"}));
  EXPECT_EQ(Plain("\\fB\\-\\-json\\fR \\fIPATH\\fP \\f(CWx\\fP"), "--json PATH x");
}

}  // namespace
