// The application shell with a fake wall and a stub engine: the start-up order, the window kept
// hidden until the launch timer, the quit sequence, the sound controls and the window's frame.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QImage>
#include <QMenuBar>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ui/strings.h"
#include "app/application.h"
#include "pictures/image_button.h"
#include "app/main_window.h"
#include "ui/settings_file.h"
#include "ui/strings.h"
#include "ui/wall_interface.h"
#include "link/kept_file.h"
#include "base/log.h"

namespace {

using ostrel::app::Application;
using ostrel::app::MainWindow;
using ostrel::ui::SettingsFile;
using ostrel::ui::Timing;

// The same lazy construction as the other shell tests use; it resets the application name even
// when another test made the instance.
QApplication *ShellWindowApp() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "ostrel_gui_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
  return qobject_cast<QApplication *>(QApplication::instance());
}

// Waits for `done` while the event loop runs; false after `ms`.
template <typename F>
bool RunUntil(F done, int ms = 5000) {
  // Spins the event loop in slices of up to 10 ms, so timers and queued signals can fire between
  // checks. `done` is tested before the clock on each pass, so a condition that is already true
  // returns true at once.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Logs only the calls the start and quit tests compare (init, save, set channel number, stop every
// channel, clear playback info), in the order they arrive; every other wall call is a no-op.
// `layout` starts at 4 and is what channelNumber reports.
class FakeWall : public ostrel::ui::WallInterface {
 public:
  FakeWall() : widget_(new QWidget) {}
  ~FakeWall() override { delete widget_; }
  std::vector<std::string> calls;
  int layout = 4;
  ostrel::ui::OstrelDelegate *delegate = nullptr;

  QWidget *widget() override { return widget_; }
  void setDelegate(ostrel::ui::OstrelDelegate *d) override { delegate = d; }
  void initChannelData() override { calls.push_back("initChannelData"); }
  void saveChannelData() override { calls.push_back("saveChannelData"); }
  int channelNumber() const override { return layout; }
  void setChannelNumber(int l) override {
    calls.push_back("setChannelNumber " + std::to_string(l));
    layout = l;
  }
  // Changes the layout without logging, so only setChannelNumber shows up in `calls`.
  void channelNumberChangeForView(int l) override { layout = l; }
  void rightViewFullScreen() override {}
  int selectedPlayerNumber() const override { return 0; }
  void setSelection(int) override {}
  void setCameraCheckState(bool) override {}
  void playChannel(const QString &, const QString &, const QString &, const QString &) override {}
  void stopEveryChannel() override { calls.push_back("stopEveryChannel"); }
  bool checkAllChannelPlayStatus() const override { return false; }
  void clearPlaybackInfo() override { calls.push_back("clearPlaybackInfo"); }
  void updatePlayerViewButtonState(bool) override {}
  void play() override {}
  void togglePauseResume() override {}
  void stop() override {}
  void trackBarValueChangedTo(int) override {}
  void setSpeedValue(int) override {}
  void recordAllChannels() override {}
  void stopRecordingAllChannels() override {}
  void snapshotAllChannels() override {}
  void playAllChannels() override {}
  void stopAllChannels() override {}
  void clearAllConnectionInfo() override {}
  void clearCammeraInfo(const QString &) override {}
  void changefromSettingWithCamID(const QString &, const QString &, const QString &) override {}

 private:
  QWidget *widget_;
};

// Keeps each line the log sink receives at its given length, so a test can compare the exact text,
// newlines included.
std::vector<std::string> g_log;
void CatchLog(const char *line, size_t len) { g_log.emplace_back(line, len); }

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellWindowApp();
    // Test mode points the standard locations at a test area, so SettingsFile::defaultPath and the
    // removal below never touch the user's real settings. Removing the file gives each test the
    // first-start state.
    QStandardPaths::setTestModeEnabled(true);
    // Each test starts without a settings file.
    QFile::remove(SettingsFile::defaultPath());
    wall_ptr_ = std::make_unique<FakeWall>();
    options_.wall = wall_ptr_.get();
    options_.timing = Timing().scaledDown(25);  // the launch timer: 100 ms
  }
  // Test mode is switched off again, so later tests in the process get the normal locations.
  void TearDown() override { QStandardPaths::setTestModeEnabled(false); }

  // An application whose engine and receive thread are stubs that only log.
  std::unique_ptr<Application> Make() {
    // The two steps that would reach a real engine are swapped for stubs that return true. replace
    // keeps each step's name and its place in the order, and stub_log_ shows that both stubs ran.
    auto app = std::make_unique<Application>(options_);
    app->startup().replace(QStringLiteral("engine"), [this] {
      stub_log_.push_back("engine");
      return true;
    });
    app->startup().replace(QStringLiteral("receive thread"), [this] {
      stub_log_.push_back("receive thread");
      return true;
    });
    return app;
  }

  std::unique_ptr<FakeWall> wall_ptr_;
  Application::Options options_;
  std::vector<std::string> stub_log_;
};

