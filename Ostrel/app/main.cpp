// Ostrel viewer entry point: one instance per user, then the start-up steps, then the event loop
// until the main window's quit sequence ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "P2Pc.h"
#include "app/application.h"
#include "app/camera_menu_wiring.h"
#include "app/instance_raise.h"
#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "browse/local_tree.h"
#include "app/strings.h"
#include "browse/avi_export_flow.h"
#include "browse/dropbox_browser.h"
#include "browse/dropbox_client.h"
#include "browse/dropbox_pane.h"
#include "browse/dropbox_stream.h"
#include "browse/playback_delete.h"
#include "browse/playback_list.h"
#include "browse/sd_list_controller.h"
#include "browse/tile_firmware_prompt.h"
#include "link/share_data.h"
#include "settings/window/change_new_password.h"
#include "settings/window/small_windows.h"
#include "settings_panel/PanelMount.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_ports.h"
#include "view/right_view.h"
#include "config.h"

namespace {

// Test hook (OSTREL_TEST_TAKE_ENGINE_PORT=1): another program takes the probed engine port, and
// every port the engine's own bind would move to, between the probe and the engine's start.
std::vector<int> TakeEnginePorts(uint16_t port) {
  std::vector<int> held;
  for (int i = 0; i < kEngineBindTries; ++i) {
    const uint32_t p = static_cast<uint32_t>(port) + static_cast<uint32_t>(i * kEngineBindStep);
    if (p > 65535) break;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
      held.push_back(fd);
    else
      close(fd);
  }
  return held;
}

// Each tile gets its own firmware and password prompt (a child of the tile), so two cameras
// reaching status 4 together never share one prompt's state.
ostrel::browse::TileFirmwarePrompt *PromptFor(ostrel::view::PlayerView &tile) {
  auto *prompt = tile.findChild<ostrel::browse::TileFirmwarePrompt *>(QString(), Qt::FindDirectChildrenOnly);
  if (prompt != nullptr) return prompt;
  ostrel::browse::FirmwarePromptDeps deps;
  deps.openChangePassword = [](QWidget *tile, const QString &camID, const QString &camName) {
    ostrel::settings::window::ChangeNewPasswordController::openForTile(tile, camID, camName);
  };
  return new ostrel::browse::TileFirmwarePrompt(std::move(deps), &tile);
}

ostrel::view::WallHooks WallHooks() {
  ostrel::view::WallHooks hooks;
  hooks.tile.firmwareCheck = [](ostrel::view::PlayerView &tile) {
    PromptFor(tile)->check(&tile, tile.camID(), tile.camName());
  };
  hooks.tile.defaultPasswordInUse = [](ostrel::view::PlayerView &tile) {
    QPointer<ostrel::view::PlayerView> guard(&tile);
    PromptFor(tile)->forcePasswordChange(&tile, tile.camID(), tile.camName(), [guard] {
      if (guard) guard->stopChannel();
    });
  };
  return hooks;
}

}  // namespace

