// The administrator credentials the session holds per camera: a login the camera accepted (in the
// settings panel or the separate settings window) serves every later settings page of that camera
// without asking again, until the camera refuses it. Kept in memory only: never written to a file
// or a log line.
//
// GUI thread only.
#pragma once

#include <QString>
#include <optional>

#include "settings/core/dialogs.h"

namespace ostrel::settings {

class AdminSession {
 public:
  // The credentials the camera last accepted, if any.
  static std::optional<Credentials> find(const QString &camID);
  // The camera accepted them.
  static void remember(const QString &camID, const Credentials &credentials);
  // The camera refused them (or the user wants to be asked).
  static void forget(const QString &camID);
};

}  // namespace ostrel::settings
