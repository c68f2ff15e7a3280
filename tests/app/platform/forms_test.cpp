// The Designer forms against the code: every control constant of a window
// names a control of its form and every control of a form has its
// constant; every control, list and field carries an accessible name, in
// the form and in the window made from it; every command a form's control
// issues is a command of the table or a dialog answer.
#include <QDir>
#include <QFile>
#include <QTest>
#include <QWidget>
#include <QXmlStreamReader>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/commands/pcommands.h"
#include "core/forms/pabout.h"
#include "core/forms/palert.h"
#include "core/forms/pconfirm.h"
#include "core/forms/pdate.h"
#include "core/forms/phdr.h"
#include "core/forms/pimagewin.h"
#include "core/forms/pinfowin.h"
#include "core/forms/pinput.h"
#include "core/forms/pmainwin.h"
#include "core/forms/pposition.h"
#include "core/forms/pprogress.h"
#include "core/forms/psave.h"
#include "core/forms/pshow.h"
#include "core/forms/pweb.h"
#include "platform/qtplatform.h"

namespace {

struct FormWidget {
  QString cls, name, accessibleName, command;
};

// The widgets of a form below its window, in document order.
std::vector<FormWidget> ReadForm(const QString &file) {
  std::vector<FormWidget> out;
  QFile f(QString(OSTRAVUE_FORMS_DIR) + "/" + file);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QXmlStreamReader xml(&f);
  std::vector<int> open;  // index into out of each widget element open, -1 the window
  QString property;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"widget") {
      if (open.empty()) {
        open.push_back(-1);
        continue;
      }
      out.push_back({xml.attributes().value("class").toString(),
                     xml.attributes().value("name").toString(), QString(), QString()});
      open.push_back(int(out.size()) - 1);
    } else if (xml.isEndElement() && xml.name() == u"widget") {
      open.pop_back();
    } else if (xml.isStartElement() && xml.name() == u"property") {
      property = xml.attributes().value("name").toString();
    } else if (xml.isStartElement() && xml.name() == u"string" && !open.empty() &&
               open.back() >= 0) {
      const QString text = xml.readElementText();
      if (property == "accessibleName") out[size_t(open.back())].accessibleName = text;
      if (property == "command") out[size_t(open.back())].command = text;
    }
  }
  return xml.hasError() ? std::vector<FormWidget>() : out;
}

QString ControlName(PCode sig, int number) {
  return QString::fromStdString(FourCCText(sig)) + "_" + QString::number(number);
}

struct Window {
  const char *form, *file;
  std::vector<std::pair<PCode, int>> controls;
};

template <size_t N, typename T>
std::vector<std::pair<PCode, int>> Controls(const T (&table)[N]) {
  std::vector<std::pair<PCode, int>> v;
  for (const auto &c : table) v.push_back({c.sig, c.number});
  return v;
}

const std::vector<Window> &Windows() {
  static const std::vector<Window> w = {
      {"AboutWindow", "aboutwindow.ui", Controls(kAboutControls)},
      {"AlertWindow", "alertwindow.ui", Controls(kAlertControls)},
      {"ConfirmWindow", "confirmwindow.ui", Controls(kConfirmControls)},
      {"DateWindow", "datewindow.ui", Controls(kDateControls)},
      {"HDRWindow", "hdrwindow.ui", Controls(kHDRControls)},
      {"ImageWindow", "imagewindow.ui", Controls(kImageControls)},
      {"InfoWindow", "infowindow.ui", Controls(kInfoControls)},
      {"InputWindow", "inputwindow.ui", Controls(kInputControls)},
      {"MainWindow", "mainwindow.ui", Controls(kMainControls)},
      {"PositionWindow", "positionwindow.ui", Controls(kPositionControls)},
      {"ProgressWindow", "progresswindow.ui", Controls(kProgressControls)},
      {"SaveWindow", "savewindow.ui", Controls(kSaveControls)},
      {"ShowWindow", "showwindow.ui", Controls(kShowControls)},
      {"WebWindow", "webwindow.ui", Controls(kWebControls)},
  };
  return w;
}

}  // namespace

class FormsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { gPlatform = new QtPlatform; }
  void cleanupTestCase() {
    delete gPlatform;
    gPlatform = nullptr;
  }

  // Every form of the folder has its window in the table above.
  void everyFormListed() {
    QStringList files = QDir(OSTRAVUE_FORMS_DIR).entryList({"*.ui"}, QDir::Files, QDir::Name);
    QStringList listed;
    for (const Window &w : Windows()) listed << w.file;
    listed.sort();
    QCOMPARE(files, listed);
  }

  void controls_data() {
    QTest::addColumn<int>("window");
    for (size_t i = 0; i < Windows().size(); ++i) QTest::newRow(Windows()[i].form) << int(i);
  }

  // The constants and the form's controls are the same set, each control
  // is found in the window made from the form, and each has an accessible
  // name there.
  void controls() {
    QFETCH(int, window);
    const Window &w = Windows()[size_t(window)];
    const std::vector<FormWidget> form = ReadForm(w.file);
    QVERIFY(!form.empty());
    std::set<QString> inForm, inCode;
    for (const FormWidget &fw : form)
      if (!fw.name.contains("_tab")) inForm.insert(fw.name);
    for (const auto &[sig, number] : w.controls) inCode.insert(ControlName(sig, number));
    QCOMPARE(inCode, inForm);
    PWindow *made = gPlatform->CreateWindowFromForm(w.form);
    QVERIFY(made);
    for (const auto &[sig, number] : w.controls) {
      QWidget *widget = static_cast<QtWindow *>(made)->FindWidget(sig, number);
      QVERIFY2(widget, qPrintable(ControlName(sig, number)));
      QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(ControlName(sig, number)));
    }
    gPlatform->DisposeWindow(made);
  }

  // Every widget of every form below its window, controls and tab pages
  // alike, says what it is.
  void accessibleNames_data() {
    QTest::addColumn<QString>("file");
    for (const Window &w : Windows()) QTest::newRow(w.file) << QString(w.file);
  }
  void accessibleNames() {
    QFETCH(QString, file);
    const std::vector<FormWidget> form = ReadForm(file);
    QVERIFY(!form.empty());
    for (const FormWidget &fw : form)
      QVERIFY2(!fw.accessibleName.trimmed().isEmpty(), qPrintable(fw.cls + " " + fw.name));
  }

  // A form's command text is a code of the command table or an answer.
  void commandsKnown() {
    for (const Window &w : Windows())
      for (const FormWidget &fw : ReadForm(w.file)) {
        if (fw.command.isEmpty()) continue;
        const PCode code = FourCC(fw.command.toStdString());
        const bool known = PfindCommand(code) || code == kAnswerOK || code == kAnswerCancel ||
                           code == kAnswerOther;
        QVERIFY2(known, qPrintable(QString(w.file) + " " + fw.name + " '" + fw.command + "'"));
      }
  }
};

QTEST_MAIN(FormsTest)
#include "forms_test.moc"
