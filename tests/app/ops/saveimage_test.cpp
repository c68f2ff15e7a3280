// Saving images: the writers offered and their order, the proposed names,
// the default names of the save dialog, a JPEG written again unchanged
// (a byte-for-byte copy, without rendering), a new form read whole and
// written by another writer, pixels written with the record following the
// new file, and a failed write leaving the record and the target as they
// were.
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalog/ostravue.h"
#include "core/ops/psaveimage.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pplatform.h"
#include "files/pfiles.h"
#include "photofix.h"
#include "testutil.h"

namespace {

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Leftovers(const std::string &dir) {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos)
      v.push_back(e.path().string());
  return v;
}

}  // namespace

class SaveImageTest : public QObject {
  Q_OBJECT
  std::unique_ptr<testutil::TempDir> dir;
  std::string D() const { return dir->path().string(); }

  DBRecord Grok(const std::string &path) {
    DBRecord r(&PDBFInfo);
    if (!PgrokFile(&r, path.c_str())) r = DBRecord();
    return r;
  }

 private slots:
  void init() { dir = std::make_unique<testutil::TempDir>(); }
  void cleanup() { dir.reset(); }

  void suffixes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tif to jpg") << "photo.tif"
                                << "jpg"
                                << "photo.jpg";
    QTest::newRow("back to tif") << "photo.jpg"
                                 << "tif"
                                 << "photo.tif";
    QTest::newRow("no name") << ""
                             << "exr"
                             << "Untitled.exr";
    QTest::newRow("no suffix") << "scan"
                               << "hdr"
                               << "scan.hdr";
    QTest::newRow("dot in a folder") << "a.b/scan"
                                     << "jpg"
                                     << "a.b/scan.jpg";
    QTest::newRow("leading dot") << ".hidden"
                                 << "tif"
                                 << ".hidden.tif";
  }
  void suffixes() {
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(
        QString::fromStdString(PreplaceSuffix(name.toStdString(), suffix.toStdString().c_str())),
        expected);
  }

  void defaultNames() {
    QCOMPARE(PsaveDefaultName(FourCC("OEXR")), std::string("Untitled.exr"));
    QCOMPARE(PsaveDefaultName(FourCC("TIFF")), std::string("Untitled.tif"));
    QCOMPARE(PsaveDefaultName(FourCC("RHDR")), std::string("Untitled.hdr"));
    QCOMPARE(PsaveDefaultName(FourCC("JPEG")), std::string("Untitled.jpg"));
    QCOMPARE(PsaveDefaultName(FourCC("TEXT")), std::string("Untitled.txt"));
    QCOMPARE(PsaveDefaultName(FourCC("HTML")), std::string("Untitled.htm"));
    QCOMPARE(PsaveDefaultName(FourCC("CTLG")), std::string("Untitled.ctg"));
    QCOMPARE(PsaveDefaultName(FourCC("????")), std::string("Untitled"));
  }

  // The writer order TIFF, Radiance, OpenEXR, JPEG; the record's format
  // first.
  void formatsOffered() {
    const std::vector<PSaveFormat> rgb = PsaveFormats(&ICS_sRGB, 90, nullptr);
    QVERIFY(!rgb.empty());
    QCOMPARE(rgb.front().writer, &IWInterfaceTIFF);
    QCOMPARE(rgb.back().writer, &IWInterfaceJPEG);
    const std::vector<PSaveFormat> asJpeg = PsaveFormats(&ICS_sRGB, 90, rgb.back().encoding);
    QCOMPARE(asJpeg.front().writer, &IWInterfaceJPEG);
    QCOMPARE(asJpeg.size(), rgb.size());
    // Float pixels: no JPEG.
    for (const PSaveFormat &f : PsaveFormats(&ICS_RGB709, 90, nullptr))
      QVERIFY(f.writer != &IWInterfaceJPEG);
  }

  void jpegUnchangedIsCopied() {
    const std::string src = D() + "/a.jpg", dst = D() + "/b.jpg";
    QVERIFY(photofix::WriteJpeg(src, 96, 64, 3, nullptr, 85));
    DBRecord rec = Grok(src);
    QCOMPARE(PDBgetField(rec, PDBFquality).GetInt(), 85L);
    const std::vector<PSaveFormat> f =
        PsaveFormats(&ICS_sRGB, 85, PDBgetField(rec, PDBFformat).GetString());
    QCOMPARE(f.front().writer, &IWInterfaceJPEG);
    QVERIFY(PwriteImageFile(&rec, nullptr, f.front(), dst.c_str()));
    QCOMPARE(Slurp(dst), Slurp(src));
    QCOMPARE(std::string(PDBgetField(rec, PDBFfile).GetString()), std::string("b.jpg"));
    QVERIFY(Leftovers(D()).empty());
    // A raised quality is a new encoding of the same pixels.
    const int q = PDBFquality;
    rec.SetField(q, 95L);
    const std::string hq = D() + "/c.jpg";
    QVERIFY(PwriteImageFile(&rec, nullptr, f.front(), hq.c_str()));
    QVERIFY(Slurp(hq) != Slurp(src));
    DBRecord back = Grok(hq);
    QCOMPARE(PDBgetField(back, PDBFxsize).GetInt(), 96L);
  }

  // Another format: the picture read whole and written by its writer; the
  // record then names the new file and its encoding.
  void newForm() {
    const std::string src = D() + "/a.jpg", dst = D() + "/a.tif";
    QVERIFY(photofix::WriteJpeg(src, 80, 40, 5));
    DBRecord rec = Grok(src);
    const std::vector<PSaveFormat> f = PsaveFormats(&ICS_sRGB, 90, nullptr);
    QCOMPARE(f.front().writer, &IWInterfaceTIFF);
    QVERIFY(PwriteImageFile(&rec, nullptr, f.front(), dst.c_str()));
    DBRecord back = Grok(dst);
    QCOMPARE(PDBgetField(back, PDBFxsize).GetInt(), 80L);
    QCOMPARE(PDBgetField(back, PDBFysize).GetInt(), 40L);
    QCOMPARE(std::string(PDBgetField(rec, PDBFformat).GetString()),
             std::string(f.front().encoding));
    QCOMPARE(PDBgetField(rec, PDBFnbytes).GetInt(), long(std::filesystem::file_size(dst)));
  }

  void pixelsWritten() {
    const std::string src = D() + "/a.jpg", dst = D() + "/p.jpg";
    QVERIFY(photofix::WriteJpeg(src, 40, 30, 1));
    DBRecord rec = Grok(src);
    std::vector<uint8_t> px(20 * 10 * 3, 128);
    _ImgStruct ims{};
    ims.xres = 20, ims.yres = 10, ims.csp = &ICS_sRGB, ims.rowsize = 60, ims.img = px.data();
    const std::vector<PSaveFormat> f = PsaveFormats(&ICS_sRGB, 90, "none");
    const PSaveFormat &jpeg = f.back();
    QVERIFY(PwriteImageFile(&rec, &ims, jpeg, dst.c_str()));
    DBRecord back = Grok(dst);
    QCOMPARE(PDBgetField(back, PDBFxsize).GetInt(), 20L);
    QCOMPARE(PDBgetField(rec, PDBFhashval).GetInt(), PDBgetField(back, PDBFhashval).GetInt());
  }

  // Without a dialog to answer, the save is cancelled and nothing changes.
  void cancelled() {
    QVERIFY(!gPlatform);
    const std::string src = D() + "/a.jpg";
    QVERIFY(photofix::WriteJpeg(src, 40, 30, 1));
    DBRecord rec = Grok(src);
    const DBRecord before = rec;
    dmessage_record[DMCtrace] = nullptr;
    QVERIFY(!saveImage(&rec, nullptr));
    QVERIFY(rec == before);
    QCOMPARE(gConfirmResponse, kAnswerCancel);
    QVERIFY(dmessage_record[DMCtrace]);
    QCOMPARE(std::string(dmessage_record[DMCtrace]), std::string("Save image cancelled"));
  }

  // A write that cannot happen leaves the record, and any file at the
  // target, as they were, and no temporary file behind.
  void failedWrite() {
    const std::string src = D() + "/a.jpg";
    QVERIFY(photofix::WriteJpeg(src, 40, 30, 1));
    DBRecord rec = Grok(src);
    const DBRecord before = rec;
    const std::vector<PSaveFormat> f = PsaveFormats(&ICS_sRGB, 90, nullptr);
    QVERIFY(!PwriteImageFile(&rec, nullptr, f.front(), (D() + "/no/such/x.tif").c_str()));
    QVERIFY(rec == before);
    // A picture that cannot be read: the old target survives.
    const std::string target = D() + "/keep.tif";
    photofix::WriteText(target, "old");
    std::filesystem::remove(src);
    QVERIFY(!PwriteImageFile(&rec, nullptr, f.front(), target.c_str()));
    QCOMPARE(Slurp(target), std::string("old"));
    QVERIFY(Leftovers(D()).empty());
  }
};

QTEST_MAIN(SaveImageTest)
#include "saveimage_test.moc"
