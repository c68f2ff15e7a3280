// The preferences file: defaults, every variable through a write and a
// read, the migration and camera-response blocks, damaged files and folders
// that cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/dmessage.h"
#include "cache/cache.h"
#include "core/prefs/ppreferences.h"
#include "files/pfiles.h"
#include "testutil.h"

namespace {

// Each test drives the preferences code through its globals: most write a preferences file, call
// InitPreferences to read it, check the globals and then call SavePreferences to compare what
// lands on disk. That state outlives a test, so Fresh() runs before each one, gives it a new home
// folder and resets what the last one left. Errors are seen in two places: the last message of a
// class in dmessage_record, and the text of the log file. Globals that steer the reading, such as
// the response schema or a preset file path, have to be set before InitPreferences.
std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spill(const std::string &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
}

// A class without a message holds a null pointer, from which std::string must not be built. The
// empty string lets a comparison fail with readable output instead.
std::string Recorded(DMsgClass cls) {
  return dmessage_record[cls] ? dmessage_record[cls] : "";
}

// The camera-response schema: three names and three coefficient lists.
DBFieldInfo *ResponseSchema() {
  // Built on the first call and never deleted, so the pointer a test puts in gCamResponseSchema
  // stays valid for the whole run.
  static DBFieldInfo *fi = [] {
    auto *f = new DBFieldInfo;
    // The order of these calls gives the column numbers the tests use: gCamResponse[0][1] is Model
    // and gCamResponse[0][4] is Green.
    f->Field("Make", DBDTstring);
    f->Field("Model", DBDTstring);
    f->Field("Version", DBDTstring);
    // DBFDmulti lets a field hold several values, written with commas inside one column, as in
    // 0.5,0.25.
    f->Field("Red", DBDTfloat, nullptr, DBFDmulti);
    f->Field("Green", DBDTfloat, nullptr, DBFDmulti);
    f->Field("Blue", DBDTfloat, nullptr, DBFDmulti);
    return f;
  }();
  return fi;
}

}  // namespace

class PrefsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  // Text form of the scratch folder's path, renewed together with dir. Expected paths are built
  // from it, so it must not outlive that folder.
  std::string home;

  // A fresh user: HOME and the XDG folders inside a new scratch folder.
  void Fresh() {
    // Comes first, while the folder used by the preceding test still exists; replacing dir below
    // destroys that folder's owner.
    DonePreferences();
    // With an empty name InitPreferences works the path out from the environment. A name already
    // set is used as it is, which unwritableFolder relies on.
    gPrefFile[0] = '\0';
    gCamResponseSchema = nullptr;
    // The new folder is made before the old one is let go, so two tests in a row cannot get the
    // same path.
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    setenv("HOME", home.c_str(), 1);
    // These variables take precedence over HOME. Left set, they would lead the tests to the real
    // folders of whoever runs them.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    // A message left from an earlier test would otherwise satisfy, or spoil, a check made through
    // Recorded().
    for (int c = 0; c < DMCnerr; ++c) dmessage_record[c] = nullptr;
  }
  // Holds only while XDG_CONFIG_HOME is unset; xdgFoldersWin builds its own expected path.
  std::string PrefPath() const { return home + "/.config/ostravue/preferences"; }
  void WritePrefs(const std::string &body) {
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // a test may call this twice and find the folders there already.
    mkdir((home + "/.config").c_str(), 0700);
    mkdir((home + "/.config/ostravue").c_str(), 0700);
    // The body needs a newline after its last variable, or the closing brace would join that line.
    // An existing file is overwritten.
    Spill(PrefPath(), "OstravuePreferences = {\n" + body + "}\t// OstravuePreferences\n");
  }

 private slots:
  // Qt Test calls this before every test function and again before every row of a data table, so
  // rows do not see each other's files.
  void init() { Fresh(); }
  void cleanupTestCase() { DonePreferences(); }

  void defaultsWithoutFile() {
    InitPreferences();
    QCOMPARE(std::string(gPrefFile), PrefPath());
    QCOMPARE(std::string(gErrLogFile), home + "/.local/state/ostravue/ostravue.log");
    QVERIFY(dmessage_logfp != nullptr);
    QCOMPARE(std::string(gThumbCacheDir), home + "/.cache/ostravue/thumbnails");
    QVERIFY(gThumbCacheReady);
    QCOMPARE(gThumbCacheMegs, 256);
    QCOMPARE(gPEMDefault, 1);
    // The default is computed at run time, so only its range can be stated here; the next line
    // ties it to PdefaultMemoryMegs().
    QVERIFY(gMemoryCacheMegs >= 256 && gMemoryCacheMegs <= 4096);
    QCOMPARE(gMemoryCacheMegs, PdefaultMemoryMegs());
    QCOMPARE(CacheObject::tab.memoryBudget, PbudgetBytes(gMemoryCacheMegs));
    QVERIFY(SavePreferences());
    // The whole text is compared, which fixes the order of the variables too. With no recent
    // catalog, migration or camera response, nothing is written for them, not even an empty block.
    const std::string want =
        "OstravuePreferences = {\n"
        "ErrorLog = " +
        home +
        "/.local/state/ostravue/ostravue.log\n"
        "DisplayExposureFlags = 1\n"
        "MemoryCacheMegs = " +
        std::to_string(gMemoryCacheMegs) +
        "\n"
        "ThumbnailCacheMegs = 256\n"
        "ThumbnailCacheDirectory = " +
        home +
        "/.cache/ostravue/thumbnails\n"
        "ThumbnailsInBackground = 1\n"
        "}\t// OstravuePreferences\n";
    QCOMPARE(Slurp(PrefPath()), want);
    // The log stream is still open and buffered. Without the flush, Slurp, which opens the file on
    // its own, could miss the latest lines.
    fflush(dmessage_logfp);
    std::string log = Slurp(gErrLogFile);
    QVERIFY(log.find("New preferences file '" + PrefPath() + "'") != std::string::npos);
    QVERIFY(log.find("Wrote preferences to '" + PrefPath() + "'") != std::string::npos);
  }

  void xdgFoldersWin() {
    std::string cfg = home + "/cfg", state = home + "/st", cache = home + "/ca";
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // A relative path does not count, so the thumbnail folder falls back to .cache under HOME
    // while the other two variables take effect.
    setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
    InitPreferences();
    QCOMPARE(std::string(gPrefFile), cfg + "/ostravue/preferences");
    QCOMPARE(std::string(gErrLogFile), state + "/ostravue/ostravue.log");
    QCOMPARE(std::string(gThumbCacheDir), home + "/.cache/ostravue/thumbnails");
  }

  // Every variable is read, applied and written back byte for byte.
  void everyVariableRoundTrip() {
    gCamResponseSchema = ResponseSchema();
    // Laid out just as SavePreferences writes it, since the end of the test compares bytes:
    // variables in its order, quotes around a path only when it has a blank, and coefficients with
    // six decimals and an exponent. Writing 0.5 for 5.000000e-01 would be read equally well but
    // fail the comparison.
    const std::string body =
        "RecentCatalog = " + home +
        "/a.ctg\n"
        "RecentCatalog = \"" +
        home +
        "/with blank.ctg\"\n"
        "ErrorLog = " +
        home +
        "/my.log\n"
        "DisplayExposureFlags = 5\n"
        "MemoryCacheMegs = 64\n"
        "ThumbnailCacheMegs = 100\n"
        "ThumbnailCacheDirectory = " +
        home +
        "/thumbs\n"
        "ThumbnailsInBackground = 0\n"
        "MigrationPaths = {\n"
        "\t\"/media/ana/OLD/Photos\",\"/home/ana/Photos\"\n"
        "\t\"/mnt/disk\",\"/srv/pictures\"\n"
        "} // MigrationPaths\n"
        "CameraResponses = {\n"
        "Make|Model|Version|Red|Green|Blue\n"
        "\"Canon\"|\"EOS 5D\"|\"1.1\"|5.000000e-01,2.500000e-01|7.500000e-01,1.250000e-01|"
        "1.000000e+00,2.000000e+00\n"
        "\"Nikon\"|\"D70\"|\"\"|5.000000e-01|2.500000e-01|1.250000e-01\n"
        "} // CameraResponses\n";
    WritePrefs(body);
    const std::string original = Slurp(PrefPath());
    InitPreferences();
    QCOMPARE(std::string(gErrLogFile), home + "/my.log");
    QCOMPARE(gPEMDefault, 5);
    QCOMPARE(gMemoryCacheMegs, 64);
    // 64 megabytes of 1048576 bytes each.
    QCOMPARE(CacheObject::tab.memoryBudget, 67108864u);
    QCOMPARE(gThumbCacheMegs, 100);
    QCOMPARE(gThumbsInBackground, 0);
    QVERIFY(gThumbCacheReady);
    struct stat st;
    // The folder did not exist before; reading the preferences made it.
    QVERIFY(stat((home + "/thumbs").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    DBHeaderLink *recent = gPrefLink->FindVar("RecentCatalog");
    QCOMPARE(recent->nset, 2);
    // Values count from 0, so this is the second RecentCatalog line. The quotes belong to the
    // file's syntax and are gone from the value.
    QCOMPARE(std::string(recent->GetSVal(1)), home + "/with blank.ctg");
    // The newest rule (the head of the list) is written last.
    QVERIFY(PFMigrations && PFMigrations->GetNext() && !PFMigrations->GetNext()->GetNext());
    // Each rule read goes to the front of the list: /media/ana/OLD/Photos is read first and ends
    // up second, behind /mnt/disk. Writing has to go from the tail to keep the file's order.
    QCOMPARE(std::string(PFMigrations->GetOldDir()), std::string("/mnt/disk"));
    QCOMPARE(std::string(PFMigrations->GetNext()->GetNewDir()), std::string("/home/ana/Photos"));
    QCOMPARE(gCamResponse.GetSize(), 2);
    QCOMPARE(std::string(gCamResponse[0][1].GetString()), std::string("EOS 5D"));
    QCOMPARE(gCamResponse[0][4].GetNV(), 2);
    // Second Green value of the first record, 1.250000e-01. It is a power of two, so it passes
    // through text and float without rounding.
    QCOMPARE(gCamResponse[0][4].GetFloat(1), 0.125f);
    QVERIFY(SavePreferences());
    std::string now = Slurp(PrefPath());
    QCOMPARE(now, original);
  }

  // Without the response schema the records keep the file's field names and
  // survive as they are.
  void responsesWithoutSchemaSurvive() {
    const std::string body =
        "CameraResponses = {\n"
        "Make|Model|Version|Red|Green|Blue\n"
        "\"Canon\"|\"EOS 5D\"|\"1.1\"|0.5,0.25|0.75,0.125|1,2\n"
        "} // CameraResponses\n";
    WritePrefs(body);
    InitPreferences();
    // The first pass checks the text given above, the second what SavePreferences made of it. The
    // count must still be 1 in the second pass, so reading again replaces the records instead of
    // adding to them.
    for (int pass = 0; pass < 2; ++pass) {
      QCOMPARE(gCamResponse.GetSize(), 1);
      QCOMPARE(std::string(gCamResponse[0][1].GetString()), std::string("EOS 5D"));
      QCOMPARE(gCamResponse[0][4].GetNV(), 2);
      QCOMPARE(gCamResponse[0][4].GetFloat(1), 0.125f);
      QVERIFY(SavePreferences());
      InitPreferences();  // read back what was written
    }
  }

  void explicitZeroAndBadMemory_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("megs");
    QTest::addColumn<uint>("budget");
    QTest::newRow("64") << "64" << 64 << 67108864u;
    // An explicit 0 is kept and differs from a missing variable, which gives the computed default.
    QTest::newRow("zero: no budget") << "0" << 0 << 0u;
    // 4096 megabytes are 2 to the power of 32 bytes, one more than an unsigned int holds. Wrapping
    // round would give 0, the value that means no budget.
    QTest::newRow("4096 saturates") << "4096" << 4096 << uint(UINT_MAX);
    QTest::newRow("negative: default")
        << "-5" << PdefaultMemoryMegs() << PbudgetBytes(PdefaultMemoryMegs());
  }
  void explicitZeroAndBadMemory() {
    QFETCH(QString, value);
    QFETCH(int, megs);
    QFETCH(uint, budget);
    WritePrefs("MemoryCacheMegs = " + value.toStdString() + "\n");
    InitPreferences();
    QCOMPARE(gMemoryCacheMegs, megs);
    QCOMPARE(CacheObject::tab.memoryBudget, budget);
  }

  void emptyErrorLogDisablesLog() {
    // An empty value is a choice of its own: leaving the variable out would bring back the default
    // log.
    WritePrefs("ErrorLog = \"\"\n");
    InitPreferences();
    QCOMPARE(gErrLogFile[0], '\0');
    QVERIFY(dmessage_logfp == nullptr);
    // The default log must not appear either, so the empty name is not replaced along the way.
    QVERIFY(access((home + "/.local/state/ostravue/ostravue.log").c_str(), F_OK) != 0);
    QVERIFY(SavePreferences());
    // The quotes keep the empty value in the file, so the log stays off at the next start.
    QVERIFY(Slurp(PrefPath()).find("ErrorLog = \"\"\n") != std::string::npos);
  }

  // A link planted at the log's place is not followed.
  void logLinkRefused() {
    std::string target = home + "/victim", link = home + "/link.log";
    Spill(target, "keep me\n");
    QVERIFY(symlink(target.c_str(), link.c_str()) == 0);
    WritePrefs("ErrorLog = " + link + "\n");
    InitPreferences();
    QVERIFY(dmessage_logfp == nullptr);
    // Unchanged text shows that the target was neither cut to nothing nor appended to.
    QCOMPARE(Slurp(target), std::string("keep me\n"));
    QCOMPARE(Recorded(DMCwarning), "Cannot open error log '" + link + "'");
  }

  void missingBraceInResponses() {
    gCamResponseSchema = ResponseSchema();
    WritePrefs(
        "ThumbnailCacheMegs = 77\n"
        "CameraResponses = {\n"
        "Make|Model|Version|Red|Green|Blue\n"
        "\"A\"|\"B\"|\"\"|1|2|3\n"
        "\"C\"|\"D\"|\"\"|1|2|3\n");
    // No closing lines at all: the file ends inside the block.
    std::string text = Slurp(PrefPath());
    // Cuts off the closing line that WritePrefs added. The search includes the tab, since block
    // ends have a blank before their slashes, and it runs from the end to find the last match.
    Spill(PrefPath(), text.substr(0, text.rfind("}\t//")));
    InitPreferences();
    QCOMPARE(Recorded(DMCdata), std::string("Missing '}' in preferences file"));
    // Both records were complete before the text ran out, so both are kept along with the variable
    // ahead of the block.
    QCOMPARE(gCamResponse.GetSize(), 2);
    QCOMPARE(gThumbCacheMegs, 77);
  }

  void migrationsNeedTwoStrings() {
    WritePrefs(
        "MigrationPaths = {\n\t\"/only/one\"\n} // MigrationPaths\nThumbnailCacheMegs = 9\n");
    InitPreferences();
    QCOMPARE(Recorded(DMCdata), std::string("Missing '}' in preferences file"));
    // The line with one string must not leave a half-filled rule behind.
    QVERIFY(PFMigrations == nullptr);
    QCOMPARE(gThumbCacheMegs, 9);  // read on past the damaged block
  }

  // A damaged variable in the middle of the file: the values before and
  // after it apply, the file is kept whole beside the new one, and one
  // warning names the copy.
  void damagedFileKeptAndReadOn_data() {
    // Each damage is placed between MemoryCacheMegs and ThumbnailCacheMegs, so those two values
    // show whether reading worked before it and went on after it.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");  // the reader's first message, "" for none
    QTest::newRow("stray characters") << "@@@ what\n"
                                      << "Unexpected character ('@') in DB header";
    QTest::newRow("integer expected") << "DisplayExposureFlags = many\n"
                                      << "Expected integer for DisplayExposureFlags in DB header";
    QTest::newRow("missing '='") << "ErrorLog\n"
                                 << "Missing '=' in DB header assignment for ErrorLog";
    QTest::newRow("early closing line") << "}\n"
                                        << "Text after the end of the preferences file";
    // The first rule is well formed and the second has only one string, so the fault shows up
    // inside a block that began correctly.
    QTest::newRow("block without its end")
        << "MigrationPaths = {\n\t\"/a\",\"/b\"\n\t\"/only/one\"\n} // MigrationPaths\n"
        << "Missing '}' in preferences file";
    QTest::newRow("cut responses block") << "CameraResponses = {\nMake|Model\n\"A\"|\"B\"\n"
                                         << "";  // the block's reader reads on to the end
    // The control row: an undamaged file must give no copy and no warning.
    QTest::newRow("whole file") << ""
                                << "";
  }
  void damagedFileKeptAndReadOn() {
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const bool damaged = !damage.isEmpty();
    WritePrefs("MemoryCacheMegs = 64\n" + damage.toStdString() + "ThumbnailCacheMegs = 99\n");
    const std::string original = Slurp(PrefPath());
    InitPreferences();
    if (!error.isEmpty()) QCOMPARE(Recorded(DMCdata), error.toStdString());
    QCOMPARE(gMemoryCacheMegs, 64);
    // The unclosed responses block swallows the lines after it, ThumbnailCacheMegs among them, so
    // nothing can be expected of that value.
    if (!damage.startsWith("CameraResponses")) QCOMPARE(gThumbCacheMegs, 99);
    QVERIFY(SavePreferences());

    std::vector<std::string> copies;
    for (auto &e : std::filesystem::directory_iterator(home + "/.config/ostravue"))
      if (e.path().filename().string().rfind("preferences.damaged-", 0) == 0)
        copies.push_back(e.path().string());
    QCOMPARE(copies.size(), size_t(damaged ? 1 : 0));
    fflush(dmessage_logfp);
    const std::string log = Slurp(gErrLogFile), warning = "damaged preferences file";
    size_t said = 0;
    // Counts the occurrences, moving one character past each match. Reading and saving together
    // must warn once, not once each.
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
      ++said;
    QCOMPARE(said, size_t(damaged ? 1 : 0));
    if (!damaged) return;
    QCOMPARE(Slurp(copies[0]), original);
    QVERIFY(log.find("'" + copies[0] + "'") != std::string::npos);
    struct stat st;
    QVERIFY(stat(copies[0].c_str(), &st) == 0);
    // The copy holds the same private data as the preferences, so only the owner may read it.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    // The new file holds what was read on both sides of the damage.
    const std::string now = Slurp(PrefPath());
    QVERIFY(now.find("MemoryCacheMegs = 64\n") != std::string::npos);
    if (!damage.startsWith("CameraResponses"))
      QVERIFY(now.find("ThumbnailCacheMegs = 99\n") != std::string::npos);
  }

  // Each damaged reading keeps its own copy; an earlier one is never
  // replaced, however close in time the two are.
  void damagedCopiesNeverReplaced() {
    std::vector<std::string> originals;
    // The two damages differ so that the copies can be told apart by content. The second file
    // overwrites the one just saved, and both rounds run within moments, where names made from the
    // time alone could clash.
    for (const char *damage : {"@ first\n", "# second\n@ second\n"}) {
      WritePrefs(std::string("MemoryCacheMegs = 64\n") + damage);
      originals.push_back(Slurp(PrefPath()));
      InitPreferences();
      QVERIFY(SavePreferences());
    }
    std::vector<std::string> kept;
    for (auto &e : std::filesystem::directory_iterator(home + "/.config/ostravue"))
      if (e.path().filename().string().rfind("preferences.damaged-", 0) == 0)
        kept.push_back(Slurp(e.path().string()));
    // A directory is listed in no fixed order, so both lists are sorted. Equal lists mean two
    // copies, each with its own text.
    std::sort(kept.begin(), kept.end());
    std::sort(originals.begin(), originals.end());
    QCOMPARE(kept, originals);
  }

  // The thumbnail folder and the folders made for it are private to the
  // user whatever the file-creation mask.
  void thumbnailFolderPrivate() {
    // Under 022 a folder made with wide permissions would come out as 0755 and fail below. The
    // mask belongs to the whole process, so it is put back before any check can leave the
    // function.
    mode_t saved = umask(022);
    InitPreferences();
    umask(saved);
    QVERIFY(gThumbCacheReady);
    for (const std::string &f : {home + "/.cache/ostravue", std::string(gThumbCacheDir)}) {
      struct stat st;
      QVERIFY(stat(f.c_str(), &st) == 0);
      QCOMPARE(int(st.st_mode & 07777), 0700);
    }
  }

  void unknownVariableSkipped() {
    WritePrefs("Colour = blue\nThumbnailCacheMegs = 12\n");
    InitPreferences();
    QCOMPARE(gThumbCacheMegs, 12);
    QCOMPARE(Recorded(DMCwarning), std::string("Unrecognized DB header variable: Colour"));
  }

  void thumbnailFolderThatCannotBeMade() {
    // A plain file in the middle of the path makes folder creation fail for every user, including
    // root, whom permission bits would not stop.
    Spill(home + "/plainfile", "x");
    WritePrefs("ThumbnailCacheDirectory = " + home + "/plainfile/thumbs\nMemoryCacheMegs = 300\n");
    InitPreferences();
    QVERIFY(!gThumbCacheReady);
    QCOMPARE(Recorded(DMCwarning),
             "Cannot create thumbnail cache directory '" + home + "/plainfile/thumbs'");
    // The failed folder does not end the start-up: the memory variable after it is still applied.
    QCOMPARE(CacheObject::tab.memoryBudget, PbudgetBytes(300));
  }

  // The file is replaced whole: no temporary file is left, the old file
  // stays when the new one cannot take its place.
  void writingReplacesWhole() {
    WritePrefs("ThumbnailCacheMegs = 12\n");
    InitPreferences();
    // Changed in memory only; SavePreferences must take the value from the global, not from what
    // was read.
    gThumbCacheMegs = 13;
    QVERIFY(SavePreferences());
    QVERIFY(Slurp(PrefPath()).find("ThumbnailCacheMegs = 13\n") != std::string::npos);
    struct stat st;
    QVERIFY(stat(PrefPath().c_str(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(home + "/.config/ostravue")) {
      (void)e;
      ++entries;
    }
    // Only the preferences file itself may remain. The log lies under .local/state and does not
    // count here.
    QCOMPARE(entries, 1);
  }

  void unwritableFolder_data() {
    QTest::addColumn<QString>("where");
    // The two rows fail at different points: in the first no file can be made beside the target,
    // in the second the new file cannot replace a folder.
    QTest::newRow("folder is a file") << "plainfile/preferences";
    QTest::newRow("target is a folder") << "afolder";
  }
  void unwritableFolder() {
    QFETCH(QString, where);
    Spill(home + "/plainfile", "x");
    mkdir((home + "/afolder").c_str(), 0700);
    Spill(home + "/afolder/inside", "x");
    std::string path = home + "/" + where.toStdString();
    snprintf(gPrefFile, sizeof gPrefFile, "%s", path.c_str());
    InitPreferences();
    QVERIFY(!SavePreferences());
    QCOMPARE(Recorded(DMCresource), "Cannot write preferences to file '" + path + "'");
    int entries = 0;
    // Counts leftovers whose names begin with the target's name and a dot; each match adds 1.
    for (auto &e : std::filesystem::directory_iterator(home))
      entries += e.path().filename().string().rfind("afolder.", 0) == 0;
    QCOMPARE(entries, 0);
    QCOMPARE(Slurp(home + "/afolder/inside"), std::string("x"));
  }

  void budgetBytes() {
    QCOMPARE(PbudgetBytes(0), 0u);
    QCOMPARE(PbudgetBytes(1), 1048576u);
    // The largest size that still fits: 4095 times 1048576 is 4293918720, below UINT_MAX at
    // 4294967295. One megabyte more is held at that limit.
    QCOMPARE(PbudgetBytes(4095), 4095u * 1048576u);
    QCOMPARE(PbudgetBytes(4096), uint(UINT_MAX));
    QCOMPARE(PbudgetBytes(100000), uint(UINT_MAX));
  }
};

// No application object is made, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(PrefsTest)
#include "prefs_test.moc"
