/*
 * Reads a property list from disk through the bounded kept-file reader and Parse, sorting the
 * outcome into missing, unreadable or ok. Writes one back as XML through QSaveFile, whose
 * temporary file replaces the old list only on commit.
 */
#include "link/plist_file.h"

#include <QSaveFile>

#include "link/kept_file.h"

namespace ostrel::plist {

ReadResult readFile(const QString &path) {
  ReadResult r;
  link::KeptFileRead file = link::ReadKeptFile(path, static_cast<qint64>(kMaxFileBytes));
  // A missing file keeps the default status Missing, with no value and no error.
  if (file.status == link::KeptFileRead::Status::Missing) return r;
  r.status = ReadStatus::Unreadable;
  if (file.status == link::KeptFileRead::Status::Refused) {
    r.error = file.why;
    return r;
  }
  ParseError why;
  r.value = Parse(reinterpret_cast<const uint8_t *>(file.bytes.constData()), static_cast<size_t>(file.bytes.size()),
                  &why, &r.skipped);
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
    // cancelWriting discards the temporary; the file at path is left as it was.
    f.cancelWriting();
    return fail(QStringLiteral("cannot set the file mode: %1").arg(f.errorString()));
  }
  if (f.write(xml->data(), static_cast<qint64>(xml->size())) != static_cast<qint64>(xml->size())) {
    f.cancelWriting();
    return fail(f.errorString());
  }
  // commit renames the temporary over path; only then is the new list visible.
  if (!f.commit()) return fail(f.errorString());
  return true;
}

}  // namespace ostrel::plist
