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
#include "tree/tree_ports.h"

class QWidget;

namespace ostrel::tree {
class CameraListController;
}

namespace ostrel::view {
class RightView;
}

namespace ostrel::app {

class MainWindow;
class NightModePoller;
class VideoSettingsPoller;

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
  settings::window::VideoSettingsCopy video_copy_;
  // The video read's wait, handed to the video queue with the read itself.
  std::function<void(int)> video_done_;
  uint64_t video_wait_id_ = 0;
  uint64_t video_ticket_ = 0;
  std::optional<link::SettingsReply> night_reply_;
};

// The camera list's engine, except that the video and night-mode reads are the pollers' to send:
// the list only says which camera was chosen.
class PolledTreeEngine : public tree::LinkTreeEngine {
 public:
  void getVideoSettings(const QString &) override {}
  void getNightModeSettings(const QString &) override {}
};

// Connects the camera list's two menu commands to the pollers, and what the small windows post to
// the wall's tiles (reconnect), the camera list (a changed password) and the main window (the
// wall keeps the new password). The result is owned by `window`.
SmallWindows *InstallSmallWindows(MainWindow *window, tree::CameraListController *list, view::RightView *wall);

}  // namespace ostrel::app
