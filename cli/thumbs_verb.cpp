// ostravue-cli thumbs: a thumbnail for every record of a catalog through the
// thumbnail cache, making the missing ones; optionally written out as files.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "image/imgwriter.h"
#include "image_output.h"
#include "thumb/pthumb.h"
#include "verbs.h"

namespace {

enum { kOK = 0, kFail = 1, kUsage = 2 };

const char kThumbsUsage[] =
    "usage: ostravue-cli thumbs CATALOG [--cache DIR] [--size N] [--budget KB] [-o PATTERN] [--json]\n"
    "\n"
    "Gets a thumbnail (at most N x N, default 320) for every record of CATALOG through the\n"
    "thumbnail cache (default $XDG_CACHE_HOME/ostravue/thumbnails), making the missing ones,\n"
    "and prints how many were found in the cache, made, or shown as icons. With -o, each\n"
    "thumbnail is also written to PATTERN, where %s stands for the record's file name without\n"
    "its suffix (JPEG or PPM by suffix). --json prints one object per record instead.\n";

struct ThumbsArgs {
  const char *catalog = nullptr;
  std::string cache;
  int size = 320;
  long budget = -1;
  const char *pattern = nullptr;
  bool json = false;
};

int ParseThumbsArgs(std::span<char *> args, ThumbsArgs *ta) {
  auto bad = [](const char *what) {
    DMESSAGEF(DMCparameter, "thumbs: %s", what);
    return kUsage;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const char *a = args[i];
    const bool hasNext = i + 1 < args.size();
    if (!strcmp(a, "--cache") && hasNext) {
      ta->cache = args[++i];
    } else if (!strcmp(a, "--size") && hasNext) {
      char *end;
      ta->size = static_cast<int>(strtol(args[++i], &end, 10));
      if (*end || ta->size < 1 || ta->size > PThumbCell) return bad("--size takes 1 to 320");
    } else if (!strcmp(a, "--budget") && hasNext) {
      char *end;
      ta->budget = strtol(args[++i], &end, 10);
      if (*end || ta->budget < 0) return bad("--budget takes KB");
    } else if (!strcmp(a, "-o") && hasNext) {
      ta->pattern = args[++i];
    } else if (!strcmp(a, "--json")) {
      ta->json = true;
    } else if (a[0] == '-' && a[1]) {
      return bad("unknown or incomplete option");
    } else if (!ta->catalog) {
      ta->catalog = a;
    } else {
      return bad("one CATALOG only");
    }
  }
  if (!ta->catalog) return bad("CATALOG is required");
  if (ta->pattern) {
    const auto sfx = CliSuffix(ta->pattern);
    if (!CliSameSuffix(sfx, "jpg") && !CliSameSuffix(sfx, "jpeg") && !CliSameSuffix(sfx, "ppm"))
      return bad("PATTERN must end in .jpg, .jpeg or .ppm");
  }
  return kOK;
}

bool WriteThumb(const _ImgStruct &ib, const std::string &path) {
  CliOutputFile of;
  if (!of.Create(path)) return false;
  if (CliSameSuffix(CliSuffix(path), "ppm")) {
    if (!CliWritePNM(of, ib.img, static_cast<size_t>(ib.rowsize), ib.xres, ib.yres, 3)) return false;
  } else {
    _ImgWriteBuf wb{};
    wb.xres = ib.xres;
    wb.yres = ib.yres;
    wb.rowsize = ib.rowsize;
    wb.pixAspect = 1.0f;
    wb.csp = &ICS_sRGB;
    wb.img = ib.img;
    wb.info.flags = IIFquality;
    wb.info.quality = 90;
    if (IWInterfaceJPEG.WriteImage(of.temp_path().c_str(), &wb) <= 0) {
      DMESSAGEF(DMCsystem, "%s: the JPEG writer failed", path.c_str());
      return false;
    }
  }
  return of.Commit();
}

void JsonString(const char *s) {
  putchar('"');
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
    if (*p == '"' || *p == '\\')
      printf("\\%c", *p);
    else if (*p < 0x20)
      printf("\\u%04x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}

int RunThumbs(std::span<char *> args) {
  for (const char *a : args)
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(kThumbsUsage, stdout);
      return kOK;
    }
  ThumbsArgs ta;
  if (const int rc = ParseThumbsArgs(args, &ta); rc != kOK) {
    fputs(kThumbsUsage, stderr);
    return rc;
  }
  PCatalogFile cat;
  if (!cat.Open(ta.catalog, PCatalogFile::PCFread)) return kFail;
  const std::string folder = ta.cache.empty() ? PdefaultThumbnailFolder() : ta.cache;
  if (folder.empty()) {
    DMESSAGE(DMCresource, "thumbs: no cache folder (set XDG_CACHE_HOME or HOME, or give --cache)");
    return kFail;
  }
  PThumbnailer tn(folder.c_str());
  if (!tn.GetCacheDirectory()[0]) return kFail;
  if (ta.budget >= 0) tn.SetCacheSize(static_cast<int>(ta.budget));

  const long total = cat.db()->TotalRecords();
  const bool progress = isatty(2) && !ta.json;
  const auto start = std::chrono::steady_clock::now();
  int cached = 0, made = 0, icons = 0, failedWrites = 0;
  if (ta.json) fputs("[", stdout);
  std::vector<DBRecord> batch(256, DBRecord(&cat.header()));
  long done = 0;
  for (int pos = 0;;) {
    const int got = cat.db()->GetRecords(batch.data(), static_cast<int>(batch.size()), pos);
    if (got <= 0) break;
    pos += got;
    for (int i = 0; i < got; i++, done++) {
      const DBRecord &rec = batch[static_cast<size_t>(i)];
      _ImgStruct im{};
      im.xres = im.yres = ta.size;
      im.csp = &ICS_sRGB;
      tn.GetThumbnail(&im, rec);
      const char *status = "bad";
      switch (tn.LastSource()) {
        case PThumbnailer::kCached: status = "cached", cached++; break;
        case PThumbnailer::kMade: status = "made", made++; break;
        case PThumbnailer::kMissing: status = "missing", icons++; break;
        default: icons++; break;
      }
      const char *file = PDBgetField(rec, PDBFfile).GetString(0);
      if (!file) file = "";
      if (ta.pattern && im.img && !WriteThumb(im, CliExpandPattern(ta.pattern, file))) failedWrites++;
      if (ta.json) {
        printf("%s\n  {\"file\": ", done ? "," : "");
        JsonString(file);
        printf(", \"status\": \"%s\"", status);
        if (tn.LastSheet() > 0 && (tn.LastSource() == PThumbnailer::kCached || tn.LastSource() == PThumbnailer::kMade)) {
          const _ImgRect &r = tn.LastRect();
          printf(", \"sheet\": %d, \"rect\": [%d, %d, %d, %d]", tn.LastSheet(), r.xleft, r.ytop, r.xright, r.ybottom);
        }
        fputs("}", stdout);
      }
      PfreeImage(&im);
      if (progress) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fprintf(stderr, "\r%ld of %ld records, %.1f/s   ", done + 1, total, secs > 0 ? (done + 1) / secs : 0.0);
      }
    }
  }
  if (progress) fputc('\n', stderr);
  const bool synced = tn.SyncCache();
  if (ta.json)
    fputs("\n]\n", stdout);
  else
    printf("%d found in the cache, %d made, %d icons\n", cached, made, icons);
  return (synced && failedWrites == 0 && cat.db()->OK()) ? kOK : kFail;
}

const CliVerb kThumbsVerbs[] = {
    {"thumbs", "CATALOG [--cache DIR] [--size N] [-o PATTERN] [--json]: thumbnails through the cache", RunThumbs},
};

}  // namespace

std::span<const CliVerb> ThumbsVerbs() { return kThumbsVerbs; }
