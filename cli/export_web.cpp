// ostravue-cli export web: a catalog's records as a web album page, the
// same page the application's "Export Web Album" writes, with the web
// window's options as flags.
//
// The records are those matching every --where term, in catalog order; with
// --album, those of the album in its order, the album's name as the page's
// title and its captions under the pictures. Ctrl-C stops after the record
// being written and the page is still closed with its foot.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "cliargs.h"
#include "cliinterrupt.h"
#include "clijson.h"
#include "cliprogress.h"
#include "cliwhere.h"
#include "core/exchange/web/webauthor.h"
#include "files/pfiles.h"
#include "verbs.h"

namespace {

const CliUsage kWebUsage = {
    "export web",
    "CATALOG OUT.html [--where FIELD=VALUE[..VALUE]]... [--album A] [--size N] "
    "[--link M|--full] [--link-originals] [--quality Q] [--fields LIST] [--json]",
    "Writes the records that match every --where term (all without one) as a\n"
    "web page: for each a JPEG image in the folder img beside the page, linked\n"
    "to a larger one, followed by the chosen fields.\n"
    "  --album A         the records of album A in its order, titled A, with\n"
    "                    their captions in A\n"
    "  --size N          the inline image's box, N x N pixels (default 300)\n"
    "  --link M          the linked image's box, M times the inline one\n"
    "                    (default 3; 1 or less: no linked image)\n"
    "  --full            the linked image at the picture's full size\n"
    "  --link-originals  also place each record's own file in img and link it\n"
    "                    (it is the linked image when nothing would change it)\n"
    "  --quality Q       JPEG quality of the images, 1 to 100 (default 80)\n"
    "  --fields LIST     the lines under each image, comma-separated, of\n"
    "                    title,caption,date,subject,owner,keywords,comments,\n"
    "                    size,format,length,source,exposure (default\n"
    "                    title,date,caption; an empty list: none)\n"
    "  --json            print {\"exported\": N, \"failed\": F, \"page\": PATH}\n"};

// Maps the words --fields accepts to the author's flag bits. The help text above lists the same
// words, so a new entry belongs in both places.
const struct {
  const char *name;
  int flag;
} kFields[] = {
    {"title", WAItitle},       {"caption", WAIcaption}, {"date", WAIdate},
    {"subject", WAIsubject},   {"owner", WAIowner},     {"keywords", WAIkeywords},
    {"comments", WAIcomments}, {"size", WAIsize},       {"format", WAIformat},
    {"length", WAIlength},     {"source", WAIsource},   {"exposure", WAIexposure},
};

// Clears the default flags first, so the list replaces them rather than adding to them. Repeating
// a word is harmless, as its bit is just set again.
int ParseFields(const CliArgs &args, const char *list, int *flags) {
  *flags = 0;
  std::string s = list;
  // The last word ends at s.size(), which puts at one past it and stops the loop: for "title,date"
  // at goes 0, 6, 11. An empty list makes one pass with an empty word and leaves no flags set.
  for (size_t at = 0; at <= s.size();) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    const std::string word = s.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    bool known = false;
    for (const auto &f : kFields)
      if (word == f.name) *flags |= f.flag, known = true;
    if (!known) return args.UsageError("unknown field '%s' in --fields", word.c_str());
  }
  return CliArgs::kGoOn;
}

// The record's position in album (0 when it has none there).
long AlbumPosition(const DBRecord &rec, const char *album) {
  // The album's index in the record also selects its entry in the position field, so the two
  // fields run in parallel. A record with fewer positions than albums gets 0 instead of a read
  // past the end.
  const int k = PalbumIndex(rec, album);
  const DBField &pos = PDBgetField(rec, PDBFposition);
  return k >= 0 && k < pos.GetNV() ? pos.GetInt(k) : 0;
}