int main(int argc, char **argv) {
  // One viewer per user, decided before the toolkit connects to the display: a second start
  // only asks the running viewer to come to the front, says why it ends, and ends at once.
  ostrel::app::SingleInstance instance;
  if (!instance.tryLock()) {
    ostrel::app::RaiseServer::askToRaise(ostrel::app::RaiseServer::socketPath(), 1000);
    std::fprintf(stderr, "%s\n", ostrel::app::localized("already running").toLocal8Bit().constData());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostrel"));
  QApplication::setFont(QFont(QStringLiteral("Geneva")));
  SetCurrentSettings(Settings::Load());

  ostrel::app::RaiseServer raise_server;
  raise_server.listen();

  ostrel::app::QuitSignals quit_signals;
  quit_signals.install();

  // The wall of seven tiles. The main window shows it while the shell runs and hands it back
  // when the shell ends, so it is destroyed after the shell.
  auto wall = std::make_unique<ostrel::view::RightView>(WallHooks());
  ostrel::app::Application::Options options;
  options.wall = wall.get();
  // The settings panel's logic outlives the window that deletes the panel.
  std::unique_ptr<ostrel::panel::PanelMount> settings_panel;
  ostrel::panel::PanelTreePort settings_panel_port;
  ostrel::app::Application shell(options);
  // The camera list fills the left pane once the wall is in the window: its commands play on the
  // wall's tiles and its queries go through the engine link.
  ostrel::tree::WallInterfaceTreeWall tree_wall(wall.get());
  // The video and night-mode reads go out through the small windows' pollers.
  ostrel::settings::window::PolledTreeEngine tree_engine;
  std::unique_ptr<ostrel::tree::CameraListController> camera_list;
  QTimer firmware_skip_reset;
  shell.startup().insertAfter(QStringLiteral("wall"), QStringLiteral("camera list"), [&] {
    ostrel::tree::CameraListController::Ports ports;
    ports.wall = &tree_wall;
    ports.engine = &tree_engine;
    ports.panel = &settings_panel_port;
    ports.shareData = ostrel::link::ShareData::instance();
    camera_list = std::make_unique<ostrel::tree::CameraListController>(ports);
    camera_list->initCameraList();
    ostrel::app::MainWindow *window = shell.window();
    window->setLeftPaneWidget(camera_list->widget());
    // Whoever reports to the window about cameras and folders reaches the list.
    window->setCameraListDelegate(camera_list.get(), camera_list.get());
    if (QMenu *menu = camera_list->cameraMenu()) window->menuBar()->addMenu(menu);
    window->setSaveCameraList([&camera_list] {
      if (camera_list) camera_list->saveCameraList();
    });
    camera_list->scheduleStartQueries();
    ostrel::settings::window::InstallSmallWindows(window, camera_list.get(), wall.get());
    // "camera settings" of the camera menu opens or closes the separate settings window.
    QObject::connect(camera_list.get(), &ostrel::tree::CameraListController::cameraSettingsRequested, window,
                     [window, &camera_list](const ostrel::tree::SimpleNodeData &node) {
                       window->handleXNVShowSetting(node, camera_list.get());
                     });
    // A camera dropped on a tile: the tile hands the list's drag payload over unread, and the list
    // finds the node and plays it there.
    QObject::connect(wall.get(), &ostrel::view::RightView::handleDraggingPlay, camera_list.get(),
                     [&camera_list](const QByteArray &payload, int tile) {
                       camera_list->handleDraggingPlay({{QStringLiteral("payload"), payload},
                                                        {QStringLiteral("channel"), tile}});
                     });

    // The playback pane: local recordings and SD-card recordings in one list; what is chosen
    // plays through the main window on the wall's last tile.
    auto *sd_list = new ostrel::browse::SdListController({}, window);
    auto *playback_view = new ostrel::browse::PlaybackOutlineView();
    auto *playback_model = new ostrel::browse::PlaybackListModel(sd_list, playback_view);
    playback_view->setModel(playback_model);
    window->setPlaybackListWidget(playback_view);
    // The camera menu's "SD card playback" and "add window".
    ostrel::app::connectCameraMenu(window, camera_list.get(), sd_list);
    ostrel::app::connectTilePasswords(wall.get(), camera_list.get());
    QObject::connect(playback_view, &ostrel::browse::PlaybackOutlineView::handlePlayback, window,
                     &ostrel::app::MainWindow::handlePlayback);
    QObject::connect(sd_list, &ostrel::browse::SdListController::handleSDFileListDoubleClickedPlay, window,
                     &ostrel::app::MainWindow::handleSDFileListDoubleClickedPlay);
    // The delete button of SD-card recording rows, and the list's alerts.
    new ostrel::browse::PlaybackDeleteFlow(playback_view, sd_list);
    // A local recording's context menu: play, export to AVI.
    new ostrel::browse::AviExportFlow(playback_view);
    // The Dropbox pane: one linked account whose recordings stream into the playback tile.
    auto *dropbox_client = new ostrel::browse::DropboxClient(ostrel::browse::DropboxConfigFromSettings(), window);
    auto *dropbox_stream = new ostrel::browse::DropboxStream(&dropbox_client->network(), {}, dropbox_client);
    auto *dropbox_browser = new ostrel::browse::DropboxBrowser(dropbox_client, dropbox_stream, QString(), dropbox_client);
    auto *dropbox_pane = new ostrel::browse::DropboxPane(dropbox_client, dropbox_browser);
    window->setDropboxListWidget(dropbox_pane);
    QObject::connect(dropbox_browser, &ostrel::browse::DropboxBrowser::handleDropboxPlayback, window,
                     &ostrel::app::MainWindow::handleDropboxPlayback);
    QObject::connect(window, &ostrel::app::MainWindow::handleDropboxDisConnect, dropbox_browser,
                     &ostrel::browse::DropboxBrowser::stopPlayback);
    QObject::connect(wall->tile(6), &ostrel::view::PlayerView::handleDropboxDisConnect, dropbox_browser,
                     &ostrel::browse::DropboxBrowser::stopPlayback);
    QObject::connect(dropbox_browser, &ostrel::browse::DropboxBrowser::handleDisconnect, wall.get(),
                     &ostrel::view::RightView::handleDisconnect);
    // A failed download is told by tile 6 itself (status and alert), not a second time here.
    ostrel::app::MainWindow::PaneHooks pane;
    pane.reloadPlaybackList = [playback_model] {
      playback_model->setLocalRoot(ostrel::browse::LocalRecordingItem::rootItem());
    };
    pane.expandPlaybackFirstRow = [playback_view] {
      if (playback_view->model()->rowCount() > 0) playback_view->expand(playback_view->model()->index(0, 0));
    };
    pane.playbackListTag = [playback_model](int tag) { playback_model->setTag(tag); };
    pane.clearDateArray = [sd_list] { sd_list->clearDateArray(); };
    pane.loadDropboxAccounts = [dropbox_pane] { dropbox_pane->loadDropBoxAccounts(); };
    ostrel::app::connectCameraListPane(pane, camera_list.get());
    pane.muteChannel = [&wall](int tile, bool mute) { wall->muteChannel(tile, mute); };
    window->setPaneHooks(std::move(pane));
    // A declined firmware offer is asked again the next day.
    firmware_skip_reset.setInterval(86'400'000);
    QObject::connect(&firmware_skip_reset, &QTimer::timeout, camera_list.get(),
                     [&camera_list] { camera_list->skipFwUpgrade(); });
    firmware_skip_reset.start();
    return true;
  });

  // The embedded settings panel over the wall, opened by the camera list's settings buttons.
  shell.startup().insertAfter(QStringLiteral("camera list"), QStringLiteral("settings panel"), [&] {
    settings_panel = std::make_unique<ostrel::panel::PanelMount>(shell.window(), camera_list.get(),
                                                                  &settings_panel_port);
    return true;
  });

  // The pan/tilt panel beside the wall and the View menu.
  ostrel::app::insertMainWindowSteps(shell.startup(), [&shell] { return shell.window(); });

  std::vector<int> taken;
  const char *take = std::getenv("OSTREL_TEST_TAKE_ENGINE_PORT");
  if (take != nullptr && take[0] == '1')
    shell.engine().setBeforeRun([&taken](uint16_t, uint16_t engine) { taken = TakeEnginePorts(engine); });

  // Ctrl+C and SIGTERM take the close box's way out.
  QObject::connect(&quit_signals, &ostrel::app::QuitSignals::quitRequested, &app, [&shell] {
    if (shell.window() != nullptr)
      shell.window()->quit();
    else
      QCoreApplication::quit();
  });

  // A second start brings the window to the front (once it is shown; the splash covers the rest).
  QObject::connect(&raise_server, &ostrel::app::RaiseServer::raiseRequested, &app, [&shell] {
    if (shell.window() != nullptr && shell.window()->isVisible()) ostrel::app::RaiseWindow(shell.window());
  });

  const bool started = shell.start();
  for (int fd : taken) close(fd);
  if (!started) return shell.exitCode();
  const int rc = app.exec();
  shell.shutdown();
  return rc;
}
