// The application shell: start-up as an ordered list of named steps, the engine and the link
// behind it, the splash, the menu and the main window, and the way out again.
//
// Steps, in order (other parts insert theirs before or after a named one):
//   settings file     ostrel_Info.plist exists (an unreadable one set aside)
//   shared model      ShareData and its reply listener, on its setting's port or, when another
//                     process holds that, a free one; none at all ends start-up (status 1)
//   catalogues        the two firmware catalogue fetchers are armed
//   main window       the window, its top bar and its quit path
//   engine            ports probed, the engine started; no free viewer port (the engine is
//                     then not started) or a failed bind ends start-up (status 1)
//   receive thread    InitOSR on the probed viewer port towards the engine's bound port,
//                     forwarding to the listener's bound port, with the transport-stream media path
//   storage clean-up  empty recording and snapshot folders removed, then once a day
//   wall              the wall joins the window and restores its tiles
//   storage folders   both base folders made sure of; old recordings moved
//   sound             stored mute and volume applied
//   title, menu, splash, window timer   the window is shown once the timer fires
#pragma once

#include <QObject>
#include <QPointer>
#include <QSplashScreen>
#include <QTimer>
#include <functional>
#include <memory>

#include "link/engine_starter.h"
#include "app/startup_sequence.h"
#include "ui/timing.h"

class QNetworkAccessManager;

namespace ostrel::media {
class TsMediaPath;
}  // namespace ostrel::media

namespace ostrel::ui {
class StorageFolders;
class WallInterface;
}  // namespace ostrel::ui

namespace ostrel::app {

class CatalogueFetcher;
class FolderChooser;
class MainWindow;
class PlaceholderWall;
class SaveLocationWindow;

class Application : public QObject {
  Q_OBJECT

 public:
  struct Options {
    ui::Timing timing;
    // Null: the placeholder wall.
    ui::WallInterface *wall = nullptr;
    // Null: the desktop's folder dialog.
    FolderChooser *folderChooser = nullptr;
  };

  explicit Application(Options options, QObject *parent = nullptr);
  ~Application() override;

  StartupSequence &startup() { return startup_; }
  // Runs the start-up. False when a step ended it; exitCode() is then the process status.
  bool start();
  int exitCode() const { return exit_code_; }

  MainWindow *window() const { return window_.get(); }
  QSplashScreen *splash() const { return splash_.get(); }
  EngineStarter &engine() { return engine_; }
  ui::StorageFolders *storage() const { return storage_.get(); }
  SaveLocationWindow *saveLocationWindow();
  CatalogueFetcher *textCatalogue() const { return text_catalogue_; }
  CatalogueFetcher *jsonCatalogue() const { return json_catalogue_; }
  const QTimer &displayTimer() const { return display_timer_; }

  // Closes the splash and shows the main window (the display timer's action), then tells the
  // user about kept files that were set aside.
  void displayMainWindow();
  // Stops and joins the receive thread and the engine (the end of the quit sequence).
  void shutdown();
  // The quit without windows, for an end that comes while the display is gone (ExitGuard): the
  // main window's quit sequence without touching a window (MainWindow::endWithoutWindows), then
  // shutdown. False when the viewer has been shut down already.
  bool endWithoutWindows();

  // Shows a start-up failure: an alert when there is a screen to show it on, and standard error.
  static void reportFatal(const QString &message);
  // A quit asked for by a signal (SIGINT, SIGTERM): the start-up failure's alert ends as its OK
  // button ends it, and a later one only goes to standard error. The failed start still ends
  // with its status.
  static void dismissFatalAlerts();

 signals:
  void mainWindowShown();

 private:
  void buildSteps();
  bool stepSharedModel();
  bool stepEngine();
  bool stepReceiveThread();
  void buildMenu();
  // One alert over the main window for every kept file set aside since the last one.
  void showKeptFileNotices();

  Options options_;
  StartupSequence startup_;
  int exit_code_ = 0;
  EngineStarter engine_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PlaceholderWall> placeholder_wall_;
  std::unique_ptr<QSplashScreen> splash_;
  std::unique_ptr<ui::StorageFolders> storage_;
  std::unique_ptr<FolderChooser> own_chooser_;
  QPointer<SaveLocationWindow> save_location_;
  std::unique_ptr<media::TsMediaPath> media_path_;
  QNetworkAccessManager *network_ = nullptr;
  CatalogueFetcher *text_catalogue_ = nullptr;
  CatalogueFetcher *json_catalogue_ = nullptr;
  QTimer display_timer_;
  QTimer cleanup_timer_;
  bool shut_down_ = false;
  bool link_started_ = false;
  bool listener_started_ = false;
  bool window_shown_ = false;
  bool notices_scheduled_ = false;
};

}  // namespace ostrel::app
