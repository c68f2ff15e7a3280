// Whole-file replacement through a temporary file and rename.
#include "base/atomicfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/dmessage.h"
#include "testutil.h"

namespace {

// A file that cannot be opened also reads as "", so an empty result alone does not prove that the
// file exists.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Entries(const std::filesystem::path &dir) {
  int n = 0;
  for (auto &e : std::filesystem::directory_iterator(dir)) n += e.exists() ? 1 : 0;
  return n;
}

TEST(AtomicFile, CreatesAndReplacesKeepingPermissions) {
  testutil::TempDir dir;
  const std::string path = dir.file("prefs");
  ASSERT_TRUE(WriteFileAtomically(path.c_str(), std::string("first\n")));
  EXPECT_EQ(Slurp(path), "first\n");
  // umask can only be read by setting it, so the second call puts the old value back at once. With
  // a mask of 022 the new file must have mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Under a mask of 022 a new file would get 0644, so finding 0640 afterwards shows that the
  // replaced file's mode was carried over.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::string big(200000, 'z');
  ASSERT_TRUE(WriteFileAtomically(path.c_str(), big));
  EXPECT_EQ(Slurp(path), big);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(WriteFileAtomically(path.c_str(), std::string()));
  EXPECT_EQ(Slurp(path), "");
  EXPECT_EQ(Entries(dir.path()), 1);  // no temporary file is left
}

TEST(AtomicFile, FailureLeavesTargetAndNoTemporaryFile) {
  testutil::TempDir dir;
  // A missing folder: the temporary file cannot even be made.
  EXPECT_FALSE(WriteFileAtomically(dir.file("no/such/prefs").c_str(), std::string("x")));
  EXPECT_EQ(std::string(dmessage_record[DMCsystem]).rfind("Cannot write", 0), 0u);
  // A folder in the target's place: the rename fails after the write.
  const std::string sub = dir.file("taken");
  std::filesystem::create_directory(sub);
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the replacement is tried.
  std::ofstream(sub + "/inside") << "kept";
  EXPECT_FALSE(WriteFileAtomically(sub.c_str(), std::string("x")));
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  EXPECT_EQ(Slurp(sub + "/inside"), "kept");
  // Entries does not descend into folders, so "inside" is not counted; a temporary file left
  // beside "taken" would give 2.
  EXPECT_EQ(Entries(dir.path()), 1);
}

}  // namespace