// Relative luminance from the sRGB components: each channel is linearised (linear below 0.03928,
// the 2.4 power curve above), then weighted toward green. White gives 1.0 and black gives 0.
double Luminance(const QColor &c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
// The lighter luminance plus 0.05 over the darker plus 0.05: white on black gives 1.05 / 0.05 =
// 21, and two equal colours give 1.
double Contrast(const QColor &a, const QColor &b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The start-up gives the whole program one palette before any window exists: the main window and
// a window opened later (the separate settings windows, dialogs, alerts) draw from the same one,
// dark like the main window, and every text role reads on its ground.
TEST_F(ShellWindow, EveryWindowDrawsFromTheProgramsOnePalette) {
  auto app = Make();
  ASSERT_TRUE(app->start());
  const QPalette program = QApplication::palette();
  // A widget made after start gets its palette from the application, so matching here shows the
  // program palette was set, not just the main window's.
  QWidget later;  // a top-level window opened after the start, as the settings windows are
  for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
                    QPalette::ButtonText, QPalette::Highlight, QPalette::HighlightedText}) {
    EXPECT_EQ(app->window()->palette().color(role), program.color(role)) << role;
    EXPECT_EQ(later.palette().color(role), program.color(role)) << role;
  }
  EXPECT_LT(Luminance(program.color(QPalette::Window)), 0.05) << "a dark program";
  EXPECT_LT(Luminance(program.color(QPalette::Base)), 0.05);
  struct Pair {
    QPalette::ColorRole text, ground;
    double least;
  };
  // Body text pairs must reach 7, and button, highlight and placeholder text must reach 4.5. Every
  // pair's disabled colours must still reach 3.
  for (const Pair &p : {Pair{QPalette::WindowText, QPalette::Window, 7}, Pair{QPalette::Text, QPalette::Base, 7},
                        Pair{QPalette::ButtonText, QPalette::Button, 4.5},
                        Pair{QPalette::HighlightedText, QPalette::Highlight, 4.5},
                        Pair{QPalette::PlaceholderText, QPalette::Base, 4.5}}) {
    EXPECT_GE(Contrast(program.color(QPalette::Active, p.text), program.color(QPalette::Active, p.ground)), p.least)
        << p.text << " on " << p.ground;
    EXPECT_GE(Contrast(program.color(QPalette::Disabled, p.text), program.color(QPalette::Disabled, p.ground)), 3.0)
        << "disabled " << p.text << " on " << p.ground;
  }
}

TEST_F(ShellWindow, StepsRunInOrderAndTheWindowWaitsForTheTimer) {
  auto app = Make();
  ASSERT_TRUE(app->start());
  // The log names each step in the order it ran. The stubbed steps appear under their own names
  // because replace keeps them in place.
  EXPECT_EQ(app->startup().log(),
            (QStringList{"palette", "settings file", "shared model", "catalogues", "main window", "engine", "receive thread",
                         "storage clean-up", "wall", "storage folders", "sound", "title", "menu", "splash",
                         "window timer"}));
  EXPECT_EQ(stub_log_, (std::vector<std::string>{"engine", "receive thread"}));
  // During start, the wall received only initChannelData; saving, stopping and clearing belong to
  // quit.
  EXPECT_EQ(wall_ptr_->calls, std::vector<std::string>{"initChannelData"});
  EXPECT_EQ(wall_ptr_->delegate, static_cast<ostrel::ui::OstrelDelegate *>(app->window()));
  EXPECT_EQ(app->window()->windowTitle(), QStringLiteral("Ostrel"));

  // After start, the window stays hidden while the display timer runs with the scaled splash
  // interval.
  EXPECT_FALSE(app->window()->isVisible());
  EXPECT_TRUE(app->displayTimer().isActive());
  EXPECT_EQ(app->displayTimer().intervalAsDuration(), options_.timing.splashToWindow);
  // The default wait is 2500 ms; SetUp's scaledDown(25) makes it 2500 / 25 = 100 ms, well inside
  // RunUntil's 5 s.
  EXPECT_EQ(Timing().splashToWindow.count(), 2500);
  bool shown = false;
  QObject::connect(app.get(), &Application::mainWindowShown, [&] { shown = true; });
  ASSERT_TRUE(RunUntil([&] { return shown; }));
  EXPECT_TRUE(app->window()->isVisible());
  // Showing the main window also hides the splash.
  EXPECT_FALSE(app->splash()->isVisible());
}

