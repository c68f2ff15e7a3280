// Writes a few small databases into a folder, as seeds for the database file
// fuzz target: little- and big-endian blocks, several blocks, multi-valued
// fields of every type, a partial trailing block.
//   db_file_fuzz_seeds FOLDER
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "db/dbaccess.h"

namespace {

class SeedHeader : public DBHeader {
 public:
  explicit SeedHeader(bool big) : big_(big) {}
  // Runs while the object is still a SeedHeader; during the base destructor, virtual calls no
  // longer reach the overrides here.
  ~SeedHeader() override { Sync(); }
  void SetDefaults() override {
    DBHeader::SetDefaults();
    // Takes the opposite of bigendian, so the file is marked big-endian where bigendian is false.
    if (big_) bigendfile = !bigendian;
    // Make addresses the fields by number, 0 to 6 in this order, so a change here must be matched
    // there.
    Field("Name", DBDTstring, nullptr, DBFDindex);
    Field("Folder", DBDTstring, nullptr, DBFDindex);
    Field("Size", DBDTint, nullptr, DBFDindex);
    Field("Keywords", DBDTstring, nullptr, DBFDmulti);
    Field("Values", DBDTint, nullptr, DBFDmulti);
    Field("Ratios", DBDTfloat, nullptr, DBFDmulti);
    Field("Ratio", DBDTfloat);
  }

 private:
  bool big_;
};

bool Make(const std::string &path, bool big, int nrecs, int noteLen, bool tail) {
  {
    // Truncation creates a missing file and empties an existing one, so reruns start afresh.
    std::fstream fs(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    SeedHeader hdr(big);
    // Declared last and so destroyed first, while the header and stream it was given still exist.
    DBAccess db(&hdr, &fs, false);
    if (!db.IsOpen()) return false;
    for (int i = 0; i < nrecs; ++i) {
      DBRecord r(&hdr);
      r.SetField(0, ("IMG_" + std::to_string(i) + std::string(noteLen, 'x') + ".JPG").c_str());
      r.SetField(1, i % 3 ? "/photos/a" : "/photos/b");
      r.SetField(2, static_cast<long>(i * 100));
      const char *kw[] = {"sea", "sky", i % 2 ? "odd" : "even"};
      // Passes one to three keywords: record 4 gets two, record 5 gets all three, ending in "odd".
      r.SetField(3, kw, 1 + i % 3);
      long v[] = {i, -i, 7};
      r.SetField(4, v, 3);
      float f[] = {0.5f * i, 2.0f};
      r.SetField(5, f, 2);
      r.SetField(6, 1.25f * i);
      db.AddRecord(r);
    }
    if (!db.Close()) return false;
  }
  // Appended only after the block above has destroyed the stream, so the extra bytes follow
  // everything the database wrote.
  if (tail) std::ofstream(path, std::ios::app | std::ios::binary) << std::string(100, 'z');
  return true;
}

}  // namespace

const char kUsage[] =
    "usage: db_file_fuzz_seeds FOLDER\n"
    "\n"
    "Writes seed databases for db_file_fuzz into FOLDER, which must exist.\n";

int main(int argc, char **argv) {
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    std::cout << kUsage;
    return std::cout.flush() ? 0 : 1;
  }
  // Anything else that looks like an option is a mistake, not a folder name.
  if (argc != 2 || argv[1][0] == '-') {
    std::cerr << kUsage;
    return 2;
  }
  std::string dir = argv[1];
  // The chain stops at the first failure, leaving later seeds unwritten. In two-blocks.ctg, 200
  // padding characters in each of 300 names add 60,000 characters.
  bool ok = Make(dir + "/little.ctg", false, 40, 0, false) &&
            Make(dir + "/big.ctg", true, 40, 0, false) &&
            Make(dir + "/two-blocks.ctg", false, 300, 200, false) &&
            Make(dir + "/tail.ctg", false, 5, 0, true) &&
            Make(dir + "/empty.ctg", false, 0, 0, false);
  return ok ? 0 : 1;
}
