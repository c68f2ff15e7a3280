// Toolkit-neutral platform services: file types by suffix, the folders of
// mounted volumes, and the per-user paths.
#include <sys/stat.h>

#include <QTest>
#include <cstdlib>
#include <fstream>

#include "core/pfiletypes.h"
#include "core/puserpaths.h"
#include "core/pvolumes.h"
#include "testutil.h"

class ServicesTest : public QObject {
  Q_OBJECT

 private slots:
  void fileTypes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("creator");
    // The upper-case suffix here and the mixed-case one of the tiff row show that case does not
    // matter.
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
    // Codes are four characters long, so the trailing blank belongs to this one.
    QTest::newRow("openexr") << "d.exr"
                             << "EXR "
                             << "????";
    QTest::newRow("web page") << "index.html"
                              << "HTML"
                              << "????";
    // The suffix is looked for in the last part of the path only. Otherwise the folder's .jpg
    // would make this a JPEG.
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
    // An empty type in the table stands for code 0, the answer for an unknown suffix. It cannot go
    // through FourCC, which needs four characters.
    PCode want = type.isEmpty() ? 0 : FourCC(type.toStdString());
    QCOMPARE(PfileType(p), want);
    QCOMPARE(FourCCText(PfileCreator(p)), creator.toStdString());
  }

  void typeSuffixes() {
    QCOMPARE(std::string(PtypeSuffix(FourCC("CTLG"))), std::string("ctg"));
    QCOMPARE(std::string(PtypeSuffix(FourCC("JPEG"))), std::string("jpg"));
    // An unknown code gives an empty text, not null, so callers can append it to a name directly.
    QCOMPARE(std::string(PtypeSuffix(FourCC("????"))), std::string(""));
  }

  void volumes() {
    testutil::TempDir dir;
    // file() only puts the path together, so the folders have to be made below, and "missing"
    // stays missing.
    std::string media = dir.file("media"), mnt = dir.file("mnt");
    mkdir(media.c_str(), 0700);
    mkdir(mnt.c_str(), 0700);
    // Made before CAMERA but expected after it, so the result is checked to be in name order.
    mkdir((media + "/USB").c_str(), 0700);
    mkdir((media + "/CAMERA").c_str(), 0700);
    mkdir((mnt + "/.hidden").c_str(), 0700);
    std::ofstream(mnt + "/notafolder") << "x";
    // The root that does not exist, the hidden folder and the plain file are passed over without
    // an error, which leaves the two folders under media.
    auto v = PmountedVolumes({media, dir.file("missing"), mnt});
    QCOMPARE(int(v.size()), 2);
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
    // Copied at once, because the pointer from getenv need not stay valid when the environment
    // changes.
    std::string home = saved ? saved : "";
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    QVERIFY(PpreferencesPath().empty());
    QVERIFY(PerrorLogPath().empty());
    QVERIFY(PthumbnailDir().empty());
    // One variable is enough for its own path, even with HOME still unset.
    setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    QCOMPARE(PerrorLogPath(), std::string("/somewhere/state/ostravue/ostravue.log"));
    unsetenv("XDG_STATE_HOME");
    // The slash at the end must not turn into a double one in the result.
    setenv("HOME", "/home/ana/", 1);
    QCOMPARE(PpreferencesPath(), std::string("/home/ana/.config/ostravue/preferences"));
    if (saved) setenv("HOME", home.c_str(), 1);
  }

  void makeFolders() {
    testutil::TempDir dir;
    std::string deep = dir.file("a/b/c");
    // One call makes all three levels.
    QVERIFY(PmakeFolders(deep, 0700));
    QVERIFY(PmakeFolders(deep, 0700));  // exists already
    std::ofstream(dir.file("file")) << "x";
    // Something already at the path counts as success only if it is a folder.
    QVERIFY(!PmakeFolders(dir.file("file"), 0700));
    QVERIFY(!PmakeFolders(dir.file("file/sub"), 0700));
    QCOMPARE(PparentFolder("/a/b"), std::string("/a"));
    // The root is the parent of a top-level name. A bare name has no parent, and the answer is
    // empty.
    QCOMPARE(PparentFolder("/a"), std::string("/"));
    QCOMPARE(PparentFolder("a"), std::string(""));
  }
};

QTEST_APPLESS_MAIN(ServicesTest)
#include "services_test.moc"
