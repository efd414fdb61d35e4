// Names in the Dropbox account's recordings folder and the labels the tree shows for them.
//
//   /IPCamRecordFiles/Recording                               root
//   /IPCamRecordFiles/Recording/N@<ID>-<ID>/                  a camera (ID: nine digits)
//   /IPCamRecordFiles/Recording/N@<ID>-<ID>/<YYYYMMDD>/       a day          label YYYY/MM/DD
//   /IPCamRecordFiles/Recording/N@<ID>-<ID>/<YYYYMMDD>/<HHMMSS>.crf           label HH:MM:SS
//
// The camera ID and the day become components of paths we build and request, so only names of
// exactly these forms are accepted; anything else in the account is skipped.
#pragma once

#include <QString>
#include <optional>

namespace ostrel::browse {

inline constexpr char kDropboxRecordingRoot[] = "/IPCamRecordFiles/Recording";

// "N@<9 digits>-<9 digits>" -> the camera ID (the second group).
std::optional<QString> DropboxCameraFromFolder(const QString &name);
// "<8 digits>" -> "YYYY/MM/DD".
std::optional<QString> DropboxDayLabel(const QString &name);
// "<6 digits>.crf" -> "HH:MM:SS".
std::optional<QString> DropboxTimeLabel(const QString &name);

// Labels back to names; nothing for a label not of the form above.
std::optional<QString> DropboxDayFolder(const QString &dayLabel);
std::optional<QString> DropboxFileName(const QString &timeLabel);

QString DropboxCameraPath(const QString &camID);
std::optional<QString> DropboxDayPath(const QString &camID, const QString &dayLabel);
std::optional<QString> DropboxRecordingPath(const QString &camID, const QString &dayLabel, const QString &timeLabel);

}  // namespace ostrel::browse
