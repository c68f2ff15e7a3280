// Toolkit-neutral platform services: file types by suffix, the folders of
// mounted volumes, and the per-user paths.
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <cstdlib>
#include <fstream>

#include "core/prefs/pfiletypes.h"
#include "core/prefs/puserpaths.h"
#include "core/prefs/pvolumes.h"
#include "testutil.h"

// Checks small services that work on paths, environment variables and folders, comparing their
// results with known answers. Tests that touch the disk build their own scratch folder, which goes
// away with its TempDir at the end of the function. Environment, file mask and current folder
// belong to the whole process, so the tests that change them save the old value first and put it
// back.
class ServicesTest : public QObject {
  Q_OBJECT

 private slots:
  void fileTypes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("creator");
    QTest::newRow("catalog") << "/p/Family.CTG"
                             << "CTLG"
                             << "Corv";
    QTest::newRow("jpeg") << "a.jpeg"
                          << "JPEG"
                          << "????";
    QTest::newRow("tiff") << "/x.y/b.Tif"
                          << "TIFF"
                          << "????";
    QTest::newRow("radiance") << "c.hdr"
                              << "RGBE"
                              << "????";
    // A type code has four characters, so the blank at the end is part of it.
    QTest::newRow("openexr") << "d.exr"
                             << "EXR "
                             << "????";
    QTest::newRow("web page") << "index.html"
                              << "HTML"
                              << "????";
    // Only a dot in the last part of the path starts a suffix; the .jpg here belongs to the
    // folder.
    QTest::newRow("dot in folder only") << "/a.jpg/noext"
                                        << ""
                                        << "????";
    QTest::newRow("unknown") << "e.png"
                             << ""
                             << "????";
  }
  void fileTypes() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QString, creator);
    std::string p = path.toStdString();
    // An unknown type is the code 0, which the table writes as an empty string.
    PCode want = type.isEmpty() ? 0 : FourCC(type.toStdString());
    QCOMPARE(PfileType(p), want);
    QCOMPARE(FourCCText(PfileCreator(p)), creator.toStdString());
  }

  void typeSuffixes() {
    QCOMPARE(std::string(PtypeSuffix(FourCC("CTLG"))), std::string("ctg"));
    // Several suffixes can lead to one type, but a type gives back a single one: a.jpeg is read as
    // JPEG, and JPEG yields jpg.
    QCOMPARE(std::string(PtypeSuffix(FourCC("JPEG"))), std::string("jpg"));
    // A code without a suffix gives an empty string rather than a null pointer, so callers can
    // build a string from it directly.
    QCOMPARE(std::string(PtypeSuffix(FourCC("????"))), std::string(""));
  }

  void volumes() {
    testutil::TempDir dir;
    std::string media = dir.file("media"), mnt = dir.file("mnt");
    mkdir(media.c_str(), 0700);
    mkdir(mnt.c_str(), 0700);
    mkdir((media + "/USB").c_str(), 0700);
    mkdir((media + "/CAMERA").c_str(), 0700);
    mkdir((mnt + "/.hidden").c_str(), 0700);
    std::ofstream(mnt + "/notafolder") << "x";
    // A missing root is passed over without failing the call. The folder mnt adds nothing, since
    // it holds only a hidden folder and a plain file.
    auto v = PmountedVolumes({media, dir.file("missing"), mnt});
    QCOMPARE(int(v.size()), 2);
    // USB was made first, yet CAMERA comes first: the names within a root are sorted.
    QCOMPARE(v[0], media + "/CAMERA");
    QCOMPARE(v[1], media + "/USB");
    auto roots = PvolumeRoots("ana");
    QCOMPARE(int(roots.size()), 3);
    QCOMPARE(roots[0], std::string("/media/ana"));
    QCOMPARE(roots[1], std::string("/run/media/ana"));
    QCOMPARE(roots[2], std::string("/mnt"));
  }

  // Without HOME and the XDG variables there is no path at all, never a
  // fixed name in a shared folder.
  void pathsWithoutHome() {
    const char *saved = getenv("HOME");
    // Copied at once, because the pointer from getenv may not stay valid when the environment
    // changes. Later, saved only tells whether HOME was set.
    std::string home = saved ? saved : "";
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    QVERIFY(PpreferencesPath().empty());
    QVERIFY(PerrorLogPath().empty());
    QVERIFY(PthumbnailDir().empty());
    // An absolute XDG folder is enough by itself, even without HOME.
    setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    QCOMPARE(PerrorLogPath(), std::string("/somewhere/state/ostravue/ostravue.log"));
    unsetenv("XDG_STATE_HOME");
    // The slash at the end must not be doubled in the result.
    setenv("HOME", "/home/ana/", 1);
    QCOMPARE(PpreferencesPath(), std::string("/home/ana/.config/ostravue/preferences"));
    if (saved) setenv("HOME", home.c_str(), 1);
  }

  void makeFolders() {
    testutil::TempDir dir;
    std::string deep = dir.file("a/b/c");
    QVERIFY(PmakeFolders(deep, 0700));
    QVERIFY(PmakeFolders(deep, 0700));  // exists already
    std::ofstream(dir.file("file")) << "x";
    // Something exists at this path, but it is a file, so the call fails; a plain file further up
    // the path fails as well.
    QVERIFY(!PmakeFolders(dir.file("file"), 0700));
    QVERIFY(!PmakeFolders(dir.file("file/sub"), 0700));
    QCOMPARE(PparentFolder("/a/b"), std::string("/a"));
    QCOMPARE(PparentFolder("/a"), std::string("/"));
    // A name without a slash has no parent to give, so the result is empty and not the current
    // folder.
    QCOMPARE(PparentFolder("a"), std::string(""));
  }

  // The folders made are private whatever the file-creation mask; one that
  // exists already keeps its mode.
  void madeFoldersArePrivate_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("no mask") << 0;
    QTest::newRow("usual mask") << 022;
    // Making a folder with 0700 under this mask leaves 0500, where an ordinary user cannot create
    // the next level. The mode therefore has to be set explicitly before going deeper.
    QTest::newRow("mask taking the owner's write") << 0277;
  }
  void madeFoldersArePrivate() {
    QFETCH(int, mask);
    testutil::TempDir dir;
    QVERIFY(mkdir(dir.file("kept").c_str(), 0755) == 0);
    // The mask in force may have narrowed the mode given to mkdir; chmod sets exactly 0755.
    chmod(dir.file("kept").c_str(), 0755);
    mode_t saved = umask(mode_t(mask));
    bool made = PmakeFolders(dir.file("kept/new/deeper"), 0700);
    // Restored before the result is checked, because a failing check leaves the function at once.
    umask(saved);
    QVERIFY(made);
    auto mode = [&](const char *name) {
      struct stat st {};
      // A folder that is missing gives -1, which no expected mode can match.
      return stat(dir.file(name).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    QCOMPARE(mode("kept"), 0755);
    QCOMPARE(mode("kept/new"), 0700);
    QCOMPARE(mode("kept/new/deeper"), 0700);
  }

  // Absolute names fold ".", ".." and doubled slashes without looking at
  // the files; relative names are taken from the current folder.
  void absolutePaths_data() {
    QTest::addColumn<QString>("path");
    // "@" stands for the current folder, "^" for the folder above it.
    QTest::addColumn<QString>("want");
    QTest::newRow("plain") << "/x/y.ctg"
                           << "/x/y.ctg";
    QTest::newRow("dots and slashes") << "/x/./y//z/"
                                      << "/x/y/z";
    QTest::newRow("dot dot") << "/a/b/../../c.ctg"
                             << "/c.ctg";
    // The root has no parent, so the step up is dropped.
    QTest::newRow("dot dot at the root") << "/../x"
                                         << "/x";
    QTest::newRow("root") << "//"
                          << "/";
    // An empty name stays empty instead of becoming the current folder.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("relative") << "p/q.ctg"
                              << "@/p/q.ctg";
    // The first step up cancels p, the second leaves the current folder.
    QTest::newRow("relative dot dot") << "p/../../q.ctg"
                                      << "^/q.ctg";
    QTest::newRow("dot") << "."
                         << "@";
  }
  void absolutePaths() {
    QFETCH(QString, path);
    QFETCH(QString, want);
    testutil::TempDir dir;
    char *start = getcwd(nullptr, 0);
    QVERIFY(start);
    QVERIFY(chdir(dir.path().c_str()) == 0);
    // Read back from the system, since the scratch folder's path may run through symbolic links
    // and getcwd gives the resolved name.
    char *here = getcwd(nullptr, 0);
    std::string got = PabsolutePath(path.toStdString());
    std::string expect = want.toStdString();
    const std::string cwd = here;
    if (!expect.empty() && expect[0] == '@') expect = cwd + expect.substr(1);
    if (!expect.empty() && expect[0] == '^')
      expect = cwd.substr(0, cwd.rfind('/')) + expect.substr(1);
    // Back to the starting folder before the comparison can return and before the scratch folder
    // goes away.
    QVERIFY(chdir(start) == 0);
    free(here);
    free(start);
    QCOMPARE(got, expect);
  }

  void sameFile_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("one name") << "f.ctg"
                              << "f.ctg" << true;
    QTest::newRow("two spellings") << "f.ctg"
                                   << "sub/../f.ctg" << true;
    QTest::newRow("symbolic link") << "f.ctg"
                                   << "soft.ctg" << true;
    // Both names are real files with no link to follow, so comparing paths cannot show they are
    // one; the identity of the file itself has to be compared.
    QTest::newRow("hard link") << "hard.ctg"
                               << "f.ctg" << true;
    QTest::newRow("other file") << "f.ctg"
                                << "g.ctg" << false;
    QTest::newRow("one missing") << "f.ctg"
                                 << "gone.ctg" << false;
    // Nothing on disk can be compared here, so the folded names decide.
    QTest::newRow("missing, same name") << "gone.ctg"
                                        << "./sub/../gone.ctg" << true;
    QTest::newRow("missing, other names") << "gone.ctg"
                                          << "lost.ctg" << false;
  }
  void sameFile() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    testutil::TempDir dir;
    std::ofstream(dir.file("f.ctg")) << "f";
    std::ofstream(dir.file("g.ctg")) << "g";
    // The folder must exist, because the system looks it up when it resolves sub/../f.ctg.
    QVERIFY(mkdir(dir.file("sub").c_str(), 0700) == 0);
    QVERIFY(symlink(dir.file("f.ctg").c_str(), dir.file("soft.ctg").c_str()) == 0);
    QVERIFY(link(dir.file("f.ctg").c_str(), dir.file("hard.ctg").c_str()) == 0);
    // Joined as plain text so that "./" and "../" reach PsameFile unfolded.
    const std::string root = dir.path().string() + "/";
    QCOMPARE(PsameFile(root + a.toStdString(), root + b.toStdString()), same);
  }
};

QTEST_APPLESS_MAIN(ServicesTest)
#include "services_test.moc"
