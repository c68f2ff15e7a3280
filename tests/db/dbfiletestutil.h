// Shared pieces of the database file tests: a test schema, records made
// from a number, and an open database on a scratch file.
#ifndef OSTRAVUE_TESTS_DBFILETESTUTIL_H
#define OSTRAVUE_TESTS_DBFILETESTUTIL_H

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "db/dbaccess.h"

namespace dbfiletest {

inline std::string Last(DMsgClass cls) {
  return dmessage_record[cls] ? dmessage_record[cls] : "";
}
inline void Forget() {
  for (auto &r : dmessage_record) r = nullptr;
}

// The schema of the tests: three index fields and a few others.
enum { kName, kFolder, kSize, kKeywords, kValues, kRatio, kNote, kNFields };

class TestHeader : public DBHeader {
 public:
  explicit TestHeader(bool bigEndianBlocks = false) : big_(bigEndianBlocks) {}
  ~TestHeader() override { Sync(); }
  void SetDefaults() override {
    DBHeader::SetDefaults();
    if (big_) bigendfile = 1;
    Field("Name", DBDTstring, nullptr, DBFDindex);
    Field("Folder", DBDTstring, nullptr, DBFDindex);
    Field("Size", DBDTint, nullptr, DBFDindex);
    Field("Keywords", DBDTstring, nullptr, DBFDmulti);
    Field("Values", DBDTint, nullptr, DBFDmulti);
    Field("Ratio", DBDTfloat);
    Field("Note", DBDTstring);
  }

 private:
  bool big_;
};

inline DBRecord MakeRecord(const DBFieldInfo *fi, int i, int noteLen = 0) {
  DBRecord r(fi);
  r.SetField(kName, ("IMG_" + std::to_string(i) + ".JPG").c_str());
  r.SetField(kFolder, ("/photos/" + std::to_string(i % 7)).c_str());
  r.SetField(kSize, static_cast<long>(1000 + i));
  const char *kw[] = {"sea", "sky", i % 2 ? "odd" : "even"};
  r.SetField(kKeywords, kw, 3);
  long vals[] = {i, -i, i * 3};
  r.SetField(kValues, vals, 3);
  r.SetField(kRatio, 0.5f * i);
  if (noteLen) r.SetField(kNote, (std::to_string(i) + std::string(noteLen, 'a' + i % 26)).c_str());
  return r;
}

// An open database on a file of the test's scratch folder.
struct Db {
  std::string path;
  std::unique_ptr<std::fstream> fs;
  std::unique_ptr<TestHeader> hdr;
  std::unique_ptr<DBAccess> db;
  bool opened = false;

  Db(const std::string &p, bool create, bool readonly = false, bool big = false) : path(p) {
    auto mode = std::ios::in | std::ios::binary;
    if (!readonly) mode |= std::ios::out;
    if (create) mode |= std::ios::trunc | std::ios::out;
    fs.reset(new std::fstream(p, mode));
    hdr.reset(new TestHeader(big));
    db.reset(new DBAccess);
    opened = db->Init(hdr.get(), fs.get(), readonly);
  }
  ~Db() { Shut(); }
  bool Shut() {
    bool ok = true;
    if (db && db->IsOpen()) ok = db->Close();
    db.reset();
    hdr.reset();
    fs.reset();
    return ok;
  }
  int Blocks() const {
    int n = 0;
    for (DBAccess *b = db.get(); b; b = b->Next()) ++n;
    return n;
  }
  std::vector<DBRecord> All() {
    // Records of the readable blocks (TotalRecords is -1 with a bad block).
    long n = 0;
    for (DBAccess *b = db.get(); b; b = b->Next()) n += std::max(b->NRecords(), 0);
    std::vector<DBRecord> out(n);
    int got = out.empty() ? 0 : db->GetRecords(out.data(), static_cast<int>(out.size()), 0);
    out.resize(got);
    return out;
  }
};

// Names of the records of a database, as a sorted list.
inline std::vector<std::string> Names(std::vector<DBRecord> recs) {
  std::vector<std::string> v;
  for (auto &r : recs) v.push_back(r[kName].GetString());
  std::sort(v.begin(), v.end());
  return v;
}

inline std::vector<char> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dbfiletest

using namespace dbfiletest;

#endif
