#include "link/plist_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ostrel::plist {

ReadResult readFile(const QString &path) {
  ReadResult r;
  QFileInfo info(path);
  if (!info.exists()) return r;
  r.status = ReadStatus::Unreadable;
  if (!info.isFile()) {
    r.error = QStringLiteral("not a regular file");
    return r;
  }
  if (info.size() > static_cast<qint64>(kMaxFileBytes)) {
    r.error = QStringLiteral("file of %1 bytes is over the 16 MiB limit").arg(info.size());
    return r;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    r.error = f.errorString();
    return r;
  }
  // One byte more than allowed tells a file that grew since the size check.
  const QByteArray bytes = f.read(static_cast<qint64>(kMaxFileBytes) + 1);
  if (bytes.size() > static_cast<qsizetype>(kMaxFileBytes)) {
    r.error = QStringLiteral("file grew over the 16 MiB limit while read");
    return r;
  }
  ParseError why;
  r.value =
      Parse(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()), &why, &r.skipped);
  if (!r.value) {
    r.error = QString::fromStdString(why.what);
    return r;
  }
  r.status = ReadStatus::Ok;
  return r;
}

bool writeFileAtomic(const QString &path, const Value &value, QFileDevice::Permissions mode, QString *error) {
  auto fail = [&](const QString &why) {
    if (error != nullptr) *error = why;
    return false;
  };
  std::optional<std::string> xml = ToXml(value);
  if (!xml) return fail(QStringLiteral("the list could not be turned into XML"));
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return fail(f.errorString());
  // The temporary file gets the final mode before any byte of a password is in it.
  if (!f.setPermissions(mode)) {
    f.cancelWriting();
    return fail(QStringLiteral("cannot set the file mode: %1").arg(f.errorString()));
  }
  if (f.write(xml->data(), static_cast<qint64>(xml->size())) != static_cast<qint64>(xml->size())) {
    f.cancelWriting();
    return fail(f.errorString());
  }
  if (!f.commit()) return fail(f.errorString());
  return true;
}

}  // namespace ostrel::plist