// Checks all options before it touches the catalog, so a usage error leaves no page behind. Then
// it reads the records, picks and orders them, writes the page and prints the outcome.
int RunWeb(std::span<char *> argv) {
  CliArgs args(kWebUsage, {{"--where", true, true},
                           {"--album", true},
                           {"--size", true},
                           {"--link", true},
                           {"--full", false},
                           {"--link-originals", false},
                           {"--quality", true},
                           {"--fields", true},
                           {"--json", false}});
  if (int st = args.Parse(argv, 2, 2); st != CliArgs::kGoOn) return st;
  std::vector<CliWhere> where;
  if (int st = CliParseWheres(args, &where); st != CliArgs::kGoOn) return st;
  long size = 300, multiple = 3, quality = 80;
  // The presets above stay in force when an option is absent, because the null test comes before
  // the parse.
  if (const char *v = args.Value("--size"); v && !CliParseInt(v, 1, 10000, &size))
    return args.UsageError("expected --size from 1 to 10000, got '%s'", v);
  // Both options set the linked image's box, so only one can apply.
  if (args.Has("--link") && args.Has("--full"))
    return args.UsageError("--link and --full exclude each other");
  // With --size at most 10000 and this factor at most 100, the product is at most 1000000 and fits
  // an int.
  if (const char *v = args.Value("--link"); v && !CliParseInt(v, 0, 100, &multiple))
    return args.UsageError("expected --link from 0 to 100, got '%s'", v);
  if (const char *v = args.Value("--quality"); v && !CliParseInt(v, 1, 100, &quality))
    return args.UsageError("expected --quality from 1 to 100, got '%s'", v);
  int flags = WAItitle | WAIdate | WAIcaption;
  if (const char *v = args.Value("--fields"))
    if (int st = ParseFields(args, v, &flags); st != CliArgs::kGoOn) return st;
  std::string album;
  if (const char *v = args.Value("--album")) {
    if (!PcleanValue(&album, v, "Album")) return kCliFailed;
    // The cleaned name is tested, not the argument, because an empty album means "no album"
    // further down and would select records from the whole catalog.
    if (album.empty()) return args.UsageError("empty album name");
  }
  const char *cat = args.pos(0);
  char page[PFILE_MAXPATH];
  // The absolute path is used for the page itself, in messages and in the JSON result.
  if (!PabsolutePath(page, sizeof page, args.pos(1))) {
    DMESSAGEF(DMCinput, "export web: path too long '%s'", args.pos(1));
    return kCliFailed;
  }
  if (access(cat, F_OK) != 0) {
    DMESSAGEF(DMCinput, "export web: no catalog '%s'", cat);
    return kCliFailed;
  }

  PContext ctx;
  ctx.SetCollectVocabulary(false);
  // Once the catalog is open, each return below has to be preceded by CloseDB.
  if (!ctx.OpenDB(cat, true)) return kCliFailed;
  const long total = ctx.DB()->TotalRecords();
  // A negative total is clamped to 0, since its conversion to size_t would ask for an enormous
  // vector.
  std::vector<DBRecord> all(static_cast<size_t>(total > 0 ? total : 0));
  // A short read counts as failure, so a page is never made from only part of the catalog.
  if (total > 0 && ctx.DB()->GetRecords(all.data(), int(total), 0) != total) {
    DMESSAGEF(DMCdata, "export web: cannot read the records of '%s'", cat);
    ctx.CloseDB();
    return kCliFailed;
  }
  // These point into all, which must therefore keep its size and outlive them. Sorting then moves
  // pointers, not records.
  std::vector<const DBRecord *> recs;
  for (const DBRecord &r : all)
    if (CliWhereMatches(r, where) && (album.empty() || PalbumIndex(r, album.c_str()) >= 0))
      recs.push_back(&r);
  if (!album.empty())
    std::stable_sort(recs.begin(), recs.end(), [&](const DBRecord *a, const DBRecord *b) {
      // The sort is stable, so records with equal positions, including those that fall back to 0,
      // keep their catalog order.
      return AlbumPosition(*a, album.c_str()) < AlbumPosition(*b, album.c_str());
    });

  WebAlbumAuthor wa;
  wa.iwidth = wa.iheight = int(size);
  // Here 0 asks for the full size and -1 for no linked image. Otherwise the box is a multiple of
  // the inline one: the defaults give 300 * 3 = 900 pixels, and --link 1 gives none.
  if (args.Has("--full"))
    wa.lwidth = wa.lheight = 0;
  else if (multiple <= 1)
    wa.lwidth = wa.lheight = -1;
  else
    wa.lwidth = wa.lheight = int(size * multiple);
  wa.linkorig = args.Has("--link-originals");
  wa.qual = int(quality);
  wa.infflags = flags;
  wa.album = album;
  if (!wa.Open(page, album.c_str())) {
    ctx.CloseDB();
    return kCliFailed;
  }
  // The guard goes up only after the page is open, so until then Ctrl-C has its usual effect. It
  // stays up until the function returns, so a Ctrl-C during Close cannot cut the page short.
  CliInterruptGuard interrupt;
  CliProgress progress(long(recs.size()), "records");
  int done = 0, failed = 0;
  for (const DBRecord *r : recs) {
    if (CliInterruptGuard::Interrupted()) break;
    // One bad record does not end the export. It still counts in done, so progress reaches the
    // total and the successes are done - failed.
    if (!wa.ImageLink(*r)) {
      DMESSAGE(DMCwarning, "Error creating image link");
      failed++;
    }
    progress.Step(++done);
  }
  // Judged by the count and not by the flag: a Ctrl-C during the last record leaves nothing undone
  // and is not reported as an interruption.
  const bool interrupted = done < int(recs.size());
  // Close runs before the interruption is reported, and its own failure takes precedence over it.
  bool ok = wa.Close();
  if (!ok) DMESSAGEF(DMCsystem, "Error writing web page '%s'", page);
  ctx.CloseDB();
  if (!ok) return kCliFailed;
  if (interrupted) {
    DMESSAGEF(DMCinput, "export web: interrupted after %d of %d records", done, int(recs.size()));
    return kCliFailed;
  }
  std::string out;
  if (args.Has("--json")) {
    // With 10 records done and 2 of them failed, this prints 8 exported and 2 failed. Failed
    // records do not change the exit status.
    out = "{\"exported\": " + std::to_string(done - failed) +
          ", \"failed\": " + std::to_string(failed) + ", \"page\": ";
    // The path may hold quotes or backslashes, so it is escaped, unlike the numbers.
    CliJsonString(out, page);
    out += "}\n";
  } else {
    const int n = done - failed;
    out = "Exported " + std::to_string(n) + (n == 1 ? " record" : " records") + "\n";
  }
  fputs(out.c_str(), stdout);
  // Output is buffered, so a write error such as a full disk may show only at the flush.
  return fflush(stdout) == 0 ? kCliOK : kCliFailed;
}

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake.
void ExportUsage(FILE *out) {
  fputs(
      "usage: ostravue-cli export SUBVERB [ARGS...]\n\nsubverbs:\n"
      "  web      CATALOG OUT.html [OPTIONS]: a web album page with its images\n"
      "\n'ostravue-cli export SUBVERB --help' describes one of them.\n",
      out);
}

int RunExport(std::span<char *> argv) {
  if (argv.empty()) {
    DMESSAGE(DMCinput, "export: no subverb given");
    ExportUsage(stderr);
    return kCliUsage;
  }
  // The subverb's name is dropped, so RunWeb sees only its own arguments, and "export web --help"
  // reaches its parser.
  if (!strcmp(argv[0], "web")) return RunWeb(argv.subspan(1));
  if (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h")) {
    ExportUsage(stdout);
    return kCliOK;
  }
  DMESSAGEF(DMCinput, "export: unknown subverb '%s'", argv[0]);
  ExportUsage(stderr);
  return kCliUsage;
}

const CliVerb kExportVerbs[] = {
    {"export", "export records: web (a web album page with its images)", RunExport},
};

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const CliVerb> ExportVerbs() {
  return kExportVerbs;
}
