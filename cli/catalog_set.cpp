// ostravue-cli catalog set: edits the records of a catalog in one batch.
//
// The records matching every --where term are edited by the actions, in the
// order given, each action a pass over the matching records in catalog
// order (so that records added to an album take its next positions in that
// order). The edits use the same record rules as the application's editing
// commands and reach the catalog as one change of the catalog context, under
// the name the application gives such a change; the catalog is written when
// the context closes it, whole or not at all.
#include <unistd.h>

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
#include "clijson.h"
#include "cliwhere.h"
#include "verbs.h"

namespace {

const CliUsage kSetUsage = {
    "catalog set", "CATALOG [--where FIELD=VALUE[..VALUE]]... ACTION... [--dry-run] [--json]",
    "Edits the records that match every --where term (all records without one)\n"
    "as one change, and prints the number of records changed. A term\n"
    "FIELD=LO..HI accepts values from LO to HI; a multi-valued field matches\n"
    "when any of its values does. Actions, applied in the order given:\n"
    "  --subject S          set the subject (an empty subject changes nothing)\n"
    "  --title T            set the title (empty: clear it)\n"
    "  --owner O            set the owner (empty: clear it)\n"
    "  --add-keyword K      add a keyword\n"
    "  --remove-keyword K   remove a keyword\n"
    "  --add-comment C      add a comment\n"
    "  --album A            add to album A, at its end\n"
    "  --unalbum A          take out of album A\n"
    "  --caption A=TEXT     set the caption in album A (records in it)\n"
    "  --adjust-time [-]Y:M:D:h:m:s  shift the capture time\n"
    "  --rotate cw|ccw|180  rotate for display\n"
    "  --flip h|v           flip for display\n"
    "  --dry-run            print what would change, write nothing\n"
    "  --json               print {\"changed\": N, \"files\": [...]}\n"};

enum ActionKind {
  kSubject,
  kTitle,
  kOwner,
  kAddKeyword,
  kRemoveKeyword,
  kAddComment,
  kAlbum,
  kUnalbum,
  kCaption,
  kAdjustTime,
  kRotate,
  kFlip
};

struct ActionOption {
  const char *name;
  ActionKind kind;
};

const ActionOption kActions[] = {
    {"--subject", kSubject},
    {"--title", kTitle},
    {"--owner", kOwner},
    {"--add-keyword", kAddKeyword},
    {"--remove-keyword", kRemoveKeyword},
    {"--add-comment", kAddComment},
    {"--album", kAlbum},
    {"--unalbum", kUnalbum},
    {"--caption", kCaption},
    {"--adjust-time", kAdjustTime},
    {"--rotate", kRotate},
    {"--flip", kFlip},
};

struct Action {
  ActionKind kind;
  std::string value;  // the cleaned text, or the album of a caption
  std::string caption;
  PDateOffset offset;
  uint32_t orient = 0;
};

// The name of the change an action makes, as the application names it.
const char *ChangeName(ActionKind k) {
  switch (k) {
    case kCaption:
      return PEditCaptionName;
    case kAdjustTime:
      return PEditDateName;
    case kRotate:
    case kFlip:
      return PEditOrientName;
    default:
      return PEditSetName;
  }
}

// The actions in command-line order; a usage error (2) or a refused value
// (1) ends the verb with that status, kGoOn otherwise.
int ParseActions(const CliArgs &args, std::span<char *> argv, std::vector<Action> *out) {
  for (size_t i = 0; i + 1 < argv.size(); i++) {
    if (!strcmp(argv[i], "--")) break;
    const ActionOption *opt = nullptr;
    for (const ActionOption &o : kActions)
      if (!strcmp(argv[i], o.name)) opt = &o;
    if (!opt) {
      if (!strcmp(argv[i], "--where")) i++;
      continue;
    }
    const char *v = argv[++i];
    Action a;
    a.kind = opt->kind;
    switch (a.kind) {
      case kCaption: {
        const char *eq = strchr(v, '=');
        if (!eq || eq == v) return args.UsageError("expected --caption ALBUM=TEXT, got '%s'", v);
        if (!PcleanValue(&a.value, std::string(v, size_t(eq - v)).c_str(), "Album") ||
            !PcleanValue(&a.caption, eq + 1, "Caption"))
          return kCliFailed;
        if (a.value.empty()) return args.UsageError("empty album name in --caption '%s'", v);
        break;
      }
      case kAdjustTime: {
        const bool neg = v[0] == '-';
        long f[6];
        if (!CliParseInts(v + neg, ':', 6, 0, 1000000, f))
          return args.UsageError("expected --adjust-time [-]Y:M:D:h:m:s, got '%s'", v);
        const int s = neg ? -1 : 1;
        a.offset = {int(s * f[0]), int(s * f[1]), int(s * f[2]),
                    int(s * f[3]), int(s * f[4]), int(s * f[5])};
        break;
      }
      case kRotate:
        if (!strcmp(v, "cw"))
          a.orient = PORcw90;
        else if (!strcmp(v, "ccw"))
          a.orient = PORcc90;
        else if (!strcmp(v, "180"))
          a.orient = PORc180;
        else
          return args.UsageError("expected --rotate cw, ccw or 180, got '%s'", v);
        break;
      case kFlip:
        if (!strcmp(v, "h"))
          a.orient = PORflhz;
        else if (!strcmp(v, "v"))
          a.orient = PORflvt;
        else
          return args.UsageError("expected --flip h or v, got '%s'", v);
        break;
      default:
        if (!PcleanValue(&a.value, v, opt->name + 2)) return kCliFailed;
        break;
    }
    out->push_back(a);
  }
  if (out->empty()) return args.UsageError("no action given");
  return CliArgs::kGoOn;
}

// Applies one action to the selected working records. Recent lists are
// updated as the application does.
void Apply(PContext *ctx, const Action &a, bool dryRun) {
  const char *v = a.value.c_str();
  PDBFieldID field = PDBFend;
  PValueOp op = PVOreplace;
  switch (a.kind) {
    case kSubject:
      field = PDBFsubject;
      break;
    case kTitle:
      field = PDBFtitle;
      break;
    case kOwner:
      field = PDBFowner;
      break;
    case kAddKeyword:
      field = PDBFkeyword, op = PVOadd;
      break;
    case kRemoveKeyword:
      field = PDBFkeyword, op = PVOremove;
      break;
    case kAddComment:
      field = PDBFcomment, op = PVOadd;
      break;
    default:
      break;
  }
  long next = a.kind == kAlbum ? PnextAlbumPosition(ctx->DB(), v) : 0;
  for (int i = 0; ctx->NextSelected(&i); i++) {
    DBRecord *rec = &ctx->rdisp[i];
    switch (a.kind) {
      case kAlbum:
        PaddAlbum(rec, v, &next);
        break;
      case kUnalbum:
        PdelAlbum(rec, v);
        break;
      case kCaption:
        PsetCaption(rec, v, a.caption.c_str());
        break;
      case kAdjustTime:
        PadjustDateRecord(rec, a.offset);
        break;
      case kRotate:
      case kFlip:
        PreorientRecord(rec, a.orient);
        break;
      default:
        PsetValue(rec, CliFieldIn(*rec, field), v, op);
        break;
    }
  }
  // Values used go first in their recent lists, as in the application.
  const PEditField *ef = PeditField(a.kind == kAlbum ? PDBFalbum : field);
  if (!dryRun && ef && ef->recent && *v && op != PVOremove && a.kind != kUnalbum)
    PupdateRecent(&ctx->Header(), ef->recent, v, ef->nrecent);
}

// The record's file as a path: its newest folder and its name.
std::string FileOf(const DBRecord &rec) {
  const DBField &loc = PDBgetField(rec, PDBFlocation);
  const DBField &file = PDBgetField(rec, PDBFfile);
  std::string path = loc.GetNV() > 0 ? loc.GetString(0) : "";
  if (!path.empty() && path.back() != '/') path += '/';
  return path + (file.GetNV() > 0 ? file.GetString(0) : "");
}

int RunSet(std::span<char *> argv) {
  CliArgs full(kSetUsage, {{"--where", true, true},
                           {"--dry-run", false},
                           {"--json", false},
                           {"--subject", true, true},
                           {"--title", true, true},
                           {"--owner", true, true},
                           {"--add-keyword", true, true},
                           {"--remove-keyword", true, true},
                           {"--add-comment", true, true},
                           {"--album", true, true},
                           {"--unalbum", true, true},
                           {"--caption", true, true},
                           {"--adjust-time", true, true},
                           {"--rotate", true, true},
                           {"--flip", true, true}});
  if (int st = full.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  std::vector<Action> actions;
  if (int st = ParseActions(full, argv, &actions); st != CliArgs::kGoOn) return st;
  std::vector<CliWhere> where;
  if (int st = CliParseWheres(full, &where); st != CliArgs::kGoOn) return st;
  const bool dryRun = full.Has("--dry-run"), json = full.Has("--json");
  const char *path = full.pos(0);
  if (access(path, F_OK) != 0) {
    DMESSAGEF(DMCinput, "catalog set: no catalog '%s'", path);
    return kCliFailed;
  }

  PContext ctx;
  ctx.SetCollectVocabulary(false);
  if (!ctx.OpenDB(path, dryRun)) return kCliFailed;
  if (!dryRun && ctx.ReadOnly()) {
    DMESSAGEF(DMCinput, "catalog set: catalog '%s' cannot be written; nothing changed", path);
    ctx.CloseDB();
    return kCliFailed;
  }
  // The catalog itself is the working set, every stored record linked to
  // its working copy, as when the application shows the catalog.
  const long total = ctx.DB()->TotalRecords();
  ctx.rdisp.Resize(int(total));
  if (total > 0 && ctx.DB()->GetRecords(ctx.rdisp.Array(), int(total), 0) != total) {
    DMESSAGEF(DMCdata, "catalog set: cannot read the records of '%s'", path);
    ctx.CloseDB();
    return kCliFailed;
  }
  ctx.SetCatalogView();
  ctx.Reconcile();
  const int n = ctx.rdisp.GetSize();
  ctx.SelectNone();
  for (int i = 0; i < n; i++) {
    if (CliWhereMatches(ctx.rdisp[i], where)) ctx.Select(i, true);
  }

  auto *snap = new PCSnapshot(&ctx, false);
  for (const Action &a : actions) Apply(&ctx, a, dryRun);
  ABitMap changed(static_cast<unsigned long>(n > 0 ? n : 1));
  std::vector<std::string> files;
  for (int i = 0; ctx.NextSelected(&i); i++) {
    const DBRecord *stored = ctx.StoredVersion(i);
    if (stored && ctx.rdisp[i] != *stored) {
      changed.Set(static_cast<unsigned long>(i));
      files.push_back(FileOf(ctx.rdisp[i]));
    }
  }
  int count = int(files.size());
  bool ok = true;
  if (dryRun) {
    delete snap;
  } else if (count > 0) {
    count = ctx.RecordChange(ChangeName(actions.front().kind), &changed, snap);
    ok = count >= 0;
  } else {
    delete snap;
  }
  ok = ctx.CloseDB() && ok;
  if (!ok) return kCliFailed;
  std::string out;
  if (json) {
    out += "{\"changed\": " + std::to_string(count) + ", \"files\": [";
    for (size_t k = 0; k < files.size(); k++) {
      out += k ? ", " : "";
      CliJsonString(out, files[k]);
    }
    out += "]}\n";
  } else {
    out += std::to_string(count) + (count == 1 ? " record" : " records") +
           (dryRun ? " would change\n" : " changed\n");
  }
  fputs(out.c_str(), stdout);
  return fflush(stdout) == 0 ? kCliOK : kCliFailed;
}

const CliVerb kEditVerbs[] = {
    {"set", "CATALOG [--where FIELD=VALUE[..VALUE]]... ACTION... [--dry-run] [--json]", RunSet},
};

}  // namespace

// The catalog group's editing verb.
std::span<const CliVerb> CatalogEditVerbs() {
  return kEditVerbs;
}
