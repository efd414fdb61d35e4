// What the small settings windows tell the rest of the viewer. One process-wide sender, so a
// notification can still go out after the window that caused it has closed (a video write that
// ends after its window is gone still makes the tiles reconnect). The application connects these
// to the wall, the camera list and the main window; GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ostrel::settings::window {

class WindowNotifications : public QObject {
  Q_OBJECT

 public:
  static WindowNotifications &instance();

 signals:
  // A video write was answered (or timed out): tiles playing this camera reconnect.
  void handleReConnect(const QString &camID);
  // {"camID", "camPassword"}: every camera of the list with this ID takes the password.
  void handlePasswordChanged(const QVariantMap &info);
  // {"camID", "camPassword", "camName"}: the wall stops the camera's tiles and keeps the password.
  void handleChangePasswordFromSetting(const QVariantMap &info);
  // The night-mode write was refused for its administrator account. Nothing needs to listen.
  void AdminAccountInvalid();
};

}  // namespace ostrel::settings::window
