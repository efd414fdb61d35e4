// The camera menu's "video setting" and "night mode control": the two reads with their pollers,
// and the windows they open once the camera has answered. The pollers hand each window its own
// copy of what the camera said (the video record as the read left it, the night-mode reply that
// answered the read), so a later request cannot change what the window shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "link/reply_store.h"
#include "settings/window/video_settings_window_logic.h"

class QWidget;

namespace ostrel::app {
class NightModePoller;
class VideoSettingsPoller;
}  // namespace ostrel::app

namespace ostrel::settings::window {

class SmallWindows : public QObject {
  Q_OBJECT

 public:
  // `mainWindow` carries the read failures' alerts; the windows are top-level.
  explicit SmallWindows(QWidget *mainWindow, QObject *parent = nullptr);
  ~SmallWindows() override;

  void getVideoSettings(const QString &camID, const QString &camName);
  void getNightModeSettings(const QString &camID);

  app::VideoSettingsPoller *videoPoller() const { return video_; }
  app::NightModePoller *nightModePoller() const { return night_; }

 private:
  QPointer<QWidget> main_window_;
  app::VideoSettingsPoller *video_ = nullptr;
  app::NightModePoller *night_ = nullptr;
  VideoSettingsCopy video_copy_;
  std::optional<link::SettingsReply> night_reply_;
};

}  // namespace ostrel::settings::window
