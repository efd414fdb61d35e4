// ostrel_Info.plist: the viewer's small settings file in the application data folder (an XML
// property list of one dictionary).
//
//   "recordingbookmark", "snapshotbookmark"   data: a base folder's absolute UTF-8 path ending in "/"
//   "MuteValue"                               boolean
//   "VolumeValue"                             integer 0..100
//   "ChannelValue"                            integer 1, 4 or 6
//
// The file on disk is the only shared state: the main window and the wall each hold their own
// SettingsFile, and every write reads the file again, sets its one key and replaces the file
// atomically, so one writer never drops another's key. The file is 0600 in a 0700 folder.
//
// A file that exists but cannot be read would block every later write; it is set aside as a kept
// file ("ostrel_Info.plist.corrupt-<yyyyMMddHHmmss>", link/kept_file.h), the user is told, and an
// empty file takes its place. One that cannot be moved is never written over. A key of the wrong
// type reads as absent.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

#include "link/plist_value.h"

namespace ostrel::ui {

inline constexpr char kSettingsFileName[] = "ostrel_Info.plist";
inline constexpr char kRecordingBookmarkKey[] = "recordingbookmark";
inline constexpr char kSnapshotBookmarkKey[] = "snapshotbookmark";
inline constexpr char kMuteValueKey[] = "MuteValue";
inline constexpr char kVolumeValueKey[] = "VolumeValue";
inline constexpr char kChannelValueKey[] = "ChannelValue";

class SettingsFile {
 public:
  // The file in the application data folder.
  SettingsFile();
  // Another path (tests).
  explicit SettingsFile(QString path);

  static QString defaultPath();
  const QString &path() const { return path_; }

  // Makes sure the file exists: writes an empty dictionary when there is none, and moves an
  // unreadable one aside first. False when nothing could be written.
  bool ensureExists();

  // The whole dictionary as the file holds it now (empty when missing; an unreadable file is
  // moved aside and reads as empty).
  plist::Value read();

  std::optional<bool> boolValue(std::string_view key);
  std::optional<int64_t> integerValue(std::string_view key);
  std::optional<QByteArray> dataValue(std::string_view key);
  // The raw value, whatever its type (the bookmarks are decoded by their own reader).
  std::optional<plist::Value> value(std::string_view key);

  // Reads the file again, sets `key` and writes it back atomically. False when it could not be
  // written (the file on disk is then unchanged).
  bool setValue(std::string_view key, plist::Value value);
  bool setBool(std::string_view key, bool v) { return setValue(key, plist::Value(v)); }
  bool setInteger(std::string_view key, int64_t v) { return setValue(key, plist::Value(v)); }
  bool setData(std::string_view key, const QByteArray &bytes);

  // The name an unreadable file was moved to last, empty when none was (tests, log).
  const QString &lastSetAside() const { return set_aside_; }

 private:
  bool write(const plist::Value &dict);
  void makePrivateFolder();

  QString path_;
  QString set_aside_;
  bool kept_in_place_ = false;
};

}  // namespace ostrel::ui
