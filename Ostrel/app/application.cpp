#include "app/application.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <cstdio>

#include "app/catalogue_fetcher.h"
#include "ui/error_alert.h"
#include "ui/palette.h"
#include "app/main_window.h"
#include "app/model_id_query.h"
#include "app/placeholder_wall.h"
#include "app/save_location_window.h"
#include "ui/settings_file.h"
#include "ui/storage_folders.h"
#include "ui/strings.h"
#include "ui/wall_interface.h"
#include "base/config.h"
#include "link/kept_file.h"
#include "link/link_config.h"
#include "link/loopback_port.h"
#include "link/osr.h"
#include "link/path.h"
#include "link/share_data.h"
#include "base/log.h"
#include "media/ts_media_path.h"
#include "pictures/pictures.h"
#include "view/tile_recording.h"
#include "view/view_media.h"

namespace ostrel::app {

using media::TsMediaPath;

namespace {

// The start-up failure's alert while it is shown, and whether a quit has been asked for (then
// none is shown any more).
QPointer<QMessageBox> g_fatal_box;
bool g_fatal_dismissed = false;

bool HasScreen() {
  const QString platform = QGuiApplication::platformName();
  return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

Application::Application(Options options, QObject *parent) : QObject(parent), options_(options) {
  display_timer_.setSingleShot(true);
  display_timer_.setTimerType(Qt::PreciseTimer);
  connect(&display_timer_, &QTimer::timeout, this, &Application::displayMainWindow);
  // Files set aside while the viewer runs are told as they come, a burst in one alert; those of
  // the start wait for the main window.
  connect(link::KeptFileNotices::instance(), &link::KeptFileNotices::added, this, [this] {
    if (!window_shown_ || notices_scheduled_) return;
    notices_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      notices_scheduled_ = false;
      showKeptFileNotices();
    });
  });
  cleanup_timer_.setTimerType(Qt::CoarseTimer);
  connect(&cleanup_timer_, &QTimer::timeout, this, [this] {
    if (storage_) storage_->deleteNullFileFolder();
  });
  buildSteps();
}

Application::~Application() {
  shutdown();
  if (window_ && window_->wall() != nullptr) window_->setWall(nullptr);
}

void Application::reportFatal(const QString &message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  std::fflush(stderr);
  if (g_fatal_dismissed) return;
  if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr && HasScreen()) {
    QMessageBox box(QMessageBox::Warning, link::Path::instance()->appName(), message, QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("fatalAlert"));
    box.setTextFormat(Qt::PlainText);
    box.addButton(ui::localized("ok"), QMessageBox::AcceptRole);
    g_fatal_box = &box;
    box.exec();
    g_fatal_box = nullptr;
  }
}

void Application::dismissFatalAlerts() {
  g_fatal_dismissed = true;
  // Ends the alert's own event loop as its button does; start() then returns its failure.
  if (g_fatal_box) g_fatal_box->done(QMessageBox::Accepted);
}

