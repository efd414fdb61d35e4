/*
 * Reads and writes one dictionary: each getter reads the whole file again, and each setter reads,
 * changes one key and writes the result through write(). read() sorts the file into three cases. A
 * dictionary is returned as it is. A missing file reads as an empty dictionary. Anything else is
 * moved aside through SetKeptFileAside; the new name goes into set_aside_, or, when the move
 * fails, kept_in_place_ is set and every later write() refuses. The typed getters return nothing
 * for a key that is absent or of another type.
 */
#include "ui/settings_file.h"

#include <QFileInfo>

#include "link/kept_file.h"
#include "link/path.h"
#include "link/plist_file.h"
#include "base/log.h"

namespace ostrel::ui {

SettingsFile::SettingsFile() : path_(defaultPath()) {}

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {}

QString SettingsFile::defaultPath() { return link::Path::pathForFile(QString::fromLatin1(kSettingsFileName)); }

void SettingsFile::makePrivateFolder() { link::MakePrivateFolder(QFileInfo(path_).absolutePath()); }

plist::Value SettingsFile::read() {
  plist::ReadResult r = plist::readFile(path_);
  // A file that parses but whose top value is not a dictionary falls through to be set aside, the
  // same as one that fails to parse.
  if (r.status == plist::ReadStatus::Ok && r.value && r.value->asDict() != nullptr) return std::move(*r.value);
  if (r.status == plist::ReadStatus::Missing) return plist::Value::dict();
  // Unreadable, or a list that is not a dictionary: set it aside so the next write can proceed,
  // and keep it for whoever wants to look at it.
  const QString why = r.status == plist::ReadStatus::Ok ? QStringLiteral("not a dictionary") : r.error;
  const QString aside = link::SetKeptFileAside(path_, why);
  if (!aside.isEmpty()) set_aside_ = aside;
  // Each bad read sets this again: true when the move failed, false when it succeeded. A good read
  // leaves it as it was.
  kept_in_place_ = aside.isEmpty();
  return plist::Value::dict();
}

bool SettingsFile::write(const plist::Value &dict) {
  // A file that could not be moved aside stays the user's: no write replaces it.
  if (kept_in_place_) return false;
  // Made before every write, so the folder exists even on the first write into a fresh data
  // folder.
  makePrivateFolder();
  QString error;
  if (!plist::writeFileAtomic(path_, dict, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
    if (LogOn(LOG_ERR))
      print_log("\n settings file %s not written: %s\n", path_.toUtf8().constData(), error.toUtf8().constData());
    return false;
  }
  return true;
}

bool SettingsFile::ensureExists() {
  plist::ReadResult r = plist::readFile(path_);
  if (r.status == plist::ReadStatus::Ok && r.value && r.value->asDict() != nullptr) {
    // A good file still gets its folder made private, even though no write follows.
    makePrivateFolder();
    return true;
  }
  // Missing or set aside by read(): start from an empty dictionary.
  plist::Value dict = r.status == plist::ReadStatus::Missing ? plist::Value::dict() : read();
  return write(dict);
}

std::optional<plist::Value> SettingsFile::value(std::string_view key) {
  plist::Value dict = read();
  const plist::Value *v = dict.find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<bool> SettingsFile::boolValue(std::string_view key) {
  std::optional<plist::Value> v = value(key);
  if (!v || v->asBool() == nullptr) return std::nullopt;
  return *v->asBool();
}

std::optional<int64_t> SettingsFile::integerValue(std::string_view key) {
  std::optional<plist::Value> v = value(key);
  if (!v || v->asInteger() == nullptr) return std::nullopt;
  return *v->asInteger();
}

std::optional<QByteArray> SettingsFile::dataValue(std::string_view key) {
  std::optional<plist::Value> v = value(key);
  if (!v || v->asData() == nullptr) return std::nullopt;
  const plist::Data &d = *v->asData();
  return QByteArray(reinterpret_cast<const char *>(d.data()), static_cast<qsizetype>(d.size()));
}

bool SettingsFile::setValue(std::string_view key, plist::Value value) {
  // Keys written meanwhile through another SettingsFile survive: MuteValue set by one object and
  // VolumeValue by another both stay in the file.
  plist::Value dict = read();
  dict.set(key, std::move(value));
  return write(dict);
}

bool SettingsFile::setData(std::string_view key, const QByteArray &bytes) {
  // The bytes are copied into plist::Data; an empty QByteArray stores an empty data value.
  plist::Data d(reinterpret_cast<const uint8_t *>(bytes.constData()),
                reinterpret_cast<const uint8_t *>(bytes.constData()) + bytes.size());
  return setValue(key, plist::Value(std::move(d)));
}

}  // namespace ostrel::ui
