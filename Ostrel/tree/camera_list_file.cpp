#include "tree/camera_list_file.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

#include "link/kept_file.h"
#include "link/path.h"
#include "link/plist_value.h"

namespace ostrel::tree {

QString CameraListFile::defaultPath() { return link::Path::pathForFile(QStringLiteral("cameraList.data")); }

CameraListFile::Loaded CameraListFile::load(const QString &cameraListName, const QString &autoSearchName) {
  Loaded out;
  link::KeptFileRead file = link::ReadKeptFile(path_, static_cast<qint64>(plist::kMaxFileBytes));
  if (file.status != link::KeptFileRead::Status::Missing) {
    QString why = file.why;
    if (file.status == link::KeptFileRead::Status::Ok) {
      ArchiveDecodeError err;
      std::optional<ArchivedNode> root = DecodeCameraArchive(reinterpret_cast<const uint8_t *>(file.bytes.constData()),
                                                             static_cast<size_t>(file.bytes.size()), &err);
      if (root) {
        out.tree = CameraTree::fromArchive(*root, cameraListName, autoSearchName);
        return out;
      }
      why = QString::fromStdString(err.what);
    }
    // Kept aside rather than overwritten, so the user's cameras can still be recovered by hand;
    // where it cannot be moved, it must not be written over either.
    out.movedAsideTo = link::SetKeptFileAside(path_, why);
    out.keptInPlace = out.movedAsideTo.isEmpty();
    keepInPlace_ = out.keptInPlace;
  }
  out.tree = std::make_unique<CameraTree>(cameraListName, autoSearchName);
  out.fresh = true;
  save(*out.tree);
  return out;
}

bool CameraListFile::save(const CameraTree &tree) const {
  if (keepInPlace_) return false;
  const std::optional<std::vector<uint8_t>> bytes = EncodeCameraArchive(tree.toArchive());
  bool ok = bytes.has_value() && link::MakePrivateFolder(QFileInfo(path_).absolutePath());
  if (ok) {
    QSaveFile f(path_);
    // The temporary file is private before a password is in it; the rename keeps its mode.
    ok = f.open(QIODevice::WriteOnly) && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (ok) {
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
