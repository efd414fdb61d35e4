/*
 * Builds the two pollers behind the camera menu's video-setting and night-mode commands. Their
 * ports are lambdas that use this object's members as state shared between sending, completion and
 * opening the window. The video read goes through the application's VideoRequestQueue, with its
 * completion held in video_done_. The night-mode read goes through a ShareData settings exchange,
 * and its accepted reply is kept in night_reply_. InstallSmallWindows creates one SmallWindows
 * owned by the main window and routes camera-list menu signals and WindowNotifications to it, the
 * wall's tiles, the list and the window.
 */
#include "app/small_windows.h"

#include <QWidget>

#include "ui/error_alert.h"
#include "app/main_window.h"
#include "app/pollers.h"
#include "ui/strings.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/settings_requests.h"
#include "link/share_data.h"
#include "settings/core/settings_link.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/night_mode_window.h"
#include "settings/window/video_settings_window.h"
#include "settings/window/window_notifications.h"
#include "tree/camera_list_controller.h"
#include "view/right_view.h"

namespace ostrel::app {

// The small windows are the settings windows' own; the mount speaks their types.
using namespace ostrel::settings;
using namespace ostrel::settings::window;

SmallWindows::SmallWindows(QWidget *mainWindow, QObject *parent) : QObject(parent), main_window_(mainWindow) {
  auto alert = [this](const QString &key) {
    ostrel::ui::ErrorAlert::ShowErrorSheet(ostrel::ui::localized(key.toStdString()), main_window_);
  };

  app::VideoSettingsPoller::Ports v;
  // The read takes its turn in the application's video queue like every other video request:
  // its answer carries no camera and refills the one shared record, so it must not cross a
  // settings window's read or write. The queue registers the wait before it sends.
  v.registerWait = [this](std::function<void(int)> done) {
    // The queue only receives this callback at send time, so it is held here until then; each
    // registration gets a fresh, increasing id.
    video_done_ = std::move(done);
    return ++video_wait_id_;
  };
  v.cancelWait = [this](uint64_t) {
    video_done_ = nullptr;
    // A zero ticket means nothing was submitted, so there is nothing to withdraw.
    if (video_ticket_ != 0) VideoRequestQueue::instance().withdraw(video_ticket_);
    video_ticket_ = 0;
  };
  v.send = [this](const QString &camID) {
    SettingsRequest request;
    request.builder = Builder::GetVideoSettings;
    request.camID = camID;
    video_ticket_ = VideoRequestQueue::instance().submit(EngineSettingsLink::instance(), std::move(request),
                                                         std::move(video_done_));
    // A moved-from std::function is left in an unspecified state; clearing it makes the next
    // registerWait start from empty.
    video_done_ = nullptr;
    return 0;
  };
  v.readCompleted = [this] {
    // The shared record is copied right away, before another request can refill it; openWindow
    // then loads this copy.
    video_copy_ = VideoSettingsCopy::fromRecord(link::gIPCSettings_ipad[link::kSettingsChannel]);
  };
  v.openWindow = [this](const QString &camID, const QString &title) {
    // Each call creates a new window with no parent.
    auto *w = new VideoSettingsWindow();
    w->setCamID(camID);
    w->LoadInfo(video_copy_);
    w->setWindowTitle(title);
    w->showWindow();
  };
  v.alert = alert;
  video_ = new app::VideoSettingsPoller(std::move(v), this);

  app::NightModePoller::Ports n;
  n.begin = [](const QString &camID) {
    // The night-mode reply names no camera and may come back on any window.
    return link::ShareData::instance()->beginSettingsExchange(camID, {app::kNightModeReply}, -1);
  };
  n.send = [](const QString &camID) { return link::getNightModeSettings(camID.toStdString()); };
  n.replyFor = [](const link::SettingsTicket &t) { return link::ShareData::instance()->replyFor(t); };
  n.accepted = [this](const link::SettingsReply &reply) { night_reply_ = reply; };
  n.openWindow = [this](const QString &camID, const QString &title) {
    // The window it opens uses up the reply, so a second openWindow with no newly accepted reply
    // does nothing.
    if (!night_reply_) return;
    auto *w = new NightModeSettingsWindow();
    w->setCamID(camID);
    w->LoadInfo(night_reply_->values);
    w->setWindowTitle(title);
    w->showWindow();
    night_reply_.reset();
  };
  n.alert = alert;
  night_ = new app::NightModePoller(std::move(n), this);
}

SmallWindows::~SmallWindows() = default;

void SmallWindows::getVideoSettings(const QString &camID, const QString &camName) { video_->start(camID, camName); }

void SmallWindows::getNightModeSettings(const QString &camID) { night_->start(camID); }

SmallWindows *InstallSmallWindows(app::MainWindow *window, tree::CameraListController *list, view::RightView *wall) {
  // The main window is both parent and owner. The same object is the receiver context, so these
  // connections end when it is destroyed.
  auto *small = new SmallWindows(window, window);
  QObject::connect(list, &tree::CameraListController::videoSettingsRequested, small,
                   [small](const QString &name, const QString &camID, const QString &) {
                     small->getVideoSettings(camID, name);
                   });
  QObject::connect(list, &tree::CameraListController::nightModeSettingsRequested, small,
                   [small](const QString &, const QString &camID, const QString &) {
                     small->getNightModeSettings(camID);
                   });
  WindowNotifications &n = WindowNotifications::instance();
  QObject::connect(&n, &WindowNotifications::handleReConnect, small, [wall = QPointer<view::RightView>(wall)](
                                                                           const QString &camID) {
    // The wall is held through a QPointer, so reconnect requests are ignored once it is gone;
    // otherwise the request goes to each existing tile from 0 through 6.
    if (!wall) return;
    for (int i = 0; i < 7; ++i)
      if (view::PlayerView *tile = wall->tile(i)) tile->handleReConnect(camID);
  });
  QObject::connect(&n, &WindowNotifications::handlePasswordChanged, list,
                   &tree::CameraListController::handlePasswordChanged);
  QObject::connect(&n, &WindowNotifications::handleChangePasswordFromSetting, window,
                   &app::MainWindow::handleChangePasswordFromSetting);
  return small;
}

}  // namespace ostrel::app