TEST_F(ShellWindow, AStepCanInsertItselfAndAFailedStepEndsStartUp) {
  auto app = Make();
  // insertAfter and replace both succeed on known step names. insertBefore with an unknown name
  // returns false and adds nothing.
  ASSERT_TRUE(app->startup().insertAfter(QStringLiteral("wall"), QStringLiteral("camera tree"), [] { return true; }));
  ASSERT_TRUE(app->startup().replace(QStringLiteral("receive thread"), [] { return false; }));
  EXPECT_FALSE(app->startup().insertBefore(QStringLiteral("no such step"), QStringLiteral("x"), [] { return true; }));
  // The failing step stops start there, so the log ends at it. "camera tree", inserted after
  // "wall", which runs later, is listed in names but never runs.
  EXPECT_FALSE(app->start());
  EXPECT_EQ(app->startup().failedStep(), QStringLiteral("receive thread"));
  EXPECT_EQ(app->startup().log().last(), QStringLiteral("receive thread"));
  EXPECT_TRUE(app->startup().names().contains(QStringLiteral("camera tree")));
  EXPECT_FALSE(app->startup().log().contains(QStringLiteral("camera tree")));
}

TEST_F(ShellWindow, QuitRunsInOrderOnceAndStoresALiveLayout) {
  auto app = Make();
  ASSERT_TRUE(app->start());
  std::vector<std::string> order;
  MainWindow *w = app->window();
  w->setSaveCameraList([&] { order.push_back("saveCameraList"); });
  w->setShutdown([&] { order.push_back("shutdown"); });
  // The window's channel number (6) differs from the wall's own layout (7), so the test can see
  // which one close writes back: the wall receives 6 first.
  w->setCurrentChannelNum(6);
  wall_ptr_->layout = 7;  // the playback tile alone
  // Calls made during start are dropped, so only the quit sequence is compared.
  wall_ptr_->calls.clear();
  app->displayMainWindow();
  EXPECT_TRUE(w->close());
  // The order is: restore the layout, clear playback, save channel data, then stop every channel.
  // The camera list is saved before shutdown.
  EXPECT_EQ(wall_ptr_->calls, (std::vector<std::string>{"setChannelNumber 6", "clearPlaybackInfo", "saveChannelData",
                                                   "stopEveryChannel"}));
  EXPECT_EQ(order, (std::vector<std::string>{"saveCameraList", "shutdown"}));
  EXPECT_TRUE(w->appExit());

  g_log.clear();
  // The level is reset and the sink attached only around the second quit, so g_log holds only that
  // call's output. Removing the sink afterwards keeps later tests from writing into g_log.
  debugLevel = kDefaultDebugLevel;
  SetLogSink(CatchLog);
  w->quit();  // SIGTERM after the window has closed
  SetLogSink(nullptr);
  EXPECT_EQ(g_log, std::vector<std::string>{"\n exit twice???\n"});
  // The second quit only logs; the wall calls and the save and shutdown hooks stay at their counts
  // from the first close.
  EXPECT_EQ(wall_ptr_->calls.size(), 4u) << "a second close touches nothing";
  EXPECT_EQ(order.size(), 2u);
}

// A file set aside during the start is told once the window is up; files set aside later are told
// as they come, a burst of them in one alert.
TEST_F(ShellWindow, FilesSetAsideAreToldOverTheWindowOnceEach) {
  using ostrel::link::KeptFileNotices;
  // take() empties any notices left by earlier tests, so only this test's files are counted.
  KeptFileNotices::instance()->take();
  {
    // An unreadable settings file is written before start, so start sets it aside under a name
    // containing ".corrupt-".
    QDir().mkpath(QFileInfo(SettingsFile::defaultPath()).absolutePath());
    QFile f(SettingsFile::defaultPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a property list");
  }
  // Finds the visible top-level message boxes by their object name, so other windows are ignored.
  auto notices = [] {
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("keptFileNotice") && w->isVisible()) boxes << qobject_cast<QMessageBox *>(w);
    return boxes;
  };
  auto app = Make();
  ASSERT_TRUE(app->start());
  // The notice waits for the window, so none is shown while the window is still hidden.
  EXPECT_TRUE(notices().isEmpty()) << "nothing before the window";
  bool shown = false;
  QObject::connect(app.get(), &Application::mainWindowShown, [&] { shown = true; });
  ASSERT_TRUE(RunUntil([&] { return shown; }));
  // An extra pass of events lets the notice queued at showing appear.
  QApplication::processEvents();
  QList<QMessageBox *> boxes = notices();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0]->windowTitle(), ostrel::ui::localized("file set aside title"));
  EXPECT_TRUE(boxes[0]->text().contains(SettingsFile::defaultPath() + QStringLiteral(".corrupt-")))
      << boxes[0]->text().toStdString();
  boxes[0]->accept();
  QApplication::processEvents();

  QTemporaryDir dir;
  // Two files are set aside back to back; both paths must land in a single alert.
  for (const char *name : {"a.plist", "b.plist"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ostrel::link::SetKeptFileAside(f.fileName(), QStringLiteral("broken"));
  }
  ASSERT_TRUE(RunUntil([&] { return !notices().isEmpty(); }));
  QApplication::processEvents();
  boxes = notices();
  ASSERT_EQ(boxes.size(), 1) << "one alert for the burst";
  EXPECT_TRUE(boxes[0]->text().contains(dir.filePath("a.plist")) && boxes[0]->text().contains(dir.filePath("b.plist")))
      << boxes[0]->text().toStdString();
  boxes[0]->accept();
}