void Application::buildSteps() {
  // Before any window exists: every window, the separate settings windows and alerts included,
  // draws from the program's one palette.
  startup_.append(QStringLiteral("palette"), [] {
    ui::applyProgramPalette();
    return true;
  });
  // A file that cannot be written is logged; the viewer still runs, only without its settings.
  startup_.append(QStringLiteral("settings file"), [] {
    ui::SettingsFile().ensureExists();
    return true;
  });
  startup_.append(QStringLiteral("shared model"), [this] { return stepSharedModel(); });
  startup_.append(QStringLiteral("catalogues"), [this] {
    network_ = new QNetworkAccessManager(this);
    const QString base = QString::fromStdString(CurrentSettings().text("firmware_catalogue_url"));
    text_catalogue_ = new CatalogueFetcher(
        CatalogueFetcher::Kind::Text, network_, base, QString::fromLatin1(CatalogueFetcher::kTextFile),
        [](const QVariantMap &m) { link::ShareData::instance()->setLatestVersionInfoDict(m); }, options_.timing,
        this);
    json_catalogue_ = new CatalogueFetcher(
        CatalogueFetcher::Kind::Json, network_, base, QString::fromLatin1(CatalogueFetcher::kJsonFile),
        [](const QVariantMap &m) { link::ShareData::instance()->setLastesVersionInfo_Dict_For_HTTP(m); },
        options_.timing, this);
    text_catalogue_->start();
    json_catalogue_->start();
    return true;
  });
  startup_.append(QStringLiteral("main window"), [this] {
    window_ = std::make_unique<MainWindow>();
    window_->setShutdown([this] { shutdown(); });
    // One volume for every channel's sound; mute is volume 0.
    window_->setVolumeSink([](int volume) { view::SoundOutput().changeVolume(volume); });
    return true;
  });
  startup_.append(QStringLiteral("engine"), [this] { return stepEngine(); });
  startup_.append(QStringLiteral("receive thread"), [this] { return stepReceiveThread(); });
  startup_.append(QStringLiteral("storage clean-up"), [this] {
    // Before the wall restarts its tiles: a recording cut short by a crash is kept, not played
    // over, and its day folder is then no longer empty.
    view::KeepLeftoverStores();
    storage_ = std::make_unique<ui::StorageFolders>(ui::SettingsFile());
    storage_->deleteNullFileFolder();
    cleanup_timer_.start(options_.timing.storageCleanup);
    return true;
  });
  startup_.append(QStringLiteral("wall"), [this] {
    ui::WallInterface *wall = options_.wall;
    if (wall == nullptr) {
      placeholder_wall_ = std::make_unique<PlaceholderWall>();
      wall = placeholder_wall_.get();
    }
    window_->setWall(wall);
    wall->initChannelData();
    return true;
  });
  startup_.append(QStringLiteral("storage folders"), [this] {
    storage_->initOpenPanels();
    return true;
  });
  startup_.append(QStringLiteral("sound"), [this] {
    window_->restoreSound();
    return true;
  });
  startup_.append(QStringLiteral("title"), [this] {
    window_->setWindowTitle(link::Path::instance()->appName());
    return true;
  });
  startup_.append(QStringLiteral("menu"), [this] {
    buildMenu();
    window_->fitToContent();
    return true;
  });
  startup_.append(QStringLiteral("splash"), [this] {
    const QPixmap picture = pictures::image("pelma_splashImage.jpg");
    splash_ = std::make_unique<QSplashScreen>(picture);
    splash_->setObjectName(QStringLiteral("splashWindow"));
    if (!picture.isNull()) splash_->show();
    return true;
  });
  startup_.append(QStringLiteral("window timer"), [this] {
    display_timer_.start(options_.timing.splashToWindow);
    return true;
  });
}

bool Application::start() { return startup_.run(); }

bool Application::stepSharedModel() {
  link::ShareData *model = link::ShareData::instance();
  if (model->startListener()) {
    listener_started_ = true;
    return true;
  }
  if (LogOn(LOG_ERR))
    print_log("\n shared model: reply listener not running: %s\n", model->listenerError().toUtf8().constData());
  // Without it no camera's status, no settings page and no SD-card list ever arrives; and the
  // replies are never sent to a port that is not the listener's.
  const uint16_t first = CurrentSettings().port("reply_listener_port");
  // The candidates end with the kernel's choice (0).
  const std::vector<uint16_t> tried = link::LoopbackPortCandidates(first);
  const QString detail =
      tried.size() > 1
          ? QStringLiteral("The viewer could not bind a loopback port for its replies (tried %1 to %2, then any free port).")
                .arg(tried.front())
                .arg(tried[tried.size() - 2])
          : QStringLiteral("The viewer could not bind a loopback port for its replies.");
  reportFatal(ui::localized("port in use").arg(first) + QLatin1Char('\n') + detail);
  exit_code_ = 1;
  return false;
}

bool Application::stepEngine() {
  if (engine_.start()) return true;
  const uint16_t port = engine_.failedPort() != 0 ? engine_.failedPort() : engine_.enginePort();
  reportFatal(ui::localized("port in use").arg(port) + QLatin1Char('\n') + engine_.error());
  exit_code_ = 1;
  return false;
}

bool Application::stepReceiveThread() {
  // Replies for the shared model go to the port its listener holds, never to the setting's.
  link::LinkConfig config = link::LinkConfig::FromSettings(CurrentSettings(), engine_.enginePort(),
                                                           link::ShareData::instance()->listenerPort());
  // The engine sends to the port the probe found; the receive thread must listen there.
  config.viewer_port = engine_.viewerPort();
  media_path_ = std::make_unique<TsMediaPath>();
  link::LinkHooks hooks;
  hooks.media = media_path_.get();
  // The port the engine answers and takes requests from: held since the probe, never let go.
  hooks.viewer_fd = engine_.takeViewerSocket();
  const int rv = link::InitOSR(config, hooks);
  if (rv != 0) {
    reportFatal(ui::localized("port in use").arg(config.viewer_port));
    exit_code_ = 1;
    return false;
  }
  link_started_ = true;
  // The stored cameras' model-ID query has waited for the link since the shared model loaded.
  connectModelIdQuery(*link::ShareData::instance());
  return true;
}

