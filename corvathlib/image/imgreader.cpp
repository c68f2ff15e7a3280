// The reader registry, suffix matching, file names, opening a picture file
// with the right reader, and reporting a reader's error.
#include "image/imgreader.h"

#include <cstring>

namespace {

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The scan stops at index PIREADER_MAX - 1, so even a table without a null entry gives at most 63
// and the result is a valid index.
int RegistryCount() {
  int n = 0;
  while (n < PIREADER_MAX - 1 && PIReaderI[n]) n++;
  return n;
}

}  // namespace

int PaddIReaderI(const _ImgReaderInterface *iri) {
  if (!iri) return 0;
  const int n = RegistryCount();
  // The last slot is kept for the terminating null: with 63 readers n is 63, and storing another
  // would push the null to index 64, past the array.
  if (n >= PIREADER_MAX - 1) return 0;
  PIReaderI[n] = iri;
  PIReaderI[n + 1] = nullptr;
  return 1;
}

int PmatchSuffix(const _ImgReaderInterface *iri, const char *sfx) {
  if (!iri || !iri->suffixList || !sfx || !*sfx) return 0;
  const char *word = iri->suffixList;
  for (;;) {
    const char *s = sfx, *p = word;
    while (*s && *p && *p != '.' && AsciiLower(*s) == AsciiLower(*p)) {
      s++;
      p++;
    }
    // Both strings must end together, so a prefix is not a match: "tif" runs out inside "TIFF" and
    // matches only at the following word "tif".
    if (!*s && (!*p || *p == '.')) return 1;
    while (*p && *p != '.') p++;
    if (!*p) return 0;
    word = p + 1;
  }
}

int PtargetReader(const _ImgReaderInterface **irilist, const char *sfx) {
  if (!irilist) return 0;
  const int count = RegistryCount();
  int n = 0;
  for (int i = 0; i < count; i++)
    if (PmatchSuffix(PIReaderI[i], sfx)) irilist[n++] = PIReaderI[i];
  irilist[n] = nullptr;
  return n;
}

const char *PgetFilename(const char *path) {
  if (!path) return nullptr;
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *PgetSuffix(const char *fname) {
  if (!fname) return "NO FILE";
  // Searching only the last component keeps a dot in a directory name from counting: "a.b/c" has
  // no suffix.
  const char *dot = std::strrchr(PgetFilename(fname), '.');
  if (!dot || !dot[1]) return nullptr;
  return dot + 1;
}

void PreportReaderErr(const _ImgReader *ir) {
  if (!ir || ir->errCode == IREnone) return;
  int code = static_cast<int>(ir->errCode);
  if (code < 0 || code >= IRE_NCODES) code = IREunknown;
  // file and errMsg are bounded by their arrays even if a reader left them
  // unterminated.
  DMESSAGEF(IREClass[code], "%.*s: %s: %.*s", static_cast<int>(sizeof ir->file), ir->file,
            IREMsg[code], static_cast<int>(sizeof ir->errMsg), ir->errMsg);
}

_ImgReader *PopenImageF(const char *fname, int quiet, const _ImgReaderInterface *iri) {
  if (!fname) return nullptr;
  const _ImgReaderInterface *cand[PIREADER_MAX];
  int n;
  if (iri) {
    cand[0] = iri;
    n = 1;
  } else {
    // A name without a suffix passes null here, which PmatchSuffix rejects, so n is 0 and the loop
    // below never runs.
    n = PtargetReader(cand, PgetSuffix(fname));
  }
  // Later registrations take precedence over earlier ones.
  for (int i = n - 1; i >= 0; i--) {
    if (!cand[i]->Open) continue;
    _ImgReader *ir = cand[i]->Open(fname);
    if (!ir) continue;
    if (ir->errCode == IREnone) return ir;
    // Reporting comes before Close because the message is built from fields of ir.
    if (!quiet) PreportReaderErr(ir);
    if (cand[i]->Close) cand[i]->Close(ir);
  }
  return nullptr;
}
