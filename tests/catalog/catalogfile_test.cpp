// Opening, creating and closing catalog files through PCatalogFile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../db/dbsimfs.h"
#include "base/dmessage.h"
#include "catalog/pcatalogfile.h"
#include "testutil.h"

namespace {

// A path that is not a regular file gives a fixed marker instead of bytes, so a missing file and a
// directory can go through the same before-and-after comparison as real files. A file created by
// mistake would turn the marker into contents and fail that comparison.
std::string Slurp(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "(not a file)";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The record is built on the schema of the catalog header passed in. Subject and location stay
// unset; the database layer still takes the record, as the AddRecords count of 1 expects.
DBRecord Pic(PDBHeader &h, const char *name) {
  DBRecord r(&h);
  r.SetField(PDBFfile, name);
  r.SetField(PDBFnbytes, 1234L);
  r.SetField(PDBFhashval, 99L);
  return r;
}

TEST(CatalogFile, CreateWriteReopenRead) {
  testutil::TempDir dir;
  const std::string path = dir.file("a.ctg");
  {
    PCatalogFile cat;
    ASSERT_TRUE(cat.Create(path.c_str()));
    EXPECT_FALSE(cat.ReadOnly());
    EXPECT_EQ(cat.path(), path);
    DBRecord r = Pic(cat.header(), "x.jpg");
    ASSERT_EQ(cat.db()->AddRecords(&r, 1), 1);
    ASSERT_TRUE(cat.Close());
    EXPECT_FALSE(cat.IsOpen());
  }
  // A second object opens the path, so the record count has to come from the file and not from
  // memory left by the writer.
  PCatalogFile cat;
  ASSERT_TRUE(cat.Open(path.c_str(), PCatalogFile::PCFread));
  EXPECT_TRUE(cat.ReadOnly());
  EXPECT_EQ(cat.db()->TotalRecords(), 1);
}

TEST(CatalogFile, CreateNeverOverwrites) {
  testutil::TempDir dir;
  const std::string path = dir.file("b.ctg");
  Spit(path, "precious");
  PCatalogFile cat;
  EXPECT_FALSE(cat.Create(path.c_str()));
  EXPECT_EQ(Slurp(path), "precious");
  // A planted link to another file is not followed either.
  const std::string target = dir.file("target");
  Spit(target, "other");
  ASSERT_EQ(symlink(target.c_str(), dir.file("c.ctg").c_str()), 0);
  EXPECT_FALSE(cat.Create(dir.file("c.ctg").c_str()));
  EXPECT_EQ(Slurp(target), "other");
}

// Files that are not catalogs are refused and left byte for byte as they were.
TEST(CatalogFile, ForeignFilesAreRefusedUntouched) {
  testutil::TempDir dir;
  const std::string garbage = dir.file("g.ctg");
  Spit(garbage, std::string(5000, 'z'));
  const std::string empty = dir.file("e.ctg");
  Spit(empty, "");
  // The four paths cover wrong contents, no contents, no file and a directory.
  for (const auto &path : {garbage, empty, dir.file("missing.ctg"), dir.path().string()}) {
    SCOPED_TRACE(path);
    const std::string before = Slurp(path);
    PCatalogFile cat;
    EXPECT_FALSE(cat.Open(path.c_str(), PCatalogFile::PCFwriteOrRead));
    EXPECT_FALSE(cat.IsOpen());
    EXPECT_EQ(Slurp(path), before);
  }
}

// A file whose mode denies writing, simulated so that a privileged process
// sees the refusal too: writing is refused with a message, or falls back to
// reading with a warning, and the file is left as it was.
TEST(CatalogFile, ReadOnlyFileFallsBackOrRefusesByMode) {
  simfs::SimFS fs;
  const std::string path = "/cat/r.ctg";
  {
    PCatalogFile cat;
    ASSERT_TRUE(cat.Create(path.c_str(), &fs));
    DBRecord r = Pic(cat.header(), "x.jpg");
    ASSERT_EQ(cat.db()->AddRecords(&r, 1), 1);
    ASSERT_TRUE(cat.Close());
  }
  fs.readOnly.insert(path);
  const std::string before = fs.Current(path);
  const struct {
    PCatalogFile::PCFMode mode;
    bool opens;
    DMsgClass cls;
    const char *message;  // empty: none of that class
  } cases[] = {
      {PCatalogFile::PCFwrite, false, DMCresource, "Catalog '/cat/r.ctg' is read-only"},
      {PCatalogFile::PCFwriteOrRead, true, DMCwarning, "Database file '/cat/r.ctg' is read-only"},
      {PCatalogFile::PCFread, true, DMCwarning, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    dmessage_record[c.cls] = nullptr;
    PCatalogFile cat;
    ASSERT_EQ(cat.Open(path.c_str(), c.mode, &fs), c.opens);
    EXPECT_STREQ(dmessage_record[c.cls] ? dmessage_record[c.cls] : "", c.message);
    if (c.opens) {
      EXPECT_TRUE(cat.ReadOnly());
      EXPECT_EQ(cat.db()->TotalRecords(), 1);
      EXPECT_TRUE(cat.Close());
    }
    EXPECT_EQ(fs.Current(path), before);
  }
}

}  // namespace