void Application::buildMenu() {
  const QString app_name = link::Path::instance()->appName();
  QMenu *menu = window_->menuBar()->addMenu(app_name);
  menu->setObjectName(QStringLiteral("applicationMenu"));
  QAction *about = menu->addAction(ui::localizedWithAppName("about", app_name));
  about->setObjectName(QStringLiteral("app_about_Item"));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [this, app_name] {
    QMessageBox box(QMessageBox::NoIcon, ui::localizedWithAppName("about", app_name), app_name, QMessageBox::NoButton,
                    window_.get());
    box.setIconPixmap(pictures::image("pelma_logo.png"));
    box.setTextFormat(Qt::PlainText);
    // The icon set's licence asks for its authors to be named.
    box.setInformativeText(QStringLiteral("Symbols from the Adwaita icon theme by the GNOME Project "
                                          "(CC BY-SA 3.0 or LGPL 3)."));
    box.addButton(ui::localized("ok"), QMessageBox::AcceptRole);
    box.exec();
  });
  QAction *preference = menu->addAction(ui::localized("preference2"));
  preference->setObjectName(QStringLiteral("app_preference_Item"));
  connect(preference, &QAction::triggered, this, [this] { saveLocationWindow()->openPreferenceView(); });
  menu->addSeparator();
  QAction *quit = menu->addAction(ui::localizedWithAppName("quit", app_name));
  quit->setObjectName(QStringLiteral("app_quit_Item"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, window_.get(), &MainWindow::quit);
}

SaveLocationWindow *Application::saveLocationWindow() {
  if (!save_location_) {
    FolderChooser *chooser = options_.folderChooser;
    if (chooser == nullptr) {
      own_chooser_ = std::make_unique<DialogFolderChooser>();
      chooser = own_chooser_.get();
    }
    save_location_ = new SaveLocationWindow(
        storage_.get(), chooser,
        [this] { return window_ && window_->wall() != nullptr && window_->wall()->checkAllChannelPlayStatus(); },
        window_.get());
  }
  return save_location_;
}

void Application::displayMainWindow() {
  if (splash_) splash_->close();
  if (window_) window_->show();
  window_shown_ = window_ != nullptr;
  emit mainWindowShown();
  showKeptFileNotices();
}

void Application::showKeptFileNotices() {
  if (!window_) return;
  const QList<link::KeptFileNotices::Notice> notices = link::KeptFileNotices::instance()->take();
  if (notices.isEmpty()) return;
  QStringList paragraphs;
  for (const link::KeptFileNotices::Notice &n : notices) {
    const QString file = QDir::toNativeSeparators(n.file);
    const char *key = n.aside.isEmpty()                                  ? "file left in place"
                      : n.next == link::KeptFileNext::kMadeWhenNeeded ? "file set aside, new one when needed"
                                                                      : "file set aside";
    paragraphs << (n.aside.isEmpty() ? ui::localized(key).arg(file, n.why)
                                     : ui::localized(key).arg(file, n.why, QDir::toNativeSeparators(n.aside)));
    if (LogOn(LOG_ERR))
      print_log("\n the user is told: %s %s%s\n", n.file.toUtf8().constData(),
                n.aside.isEmpty() ? "left in place" : "set aside as ", n.aside.toUtf8().constData());
  }
  ui::ErrorAlert *alert = ui::ErrorAlert::ShowErrorSheet(paragraphs.join(QStringLiteral("\n\n")), window_.get());
  alert->messageBox()->setWindowTitle(ui::localized("file set aside title"));
  alert->messageBox()->setObjectName(QStringLiteral("keptFileNotice"));
}

bool Application::endWithoutWindows() {
  if (shut_down_) return false;
  // The window's sequence ends with shutdown itself.
  if (window_)
    window_->endWithoutWindows();
  else
    shutdown();
  return true;
}

void Application::shutdown() {
  shut_down_ = true;
  cleanup_timer_.stop();
  // The engine first: the stops the quit queued are still being answered, and those answers must
  // land on the viewer's port while the viewer still holds it, never on a port another user may
  // take the moment it is let go. Nothing of ours sends to the engine once it has gone.
  link::EndSendsToEngine();
  engine_.stop();
  if (link_started_) {
    link::StopOSR();
    link_started_ = false;
  }
  // Once nothing forwards to it: the port goes back with the viewer that held it.
  if (listener_started_) {
    link::ShareData::instance()->stopListener();
    listener_started_ = false;
  }
}

}  // namespace ostrel::app
