// Fuzz target: reading a database header (magic, variables, the field
// information block, unknown variables and blocks, and a derived header's
// string list and record list block) from arbitrary text, then writing it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "db/dbase.h"

namespace {

class FuzzHeader : public DBHeader {
 public:
  FuzzHeader() {
    cams_fi.Field("Model", DBDTstring);
    cams_fi.Field("Gain", DBDTfloat, nullptr, DBFDmulti);
    cams.Init(&cams_fi, 0);
    hvars = new DBHeaderLink("Recent", recent, sizeof recent, hvars);
    hvars = new DBHeaderLink("Counts", counts, 4, hvars);
    hvars = new DBHeaderLink("Weights", weights, 3, hvars);
    hvars = new DBHeaderLink("Cameras", this, WriteCams, ReadCams, 4000, hvars);
  }
  ~FuzzHeader() override { Sync(); }
  static int WriteCams(void *o, std::ostream *os, int) {
    return static_cast<FuzzHeader *>(o)->cams.Write(os, '|');
  }
  static int ReadCams(void *o, std::istream *is) {
    auto *h = static_cast<FuzzHeader *>(o);
    h->cams.Init(&h->cams_fi, 0);
    int n = h->cams.Read(is);
    if (n < 0 || is->get() != '}') return -1;
    is->ignore(1 << 20, '\n');
    return n;
  }
  char recent[300] = {};
  int counts[4] = {};
  float weights[3] = {};
  DBFieldInfo cams_fi;
  DBRecordList cams;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *devnull = fopen("/dev/null", "w")) stderr = devnull;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  {
    // As a database file: with and without the magic line.
    std::stringstream file(std::string(DBHeader::magic) + text);
    FuzzHeader h;
    if (h.Attach(&file, false) > 0) {
      h.GetVars()->InsertSVal("x", 0);
      h.GetVars()->FindVar("Recent")->InsertSVal("inserted value", 1);
      h.GetVars()->FindVar("Recent")->DeleteSVal(0);
      // A changed header is padded to its HeaderSize: keep the in-memory
      // file small (a real file gets the padding written in chunks).
      if (h.GetSize() <= (1 << 20)) {
        h.SetChangedFlag(true);
        h.Sync();
      }
      std::stringstream copy(file.str());
      FuzzHeader again;
      again.Attach(&copy, true);
    }
  }
  {
    // As a preferences-style chain without magic.
    std::istringstream is(text);
    FuzzHeader h;
    h.GetVars()->ScanVars(&is);
    std::ostringstream os;
    h.GetVars()->WriteVars(&os, 1);
  }
  return 0;
}
