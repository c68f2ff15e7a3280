// Fuzz target: reading record lists (name line and record lines) from
// arbitrary text, then writing what was read and reading that back.
//
// The first input byte picks how the list is read: with the schema's own
// name line taken from the input, under a caller's schema without a name
// line, or into a list without schema through a caller's empty schema.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "db/dbase.h"

namespace {

DBFieldInfo &Schema() {
  static DBFieldInfo *fi = [] {
    auto *s = new DBFieldInfo;
    s->Field("File", DBDTstring, "File name", DBFDindex);
    s->Field("Size", DBDTint, "Bytes", DBFDindex);
    s->Field("Keywords", DBDTstring, "Keywords", DBFDmulti);
    s->Field("Exposure", DBDTfloat, "Exposure");
    s->Field("Marks", DBDTint, "Marks", DBFDmulti);
    s->Field("Any", DBDTunknown, "Anything", DBFDmulti);
    s->SortOrder().AddSort(1, true);
    s->SortOrder().AddSort(0);
    return s;
  }();
  return *fi;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Diagnostics go to the standard error stream; keep the fuzzer's output
  // readable (sanitizer reports do not go through this stream).
  if (FILE *devnull = fopen("/dev/null", "w")) stderr = devnull;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int mode = data[0] % 3;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::istringstream is(text);
  DBFieldInfo names;  // outlives the list whose records may use it
  DBRecordList list;
  char sep = 0;
  if (mode == 0) {
    list.Init(&Schema(), 0);
    list.Read(&is, &sep);
  } else if (mode == 1) {
    list.Init(&Schema(), 0);
    sep = '\t';
    list.Read(&is, &sep, &Schema());
  } else {
    list.Read(&is, &sep, &names);
  }
  list.Sort();
  list.Compact(true);
  for (int i = 0; i < list.GetSize(); i++) {
    list[i].HashIndex();
    list.FindRecord(list[i]);
  }
  std::stringstream out;
  list.Write(&out, sep && sep != '"' ? sep : '\t');
  DBRecordList again(list.GetFieldInfo() ? list.GetFieldInfo() : &Schema());
  again.Read(&out);
  return 0;
}
