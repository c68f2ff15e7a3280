// The file dialogs of the Qt layer: Qt's own QFileDialog (not the desktop's
// native one, whose file list cannot be filtered by a routine of ours),
// filtered by suffix and by the caller's test of each file, and the user's
// pictures folder.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QUrl>

#include "core/prefs/pvolumes.h"
#include "platform/qtplatform.h"

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// Shows the folders always, and of the files those the test accepts.
class AcceptProxy : public QSortFilterProxyModel {
 public:
  AcceptProxy(std::function<bool(const std::string &)> test, QObject *parent)
      : QSortFilterProxyModel(parent), accept(std::move(test)) {}

 protected:
  bool filterAcceptsRow(int row, const QModelIndex &parent) const override {
    auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
    if (!fs) return true;
    const QModelIndex i = fs->index(row, 0, parent);
    if (fs->isDir(i)) return true;
    return accept(fs->filePath(i).toStdString());
  }

 private:
  std::function<bool(const std::string &)> accept;
};

}  // namespace

bool QtPlatform::ChooseItems(const PFileDialogRequest &req, std::vector<std::string> *paths) {
  QtWindow *asker = DialogOwner();
  QFileDialog dlg(asker ? asker->Host() : nullptr, Q(req.title), Q(req.folder));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAccessibleName(Q(req.title));
  if (!req.message.empty()) {
    dlg.setLabelText(QFileDialog::LookIn, Q(req.message));
    dlg.setAccessibleDescription(Q(req.message));
  }
  if (!req.button.empty()) dlg.setLabelText(QFileDialog::Accept, Q(req.button));
  // The side bar: home, pictures, and every mounted volume.
  QList<QUrl> places{QUrl::fromLocalFile(QDir::homePath())};
  if (const std::string pics = PicturesFolder(); !pics.empty())
    places << QUrl::fromLocalFile(Q(pics));
  for (const std::string &v : PmountedVolumes(PvolumeRoots())) places << QUrl::fromLocalFile(Q(v));
  dlg.setSidebarUrls(places);
  if (req.folders) {
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (!req.suffixes.empty()) {
      QStringList pats;
      for (const std::string &s : req.suffixes) {
        pats << "*." + Q(s).toLower();
        pats << "*." + Q(s).toUpper();
      }
      dlg.setNameFilter(Q(req.title) + " (" + pats.join(' ') + ")");
    }
    if (req.accept) dlg.setProxyModel(new AcceptProxy(req.accept, &dlg));
  }
  if (dlg.exec() != QDialog::Accepted) return false;
  paths->clear();
  for (const QString &f : dlg.selectedFiles()) paths->push_back(f.toStdString());
  return !paths->empty();
}

std::string QtPlatform::PicturesFolder() const {
  const QString p = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (p.isEmpty() || !QDir(p).exists()) return std::string();
  return p.toStdString();
}