// Quitting before the display timer fires still runs the shutdown hook and marks the app as
// exited.
TEST_F(ShellWindow, QuitBeforeTheWindowIsShownStillRunsTheSequence) {
  auto app = Make();
  ASSERT_TRUE(app->start());
  bool shut = false;
  app->window()->setShutdown([&] { shut = true; });
  ASSERT_FALSE(app->window()->isVisible());
  app->window()->quit();
  EXPECT_TRUE(shut);
  EXPECT_TRUE(app->window()->appExit());
}

TEST_F(ShellWindow, ACtrlQClosesTheWindowThroughTheQuitPath) {
  auto app = Make();
  ASSERT_TRUE(app->start());
  // The menu items are found by object name; their text and shortcut are checked before quit is
  // triggered.
  QAction *quit = app->window()->menuBar()->findChild<QAction *>(QStringLiteral("app_quit_Item"));
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), QStringLiteral("Quit Ostrel"));
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  auto *about = app->window()->menuBar()->findChild<QAction *>(QStringLiteral("app_about_Item"));
  auto *pref = app->window()->menuBar()->findChild<QAction *>(QStringLiteral("app_preference_Item"));
  ASSERT_NE(about, nullptr);
  ASSERT_NE(pref, nullptr);
  EXPECT_EQ(about->text(), QStringLiteral("About Ostrel"));
  EXPECT_EQ(pref->text(), QStringLiteral("Save Location…"));
  bool shut = false;
  app->window()->setShutdown([&] { shut = true; });
  app->displayMainWindow();
  // Triggering the action goes through the same quit path as closing the window: shutdown runs and
  // the window hides.
  quit->trigger();
  EXPECT_TRUE(shut);
  EXPECT_FALSE(app->window()->isVisible());
}

TEST_F(ShellWindow, FirstStartIsUnmutedAtZeroAndStoresMuteValue) {
  std::vector<int> volumes;
  auto app = Make();
  // The sink is installed in a step just before "sound", so the sound step's first volume already
  // reaches it.
  ASSERT_TRUE(app->startup().insertBefore(QStringLiteral("sound"), QStringLiteral("volume sink"), [&] {
    app->window()->setVolumeSink([&](int v) { volumes.push_back(v); });
    return true;
  }));
  ASSERT_TRUE(app->start());
  MainWindow *w = app->window();
  EXPECT_FALSE(w->isMute());
  EXPECT_EQ(w->soundSlider()->value(), 0);
  EXPECT_TRUE(w->soundSlider()->isEnabled());
  EXPECT_EQ(SettingsFile().boolValue("MuteValue"), false);
  EXPECT_FALSE(SettingsFile().integerValue("VolumeValue").has_value());
  // A first start sends volume 0 once and stores the mute flag, but no volume.
  EXPECT_EQ(volumes, std::vector<int>{0});
  // Volume 0 is silent: the speaker shows it as a muted one does, and says why.
  EXPECT_EQ(w->muteButton()->imageName(), QStringLiteral("ostrel_muteButton.png"));
  EXPECT_EQ(w->muteButton()->toolTip(), ostrel::ui::localized("volume is zero"));

  // Moving the slider stores the value, sends it to the sink and switches the speaker to its
  // unmuted image.
  w->soundSlider()->setValue(35);
  EXPECT_EQ(w->valueOfVolume(), 35);
  EXPECT_EQ(w->muteButton()->imageName(), QStringLiteral("ostrel_unmuteButton.png"));
  EXPECT_EQ(w->muteButton()->toolTip(), QStringLiteral("Mute"));
  EXPECT_EQ(SettingsFile().integerValue("VolumeValue"), 35);
  // Muting disables the slider and sends 0 to the sink, so the sink has received 0, 35, 0.
  w->muteButton()->click();
  EXPECT_TRUE(w->isMute());
  EXPECT_FALSE(w->soundSlider()->isEnabled());
  EXPECT_EQ(w->muteButton()->imageName(), QStringLiteral("ostrel_muteButton.png"));
  EXPECT_EQ(w->muteButton()->toolTip(), QStringLiteral("Unmute"));
  EXPECT_EQ(SettingsFile().boolValue("MuteValue"), true);
  // A move while muted changes nothing and is not stored.
  w->setVolume(80);
  EXPECT_EQ(w->valueOfVolume(), 35);
  EXPECT_EQ(SettingsFile().integerValue("VolumeValue"), 35);
  EXPECT_EQ(volumes, (std::vector<int>{0, 35, 0}));
}

