#include "app/viewer_wiring.h"

#include <QMenuBar>
#include <QPointer>
#include <QTreeView>

#include "app/camera_menu_wiring.h"
#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "base/config.h"
#include "browse/avi_export_flow.h"
#include "browse/dropbox_browser.h"
#include "browse/dropbox_client.h"
#include "browse/dropbox_pane.h"
#include "browse/dropbox_stream.h"
#include "browse/local_tree.h"
#include "browse/playback_delete.h"
#include "browse/playback_list.h"
#include "browse/sd_list_controller.h"
#include "view/tile_firmware_prompt.h"
#include "link/share_data.h"
#include "media/channel_state.h"
#include "settings/window/change_new_password.h"
#include "tree/camera_list_controller.h"
#include "ui/timing.h"
#include "view/right_view.h"

namespace ostrel::app {

using media::MediaChannel;
using media::kMediaChannels;

namespace {

// Each tile gets its own firmware and password prompt (a child of the tile), so two cameras
// reaching status 4 together never share one prompt's state.
view::TileFirmwarePrompt *PromptFor(view::PlayerView &tile) {
  auto *prompt = tile.findChild<view::TileFirmwarePrompt *>(QString(), Qt::FindDirectChildrenOnly);
  if (prompt != nullptr) return prompt;
  view::FirmwarePromptDeps deps;
  deps.openChangePassword = [](QWidget *tile, const QString &camID, const QString &camName) {
    settings::window::ChangeNewPasswordController::openForTile(tile, camID, camName);
  };
  return new view::TileFirmwarePrompt(std::move(deps), &tile);
}

view::WallHooks TileWallHooks() {
  view::WallHooks hooks;
  hooks.tile.firmwareCheck = [](view::PlayerView &tile) { PromptFor(tile)->check(&tile, tile.camID(), tile.camName()); };
  hooks.tile.defaultPasswordInUse = [](view::PlayerView &tile) {
    QPointer<view::PlayerView> guard(&tile);
    PromptFor(tile)->forcePasswordChange(&tile, tile.camID(), tile.camName(), [guard] {
      if (guard) guard->stopChannel();
    });
  };
  return hooks;
}

}  // namespace

ViewerWiring::ViewerWiring() : wall_(std::make_unique<view::RightView>(TileWallHooks())) {
  Application::Options options;
  options.timing = ui::Timing::fromSettings(CurrentSettings());
  options.wall = wall_.get();
  shell_ = std::make_unique<Application>(options);
  // The camera list fills the left pane once the wall is in the window: its commands play on the
  // wall's tiles and its queries go through the engine link.
  tree_wall_ = std::make_unique<tree::WallInterfaceTreeWall>(wall_.get());
  shell_->startup().insertAfter(QStringLiteral("wall"), QStringLiteral("camera list"), [this] { return buildCameraList(); });
  // The embedded settings panel over the wall, opened by the camera list's settings buttons.
  shell_->startup().insertAfter(QStringLiteral("camera list"), QStringLiteral("settings panel"), [this] {
    settings_panel_ = std::make_unique<app::PanelMount>(shell_->window(), camera_list_.get(), &settings_panel_port_);
    return true;
  });
  // The pan/tilt panel beside the wall and the View menu.
  insertMainWindowSteps(shell_->startup(), [this] { return shell_->window(); });
}

ViewerWiring::~ViewerWiring() = default;

bool ViewerWiring::start() { return shell_->start(); }

bool ViewerWiring::buildCameraList() {
  tree::CameraListController::Ports ports;
  ports.wall = tree_wall_.get();
  ports.engine = &tree_engine_;
  ports.panel = &settings_panel_port_;
  ports.shareData = link::ShareData::instance();
  // A camera found on the LAN gets the short live buffer on the channel that plays it. The answer
  // can come with a play reply, after the tile has moved on to another camera: only the tile's
  // own camera marks its channel.
  QPointer<view::RightView> wall(wall_.get());
  ports.shareData->setChannelLanHook([wall](const QString &camID, int channel) {
    if (!wall || channel < 0 || channel >= kMediaChannels || wall->tile(channel)->camID() != camID) return;
    MediaChannel(channel).checkIsLAN = true;
  });
  camera_list_ = std::make_unique<tree::CameraListController>(ports);
  camera_list_->initCameraList();
  MainWindow *window = shell_->window();
  window->setLeftPaneWidget(camera_list_->widget());
  // Whoever reports to the window about cameras and folders reaches the list.
  window->setCameraListDelegate(camera_list_.get(), camera_list_.get());
  if (QMenu *menu = camera_list_->cameraMenu()) window->menuBar()->addMenu(menu);
  window->setSaveCameraList([this] {
    if (camera_list_) camera_list_->saveCameraList();
  });
  camera_list_->scheduleStartQueries();
  app::InstallSmallWindows(window, camera_list_.get(), wall_.get());
  // "camera settings" of the camera menu opens or closes the separate settings window.
  QObject::connect(camera_list_.get(), &tree::CameraListController::cameraSettingsRequested, window,
                   [this, window](const tree::SimpleNodeData &node) {
                     window->handleXNVShowSetting(node, camera_list_.get());
                   });
  // A camera dropped on a tile: the tile hands the list's drag payload over unread, and the list
  // finds the node and plays it there.
  QObject::connect(wall_.get(), &view::RightView::handleDraggingPlay, camera_list_.get(),
                   [this](const QByteArray &payload, int tile) {
                     camera_list_->handleDraggingPlay(
                         {{QStringLiteral("payload"), payload}, {QStringLiteral("channel"), tile}});
                   });

  MainWindow::PaneHooks pane;
  buildPlaybackPane(pane);
  buildDropboxPane(pane);
  connectCameraListPane(pane, camera_list_.get());
  pane.muteChannel = [this](int tile, bool mute) { wall_->muteChannel(tile, mute); };
  window->setPaneHooks(std::move(pane));
  // A declined firmware offer is asked again the next day.
  firmware_skip_reset_.setInterval(86'400'000);
  QObject::connect(&firmware_skip_reset_, &QTimer::timeout, camera_list_.get(),
                   [this] { camera_list_->skipFwUpgrade(); });
  firmware_skip_reset_.start();
  return true;
}

void ViewerWiring::buildPlaybackPane(MainWindow::PaneHooks &pane) {
  MainWindow *window = shell_->window();
  // Local recordings and SD-card recordings in one list; what is chosen plays through the main
  // window on the wall's last tile.
  sd_list_ = new browse::SdListController({}, window);
  playback_view_ = new browse::PlaybackOutlineView();
  playback_model_ = new browse::PlaybackListModel(sd_list_, playback_view_);
  playback_view_->setModel(playback_model_);
  window->setPlaybackListWidget(playback_view_);
  // The camera menu's "SD card playback" and "add window".
  connectCameraMenu(window, camera_list_.get(), playback_model_);
  connectTilePasswords(wall_.get(), camera_list_.get());
  QObject::connect(playback_view_, &browse::PlaybackOutlineView::handlePlayback, window, &MainWindow::handlePlayback);
  QObject::connect(sd_list_, &browse::SdListController::handleSDFileListDoubleClickedPlay, window,
                   &MainWindow::handleSDFileListDoubleClickedPlay);
  // The delete button of SD-card recording rows, and the list's alerts.
  new browse::PlaybackDeleteFlow(playback_view_, sd_list_);
  // A local recording's context menu: play, export to AVI.
  new browse::AviExportFlow(playback_view_);
  browse::PlaybackListModel *model = playback_model_;
  browse::PlaybackOutlineView *view = playback_view_;
  pane.reloadPlaybackList = [model] { model->setLocalRoot(browse::LocalRecordingItem::rootItem()); };
  pane.expandPlaybackFirstRow = [view] {
    if (view->model()->rowCount() > 0) view->expand(view->model()->index(0, 0));
  };
  pane.playbackListTag = [model](int tag) { model->setTag(tag); };
  pane.clearDateArray = [this] { sd_list_->clearDateArray(); };
  connectSdCardPane(pane, camera_list_.get(), model);
}

void ViewerWiring::buildDropboxPane(MainWindow::PaneHooks &pane) {
  MainWindow *window = shell_->window();
  // One linked account whose recordings stream into the playback tile.
  auto *client = new browse::DropboxClient(browse::DropboxConfigFromSettings(), window);
  auto *stream = new browse::DropboxStream(&client->network(), {}, client);
  dropbox_browser_ = new browse::DropboxBrowser(client, stream, QString(), client);
  dropbox_pane_ = new browse::DropboxPane(client, dropbox_browser_);
  window->setDropboxListWidget(dropbox_pane_);
  QObject::connect(dropbox_browser_, &browse::DropboxBrowser::handleDropboxPlayback, window,
                   &MainWindow::handleDropboxPlayback);
  QObject::connect(window, &MainWindow::handleDropboxDisConnect, dropbox_browser_,
                   &browse::DropboxBrowser::stopPlayback);
  QObject::connect(wall_->tile(6), &view::PlayerView::handleDropboxDisConnect, dropbox_browser_,
                   &browse::DropboxBrowser::stopPlayback);
  QObject::connect(dropbox_browser_, &browse::DropboxBrowser::handleDisconnect, wall_.get(),
                   &view::RightView::handleDisconnect);
  // A failed download is told by tile 6 itself (status and alert), not a second time here.
  browse::DropboxPane *dropbox = dropbox_pane_;
  pane.loadDropboxAccounts = [dropbox] { dropbox->loadDropBoxAccounts(); };
}

}  // namespace ostrel::app
