// Imports fuzzed bytes as a record file into a list of the catalog's schema,
// as the import command does with a file from outside: the name line's
// separator and its mapping of names to fields, then every record line.
//
// The first byte picks the form: a record file read from disk, or a text
// read directly (cut off or not). What is checked beyond the sanitizers:
//   - a refused text leaves the list as it was;
//   - what was taken writes back as a record file that reads again into
//     as many records, equal to the first reading's.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/ostravue.h"
#include "core/exchange/records/precordfile.h"
#include "core/exchange/records/precordtext.h"
#include "db/dbreclist.h"
#include "scratchfile.h"

namespace {

// The file the records are written back to, beside the scratch file.
const std::string &BackPath() {
  static const std::string path = [] {
    std::string p = std::string(fuzzscratch::Path()) + ".back";
    std::atexit([] { unlink((std::string(fuzzscratch::Path()) + ".back").c_str()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The import reports refused texts on the standard error stream; keep the
  // fuzzer's output readable (sanitizer reports do not go through it).
  if (FILE *devnull = fopen("/dev/null", "w")) stderr = devnull;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);

  DBRecordList list(&PDBFInfo);
  // One record already in the list: a refused text must leave it alone.
  list.NewRecord().SetField(PDBFfile, "kept.jpg");
  int n;
  if (mode == 0) {
    const char *path = fuzzscratch::Write(data + 1, size - 1);
    if (!path) return 0;
    n = PreadRecordFile(path, &list);
  } else {
    n = PreadRecordText(text, "fuzz", &list, mode == 2, true);
  }
  if (n < 0) {
    if (list.GetSize() != 1) abort();
    return 0;
  }
  if (list.GetSize() != 1 + n) abort();
  if (n == 0) return 0;

  std::vector<int> which;
  for (int i = 1; i <= n; i++) which.push_back(i);
  const int written = PwriteRecordFile(BackPath().c_str(), list, which);
  if (written != n) abort();
  DBRecordList again(&PDBFInfo);
  if (PreadRecordFile(BackPath().c_str(), &again) != n) abort();
  for (int i = 0; i < n; i++)
    if (!(again[i] == list[i + 1])) abort();
  return 0;
}
