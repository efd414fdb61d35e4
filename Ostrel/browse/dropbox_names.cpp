/*
 * Converts recording folder and file names to the labels shown for them, and labels back to names
 * and request paths. Every conversion checks exact length, separator positions and digits, and
 * gives nothing otherwise, so only names of fixed shape enter a path.
 */
#include "dropbox_names.h"

namespace ostrel::browse {

namespace {

// A range running past the end fails; a count of 0 gives true.
bool Digits(const QString &s, qsizetype from, qsizetype count) {
  if (from < 0 || from + count > s.size()) return false;
  for (qsizetype i = from; i < from + count; ++i)
    if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) return false;
  return true;
}

bool IsCamID(const QString &s) { return s.size() == 9 && Digits(s, 0, 9); }

}  // namespace

// For example, "N@111111111-222222222" gives "222222222". The first group must be digits too, but
// it is discarded.
std::optional<QString> DropboxCameraFromFolder(const QString &name) {
  // N@ + 9 + - + 9
  if (name.size() != 21 || !name.startsWith(QLatin1String("N@")) || name[11] != QLatin1Char('-') ||
      !Digits(name, 2, 9) || !Digits(name, 12, 9))
    return std::nullopt;
  return name.mid(12, 9);
}

std::optional<QString> DropboxDayLabel(const QString &name) {
  // Only digits are checked, not ranges, so "12345678" gives "1234/56/78".
  if (name.size() != 8 || !Digits(name, 0, 8)) return std::nullopt;
  return name.mid(0, 4) + QLatin1Char('/') + name.mid(4, 2) + QLatin1Char('/') + name.mid(6, 2);
}

std::optional<QString> DropboxTimeLabel(const QString &name) {
  // Length 10 is six digits plus ".crf"; "123456.crf" gives "12:34:56".
  if (name.size() != 10 || !name.endsWith(QLatin1String(".crf")) || !Digits(name, 0, 6)) return std::nullopt;
  return name.mid(0, 2) + QLatin1Char(':') + name.mid(2, 2) + QLatin1Char(':') + name.mid(4, 2);
}

std::optional<QString> DropboxDayFolder(const QString &label) {
  if (label.size() != 10 || label[4] != QLatin1Char('/') || label[7] != QLatin1Char('/') || !Digits(label, 0, 4) ||
      !Digits(label, 5, 2) || !Digits(label, 8, 2))
    return std::nullopt;
  // The inverse of DropboxDayLabel: "1234/56/78" gives "12345678".
  return label.mid(0, 4) + label.mid(5, 2) + label.mid(8, 2);
}

std::optional<QString> DropboxFileName(const QString &label) {
  if (label.size() != 8 || label[2] != QLatin1Char(':') || label[5] != QLatin1Char(':') || !Digits(label, 0, 2) ||
      !Digits(label, 3, 2) || !Digits(label, 6, 2))
    return std::nullopt;
  return label.mid(0, 2) + label.mid(3, 2) + label.mid(6, 2) + QLatin1String(".crf");
}

QString DropboxCameraPath(const QString &camID) {
  // Writes the ID into both groups of the folder name. The ID is not checked here; DropboxDayPath
  // checks it.
  return QLatin1String(kDropboxRecordingRoot) + QLatin1String("/N@") + camID + QLatin1Char('-') + camID;
}

std::optional<QString> DropboxDayPath(const QString &camID, const QString &dayLabel) {
  auto day = DropboxDayFolder(dayLabel);
  if (!IsCamID(camID) || !day) return std::nullopt;
  return DropboxCameraPath(camID) + QLatin1Char('/') + *day;
}

std::optional<QString> DropboxRecordingPath(const QString &camID, const QString &dayLabel, const QString &timeLabel) {
  auto day = DropboxDayPath(camID, dayLabel);
  auto file = DropboxFileName(timeLabel);
  // Nothing comes back if the camera ID, the day label or the time label is malformed.
  if (!day || !file) return std::nullopt;
  return *day + QLatin1Char('/') + *file;
}

}  // namespace ostrel::browse
