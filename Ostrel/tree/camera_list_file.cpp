#include "tree/camera_list_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

#include "link/path.h"
#include "link/plist_value.h"
#include "log.h"

namespace ostrel::tree {

QString CameraListFile::defaultPath() { return link::Path::pathForFile(QStringLiteral("cameraList.data")); }

CameraListFile::Loaded CameraListFile::load(const QString &cameraListName, const QString &autoSearchName) {
  Loaded out;
  QFile f(path_);
  if (f.exists()) {
    QString why;
    std::optional<ArchivedNode> root;
    if (f.size() > static_cast<qint64>(plist::kMaxFileBytes)) {
      why = QStringLiteral("archive larger than 16 MiB");
    } else if (!f.open(QIODevice::ReadOnly)) {
      why = f.errorString();
    } else {
      const QByteArray bytes = f.readAll();
      f.close();
      ArchiveDecodeError err;
      root = DecodeCameraArchive(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                 static_cast<size_t>(bytes.size()), &err);
      if (!root) why = QString::fromStdString(err.what);
    }
    if (root) {
      out.tree = CameraTree::fromArchive(*root, cameraListName, autoSearchName);
      return out;
    }
    // Kept aside rather than overwritten, so the user's cameras can still be recovered by hand.
    const QString aside =
        path_ + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    QFile::remove(aside);
    // A copy will do where the folder refuses a rename; with neither, the file must not be written
    // over.
    const bool moved = QFile::rename(path_, aside) || QFile::copy(path_, aside);
    out.movedAsideTo = moved ? aside : QString();
    out.keptInPlace = !moved;
    keepInPlace_ = !moved;
    if (LogOn(LOG_ERR)) {
      print_log("camera list %s unreadable (%s); %s, starting a new list\n", qPrintable(path_), qPrintable(why),
                moved ? qPrintable(QStringLiteral("moved to ") + aside)
                      : "could not be moved aside, left in place and not saved over");
    }
  }
  out.tree = std::make_unique<CameraTree>(cameraListName, autoSearchName);
  out.fresh = true;
  save(*out.tree);
  return out;
}

bool CameraListFile::save(const CameraTree &tree) const {
  if (keepInPlace_) return false;
  const std::optional<std::vector<uint8_t>> bytes = EncodeCameraArchive(tree.toArchive());
  const QFileInfo info(path_);
  const QString folder = info.absolutePath();
  bool ok = bytes.has_value() && QDir().mkpath(folder);
  if (ok) {
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile f(path_);
    ok = f.open(QIODevice::WriteOnly);
    if (ok) {
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      ok = f.write(reinterpret_cast<const char *>(bytes->data()), static_cast<qint64>(bytes->size())) ==
               static_cast<qint64>(bytes->size()) &&
           f.commit();
    }
  }
  if (!ok) {
    fputs("\n archiveRootObject failed!!!\n", stdout);
    fflush(stdout);
  }
  return ok;
}

}  // namespace ostrel::tree