TEST_F(ShellWindow, AStoredMuteStartsMutedWithTheSliderDisabled) {
  // A stored mute with volume 60: the slider shows 60, but the sink receives only 0.
  ASSERT_TRUE(SettingsFile().setBool("MuteValue", true));
  ASSERT_TRUE(SettingsFile().setInteger("VolumeValue", 60));
  std::vector<int> volumes;
  auto app = Make();
  app->startup().insertBefore(QStringLiteral("sound"), QStringLiteral("volume sink"), [&] {
    app->window()->setVolumeSink([&](int v) { volumes.push_back(v); });
    return true;
  });
  ASSERT_TRUE(app->start());
  EXPECT_TRUE(app->window()->isMute());
  EXPECT_FALSE(app->window()->soundSlider()->isEnabled());
  EXPECT_EQ(app->window()->soundSlider()->value(), 60);
  EXPECT_EQ(volumes, std::vector<int>{0});
  EXPECT_EQ(SettingsFile().boolValue("MuteValue"), true);
}

TEST_F(ShellWindow, FramesOfTheTopBarPaneAndWall) {
  auto app = Make();
  ASSERT_TRUE(app->start());
  app->displayMainWindow();
  MainWindow *w = app->window();
  QApplication::processEvents();
  const QWidget *central = w->centralWidget();
  // The central area is 1120 by 716 with a 52-high top bar. The pane takes 228 of the width, so
  // the wall gets 1120 − 228 = 892 by 716 − 52 = 664.
  EXPECT_EQ(central->size(), QSize(1120, 716));
  EXPECT_EQ(w->minimumSize(), w->size());
  EXPECT_EQ(w->upView()->geometry(), QRect(0, 0, 1120, 52));
  EXPECT_EQ(w->leftPane()->geometry(), QRect(0, 52, 228, 664));
  EXPECT_EQ(w->wallHost()->geometry(), QRect(228, 52, 892, 664));
  EXPECT_EQ(wall_ptr_->widget()->size(), QSize(892, 664));
  // Sound controls keep their place from the bar's right end, the logo its place on the left.
  EXPECT_EQ(w->muteButton()->geometry(), QRect(930, 6, 40, 40));
  EXPECT_EQ(w->soundSlider()->geometry(), QRect(976, 16, 128, 20));
  const QLabel *logo = w->upView()->findChild<QLabel *>(QStringLiteral("logoView"));
  ASSERT_NE(logo, nullptr);
  // The logo's bottom edge sits at y = 55, which is 3 below the bar's bottom at 52, whatever the
  // logo's height.
  EXPECT_EQ(logo->geometry().topLeft(), QPoint(10, 52 + 3 - logo->height()));
  // The wall grows with the window; the pane keeps its width.
  w->resize(w->width() + 200, w->height() + 100);
  QApplication::processEvents();
  EXPECT_EQ(w->leftPane()->width(), 228);
  EXPECT_EQ(w->wallHost()->size(), QSize(1092, 764));
  EXPECT_EQ(w->muteButton()->geometry(), QRect(1130, 6, 40, 40));
  // The left pane takes the camera tree's widget later.
  auto *tree = new QWidget;
  // setLeftPaneWidget reparents the widget into the pane. A second call replaces it, so
  // leftPaneWidget no longer returns the first widget.
  w->setLeftPaneWidget(tree);
  EXPECT_EQ(tree->parentWidget(), w->leftPane());
  w->setLeftPaneWidget(new QWidget);
  EXPECT_NE(w->leftPaneWidget(), tree);
}

}  // namespace

