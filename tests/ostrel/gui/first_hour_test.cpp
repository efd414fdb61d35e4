// A new user's first hour, through the same wiring the viewer's main uses and with QTest's mouse
// and key events: the first camera added from the Camera menu or the list's empty space (bad
// IDs refused where the user can see it), the speaker at volume 0, full screen left by key, an
// edited password reaching a tile's play button against the simulated camera, and a camera
// played with no rendezvous server set.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <AL/al.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QTreeView>
#include <fstream>
#include <iterator>
#include <memory>

#include "loop/main_loop.h"
#include "app/add_window.h"
#include "ui/cam_id_validator.h"
#include "app/camera_menu_wiring.h"
#include "pictures/image_button.h"
#include "app/main_window.h"
#include "ui/strings.h"
#include "base/config.h"
#include "camera_stream.h"
#include "gui_test_support.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "media/ts_media_path.h"
#include "ostrel/tree_fakes.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_dialogs.h"
#include "view/right_view.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"
#include "xvfb_support.h"

using namespace ostrel::media;

namespace {

using gui_test::App;
using gui_test::WaitFor;
using ostrel::ui::localized;
using ostrel::tree::CameraListController;
namespace lk = ostrel::link;

// Returns the first visible top-level widget of type T that QApplication::topLevelWidgets()
// yields, or nullptr if there is none. The tests use it to find windows and menus that an action
// opened on its own: the add window, the camera dialog and the empty-space menu.
template <typename T>
T *VisibleTopLevel() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *t = qobject_cast<T *>(w); t != nullptr && t->isVisible()) return t;
  return nullptr;
}

// Looks through all of the window's descendants, not only its direct children, for a message box
// that is showing. A nullptr result means no alert is up, which the tests assert against after a
// refused submit.
QMessageBox *AlertIn(QWidget *window) {
  for (QMessageBox *b : window->findChildren<QMessageBox *>())
    if (b->isVisible()) return b;
  return nullptr;
}

// Ends every message box under any top-level window, shown or not. It then delivers pending
// DeferredDelete events, so objects queued with deleteLater are destroyed now and not at some
// later turn of the event loop.
void CloseAlerts() {
  for (QWidget *w : QApplication::topLevelWidgets())
    for (QMessageBox *b : w->findChildren<QMessageBox *>()) b->done(0);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The camera list as main mounts it: in the window's left pane, answering the window's delegate
// calls, with the Camera menu's requests tied to the window.
struct Viewer {
  // Declared first so it is destroyed last, after the controller whose archive file lives in it.
  QTemporaryDir dir;
  tree_test::NullWall wall;
  tree_test::NullEngine engine;
  ostrel::app::MainWindow window;
  // Held by pointer so it can be built in the constructor body once its Ports are filled. Members
  // are destroyed in reverse order, so it goes before the window, while the wall and engine it
  // points to still exist.
  std::unique_ptr<CameraListController> list;

  // The controller's list is set up before its widget is mounted, and the delegate and Camera menu
  // are wired before show, as main does.
  Viewer() {
    CameraListController::Ports p;
    p.wall = &wall;
    p.engine = &engine;
    p.archivePath = dir.filePath("cameraList.data");
    list = std::make_unique<CameraListController>(p);
    list->initCameraList();
    window.setLeftPaneWidget(list->widget());
    window.setCameraListDelegate(list.get(), list.get());
    ostrel::app::connectCameraMenu(&window, list.get(), nullptr);
    window.show();
  }
  // Every test opens dialogs or menus as separate top-level windows. VisibleTopLevel scans the
  // whole application, so any of them left open would be found by the next test.
  ~Viewer() {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w != &window && w->isVisible()) w->close();
    CloseAlerts();
  }
};

TEST(FirstHour, TheCameraMenuAddsTheFirstCameraWithNothingSelected) {
  App();
  Viewer v;
  ASSERT_TRUE(v.list->tree()->cameraLeaves().isEmpty());
  ASSERT_EQ(v.list->selectedNode(), nullptr);
  QAction *add = v.list->addWindowAction();
  ASSERT_TRUE(add->isEnabled()) << "Add… works on an empty list with nothing selected";
  EXPECT_EQ(add->text(), localized("add window"));
  add->trigger();
  auto *w = VisibleTopLevel<ostrel::app::AddWindow>();
  ASSERT_NE(w, nullptr) << "no add window";
  EXPECT_EQ(w->variant(), ostrel::app::AddWindowVariant::XNVAddWindow) << "the window of \"camera list\"";
  EXPECT_EQ(w->windowTitle(), localized("new camera"));
  QLineEdit *id = w->cameraID();
  EXPECT_EQ(id->placeholderText(), localized("nine digits"));
  EXPECT_TRUE(id->placeholderText().contains(QStringLiteral("012034056")));
  EXPECT_TRUE(ostrel::ui::IsUsableCameraId(QStringLiteral("012034056"))) << "the example is an ID the form takes";

  QTest::keyClicks(w->cameraName(), QStringLiteral("porch"));
  // The validator drops the letter as it is typed. The field keeps eight digits, shows the notice
  // and marks itself with kRefusedProperty.
  QTest::keyClicks(id, QStringLiteral("12304525a"));
  EXPECT_EQ(id->text(), QStringLiteral("12304525"));
  ASSERT_TRUE(w->cameraIDNotice()->isVisible()) << "the refused letter is told";
  EXPECT_EQ(w->cameraIDNotice()->text(), localized("a camera ID is nine digits"));
  EXPECT_TRUE(id->property(ostrel::ui::kRefusedProperty).toBool());
  QTest::keyClicks(w->cameraPW(), QStringLiteral("secret"));
  // Return in the password field submits the form. Eight digits is the first refusal, shown as an
  // alert in the add window, and no camera is added.
  QTest::keyClick(w->cameraPW(), Qt::Key_Return);
  QMessageBox *alert = AlertIn(w);
  ASSERT_NE(alert, nullptr) << "eight digits are refused with an alert";
  EXPECT_EQ(alert->text(), localized("camID must be 9 digits"));
  EXPECT_TRUE(v.list->tree()->cameraLeaves().isEmpty());
  alert->done(0);

  // Nine digits whose last group is above 256: the engine could never play such a camera.
  QTest::keyClicks(id, QStringLiteral("7"));
  // The field now holds "123045257". Its last group, 257, is accepted by the field but refused on
  // submit just below.
  EXPECT_FALSE(w->cameraIDNotice()->isVisible()) << "an accepted key clears the notice";
  QTest::keyClick(w->cameraPW(), Qt::Key_Return);
  alert = AlertIn(w);
  ASSERT_NE(alert, nullptr) << "an ID the engine cannot use is refused with an alert";
  EXPECT_EQ(alert->text(), localized("camera ID not valid"));
  EXPECT_TRUE(v.list->tree()->cameraLeaves().isEmpty());
  alert->done(0);

  // Backspace takes the 7 away and 6 makes "123045256", whose last group is 256 and is accepted.
  // The 0 after it would be a tenth digit, so it is dropped and the notice shows again.
  QTest::keyClick(id, Qt::Key_Backspace);
  QTest::keyClicks(id, QStringLiteral("6"));
  QTest::keyClicks(id, QStringLiteral("0"));
  EXPECT_EQ(id->text(), QStringLiteral("123045256")) << "a tenth digit is refused";
  EXPECT_TRUE(w->cameraIDNotice()->isVisible());
  QTest::keyClick(w->cameraPW(), Qt::Key_Return);
  // The third submit succeeds, and the camera lands directly under the camera-list root with the
  // name typed first.
  const auto leaves = v.list->tree()->cameraLeaves();
  ASSERT_EQ(leaves.size(), 1);
  EXPECT_EQ(leaves[0]->data.camID, QStringLiteral("123045256"));
  EXPECT_EQ(leaves[0]->data.name, QStringLiteral("porch"));
  EXPECT_EQ(leaves[0]->parent(), v.list->tree()->cameraList());
  // The window closes after the add returns, not within the keystroke, so the test waits for it.
  EXPECT_TRUE(WaitFor([&] { return VisibleTopLevel<ostrel::app::AddWindow>() == nullptr; }, 2000))
      << "the window closes once the camera is added";
}

TEST(FirstHour, ARightClickOnEmptySpaceOffersNewCameraAndNewFolder) {
  App();
  Viewer v;
  QTreeView *view = v.list->widget();
  // The list has only its root row. A viewport taller than 200 pixels leaves empty space 20 pixels
  // above its bottom edge.
  ASSERT_TRUE(WaitFor([&] { return view->isVisible() && view->viewport()->height() > 200; }, 2000));
  // A row selected first: the empty space must not add beside it.
  v.list->selectNode(v.list->tree()->cameraList());
  const QPoint empty(view->viewport()->width() / 2, view->viewport()->height() - 20);
  ASSERT_FALSE(view->indexAt(empty).isValid());
  QContextMenuEvent click(QContextMenuEvent::Mouse, empty, view->viewport()->mapToGlobal(empty));
  QApplication::sendEvent(view->viewport(), &click);
  QMenu *menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = VisibleTopLevel<QMenu>()) != nullptr; }, 2000)) << "no menu";
  EXPECT_EQ(menu->objectName(), QStringLiteral("emptySpaceMenu"));
  QStringList items;
  for (QAction *a : menu->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{localized("new camera"), localized("new folder")}));
  // Right-clicking empty space clears the selection before the menu shows.
  EXPECT_EQ(v.list->selectedNode(), nullptr);
  menu->actions()[0]->trigger();
  menu->close();

  auto *d = VisibleTopLevel<ostrel::tree::CamNameIDWindow>();
  ASSERT_NE(d, nullptr) << "New Camera opens the camera dialog";
  QStringList labels;
  for (QLabel *l : d->findChildren<QLabel *>()) labels << l->text();
  EXPECT_TRUE(labels.contains(localized("camera password")));
  EXPECT_FALSE(labels.contains(QStringLiteral("camera password"))) << "no raw key";
  EXPECT_EQ(d->camIDTF()->placeholderText(), localized("nine digits"));
  // The same rules apply as in the add window: the letter is dropped and the notice shown.
  QTest::keyClicks(d->camIDTF(), QStringLiteral("00004525a"));
  EXPECT_EQ(d->camIDTF()->text(), QStringLiteral("00004525"));
  EXPECT_TRUE(d->camIDNotice()->isVisible());
  QTest::keyClicks(d->camNameTF(), QStringLiteral("yard"));
  QTest::mouseClick(d->okButton(), Qt::LeftButton);
  QMessageBox *alert = AlertIn(d);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), localized("camID must be 9 digits"));
  alert->done(0);
  // Group 000 would wrap onto group 256: another camera's ID.
  QTest::keyClicks(d->camIDTF(), QStringLiteral("6"));
  QTest::mouseClick(d->okButton(), Qt::LeftButton);
  alert = AlertIn(d);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), localized("camera ID not valid"));
  alert->done(0);
  EXPECT_TRUE(v.list->tree()->cameraLeaves().isEmpty());
  // Ctrl+A selects the field's whole text, so the nine digits typed next replace it.
  QTest::keyClick(d->camIDTF(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(d->camIDTF(), QStringLiteral("001045256"));
  QTest::mouseClick(d->okButton(), Qt::LeftButton);
  ASSERT_EQ(v.list->tree()->cameraLeaves().size(), 1);
  // With the selection cleared, the camera goes under the root even though a row was selected
  // before the right-click.
  EXPECT_EQ(v.list->tree()->cameraLeaves()[0]->parent(), v.list->tree()->cameraList());
}

TEST(FirstHour, ThePaneListFollowsAMaximisedWindowsHeight) {
  App();
  Viewer v;
  QWidget *pane = v.window.leftPane();
  QWidget *list = v.window.leftPaneWidget();
  ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }, 2000));
  const int before = list->height();
  v.window.resize(v.window.width(), v.window.height() + 300);
  // The pane must grow by the full 300 pixels before the list's size is measured.
  ASSERT_TRUE(WaitFor([&] { return pane->height() >= ostrel::app::MainWindow::kPaneHeight + 300; }, 2000));
  QApplication::processEvents();
  // A small top margin is allowed, up to 12 pixels.
  EXPECT_LE(list->y(), 12) << "the list starts at the pane's top, not under an empty block";
  EXPECT_EQ(list->height(), before + 300);
}

TEST(FirstHour, TheSpeakerAtVolumeZeroLooksMutedAndTheSliderReachesOpenAl) {
  // OpenAL reads its drivers once per process, and another test of the suite may have opened it
  // already with none that work here.
  App();
  QProcessEnvironment nullSound;
  nullSound.insert(QStringLiteral("ALSOFT_DRIVERS"), QStringLiteral("null"));
  // When InOwnProcess returns false, the body ends here. Only the run for which it returns true
  // carries on with ALSOFT_DRIVERS set to null.
  if (!xvfb_test::InOwnProcess(nullSound)) return;
  // Test mode moves standard paths to test locations, so the removed settings file is not the
  // user's. With no file, the restored volume is 0.
  QStandardPaths::setTestModeEnabled(true);
  QFile::remove(ostrel::ui::SettingsFile::defaultPath());
  ostrel::app::MainWindow w;
  // As the application's "main window" step wires it: one volume for every channel.
  w.setVolumeSink([](int volume) { ostrel::view::SoundOutput().changeVolume(volume); });
  // A return of 0 means the device for channel 0 opened.
  ASSERT_EQ(ostrel::view::SoundOutput().openAudioDevice(0), 0) << "no OpenAL source";
  // The sink and the device are in place first, so the volume restored here reaches an open
  // source.
  w.restoreSound();
  w.show();
  EXPECT_EQ(w.soundSlider()->value(), 0);
  EXPECT_FALSE(w.isMute());
  EXPECT_EQ(w.muteButton()->imageName(), QStringLiteral("ostrel_muteButton.png"));
  EXPECT_EQ(w.muteButton()->toolTip(), localized("volume is zero"));
  // The channel's OpenAL source, found as OpenAL names it.
  ALuint source = 0;
  // OpenAL never uses 0 as a source name, so the scan starts at 1 and stops at the first name
  // alIsSource accepts.
  for (ALuint s = 1; s < 64 && source == 0; ++s)
    if (alIsSource(s)) source = s;
  ASSERT_NE(source, 0u);
  ALfloat gain = -1;
  alGetSourcef(source, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 0.0f);

  w.soundSlider()->setFocus();
  // The step of PageUp is not fixed here, so the test reads the resulting value back and does not
  // predict it.
  for (int i = 0; i < 4; ++i) QTest::keyClick(w.soundSlider(), Qt::Key_PageUp);
  ASSERT_GT(w.soundSlider()->value(), 0);
  const int value = w.soundSlider()->value();
  EXPECT_EQ(w.valueOfVolume(), value);
  EXPECT_EQ(w.muteButton()->imageName(), QStringLiteral("ostrel_unmuteButton.png"));
  EXPECT_EQ(w.muteButton()->toolTip(), localized("mute"));
  alGetSourcef(source, AL_GAIN, &gain);
  // The gain is the slider value over 100; a slider at 40 gives a gain of 0.4.
  EXPECT_NEAR(gain, value / 100.0f, 0.001f) << "the source's gain follows the slider";

  QTest::mouseClick(w.muteButton(), Qt::LeftButton);
  EXPECT_EQ(w.muteButton()->imageName(), QStringLiteral("ostrel_muteButton.png"));
  EXPECT_EQ(w.muteButton()->toolTip(), localized("unmute"));
  alGetSourcef(source, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 0.0f);
  // Closing the device and leaving test mode keep this test's state away from the rest of the
  // suite.
  ostrel::view::SoundOutput().closeAudioDevice(0);
  QStandardPaths::setTestModeEnabled(false);
}

// Builds hooks for wall tests run without an engine. Tiles send no requests and muting does
// nothing.
ostrel::view::WallHooks QuietWall() {
  ostrel::view::WallHooks h;
  h.tile.sendRequests = false;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  return h;
}

TEST(FirstHour, EscapeAndF11LeaveTheWallsAndATilesFullScreen) {
  App();
  lk::ResetLinkState();
  QTemporaryDir dir;
  ostrel::view::WallHooks h = QuietWall();
  h.channelDataPath = dir.filePath("channelData.data");
  ostrel::view::RightView wall(h);
  wall.resize(800, 600);
  wall.show();
  wall.channelNumberChangeForView(4);

  // Each key is tried from a fresh full-screen state.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_F11}) {
    wall.rightViewFullScreen();
    ASSERT_TRUE(wall.isWallFullScreen());
    // Key clicks go to the active window, so the wall must be active before the key is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wall));
    QTest::keyClick(&wall, key);
    EXPECT_TRUE(WaitFor([&] { return !wall.isWallFullScreen(); }, 2000)) << "the wall stays full screen after " << key;
    EXPECT_FALSE(wall.isFullScreen());
  }

  ostrel::view::PlayerView *tile = wall.tile(1);
  // Even with requests off, playing gives the tile a picture widget to take full screen.
  tile->playChannel(1, QStringLiteral("porch"), QStringLiteral("123456789"), QStringLiteral("pw"));
  ASSERT_NE(tile->glView(), nullptr);
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_F11}) {
    tile->toggleFullScreen();
    // A QPointer becomes null if the picture is deleted, so a lost picture shows up as a failed
    // check and not a crash.
    QPointer<ostrel::view::EAGLView> picture = tile->glView();
    ASSERT_TRUE(picture && picture->isFullScreen());
    ASSERT_TRUE(QTest::qWaitForWindowActive(picture));
    ASSERT_TRUE(picture) << "the tile's picture went away: the tile says " << tile->statusText().toStdString();
    QTest::keyClick(picture, key);
    // Leaving full screen must also put the picture back inside its tile.
    EXPECT_TRUE(WaitFor([&] { return picture && !picture->isFullScreen() && picture->parentWidget() == tile; }, 2000))
        << "the tile stays full screen after " << key;
  }
  tile->stopChannel();
}

TEST(FirstHour, TheWallFollowsTheWindowAgainAfterFullScreen) {
  App();
  QTemporaryDir dir;
  ostrel::view::WallHooks h = QuietWall();
  h.channelDataPath = dir.filePath("channelData.data");
  ostrel::view::RightView wall(h);
  ostrel::app::MainWindow window;
  // setWall makes the wall a child of the window's wall host, as checked at the end of the test.
  window.setWall(&wall);
  window.show();
  ASSERT_TRUE(WaitFor([&] { return wall.isVisible() && wall.width() > 500; }, 2000));
  const int before = wall.width();
  wall.rightViewFullScreen();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wall));
  QTest::keyClick(&wall, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !wall.isWallFullScreen(); }, 2000));
  // The window grows by 160 pixels in width, so the wall, back in its layout, should be exactly
  // 160 wider than before full screen.
  window.resize(window.width() + 160, window.height() + 40);
  EXPECT_TRUE(WaitFor([&] { return wall.width() == before + 160; }, 2000))
      << "the wall is " << wall.width() << " wide in a window " << window.width() << " wide; host "
      << window.wallHost()->width();
  EXPECT_GE(window.wallHost()->layout()->indexOf(&wall), 0) << "the wall is back in the window's layout";
  EXPECT_EQ(wall.parentWidget(), window.wallHost());
  // The wall is a child of the window's host, and the window is declared after it, so the window
  // is destroyed first. The wall is taken out of the window before either goes out of scope.
  window.setWall(nullptr);
}

// ---- with the real engine ----

constexpr char kCamId[] = "123045256";
// The password the simulated camera is started with. kCamId ends in group 256, the highest the
// forms accept.
constexpr char kPassword[] = "1234";

// The engine in this process and the link to it, on ports of their own.
struct Engine {
  TsMediaPath media;
  // ::Run reports in bound the engine port it actually took, which may differ from enginePort, and
  // the link is told that port. The listener sits one above the viewer port.
  bool start(uint16_t viewerPort, uint16_t enginePort) {
    uint16_t bound = 0;
    if (::Run(viewerPort, enginePort, &bound) != 0) return false;
    lk::LinkConfig config;
    config.viewer_port = viewerPort;
    config.engine_port = bound;
    config.listener_port = static_cast<uint16_t>(viewerPort + 1);
    config.media_port_first = 44000;
    config.media_port_last = 44999;
    lk::LinkHooks hooks;
    hooks.media = &media;
    return lk::InitOSR(config, hooks) == 0;
  }
  // The link is stopped before the engine, and this runs even when start failed partway.
  ~Engine() {
    lk::StopOSR();
    ::Stop();
  }
};

TEST(FirstHour, AnEditedPasswordReachesTheTilesPlayButton) {
  // Set before the application starts, so the null OpenAL driver is in place before any sound
  // device opens.
  setenv("ALSOFT_DRIVERS", "null", 1);
  App();
  lk::ResetLinkState();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  gui_test::CameraBehindServers peers;
  // An empty string means the simulated camera and its servers are up; otherwise it says why not.
  const std::string why = peers.start(kCamId, kPassword, dir.path());
  ASSERT_TRUE(why.empty()) << why;
  {
    Engine engine;
    // These ports differ from those of the other engine test in this file.
    ASSERT_TRUE(engine.start(17138, 17137));
    ostrel::view::WallHooks h;
    h.mute = [](int, int) {};
    h.restoreDelayMs = -1;
    h.channelDataPath = dir.filePath("channelData.data");
    ostrel::view::RightView wall(h);
    ostrel::tree::WallInterfaceTreeWall treeWall(&wall);
    ostrel::tree::LinkTreeEngine linkEngine;
    CameraListController::Ports p;
    p.wall = &treeWall;
    p.engine = &linkEngine;
    p.archivePath = dir.filePath("cameraList.data");
    CameraListController list(p);
    list.initCameraList();
    ostrel::app::connectTilePasswords(&wall, &list);
    wall.resize(640, 480);
    wall.show();
    wall.channelNumberChangeForView(4);
    wall.setSelection(2);

    // The camera is added with a wrong password, so the first play must fail with a password
    // error.
    ostrel::tree::TreeNode *cam = list.addLeafWithName("porch", kCamId, "wrong", false);
    list.selectNode(cam);
    list.playChannel();
    ostrel::view::PlayerView *t = wall.tile(2);
    ASSERT_TRUE(WaitFor([&] { return t->statusText() == localized("password error"); }, 60000))
        << "the old password is refused; the tile says " << t->statusText().toStdString();
    CloseAlerts();

    // Edit Camera: the dialog as the user fills it.
    list.editCamera();
    auto *d = VisibleTopLevel<ostrel::tree::CamNameIDWindow>();
    ASSERT_NE(d, nullptr);
    d->passwordTF()->selectAll();
    QTest::keyClicks(d->passwordTF(), QString::fromLatin1(kPassword));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    ASSERT_EQ(cam->data.password, QString::fromLatin1(kPassword));
    // Editing the camera changes only the list's copy. The tile keeps the password it was given
    // until it is played again.
    EXPECT_EQ(t->password(), QStringLiteral("wrong")) << "the tile still holds its old copy";

    // Through the tile-password wiring made above, the play button picks up the list's new
    // password.
    QTest::mouseClick(t->button(ostrel::view::kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 60000))
        << "the camera did not take the new password; the tile says " << t->statusText().toStdString();
    EXPECT_EQ(t->password(), QString::fromLatin1(kPassword));
    t->stopChannel();
    // Runs the event loop for 300 milliseconds after stopping, before the engine and widgets are
    // destroyed.
    WaitFor([] { return false; }, 300);
  }
}

TEST(FirstHour, WithNoRendezvousServerSetTheTileSaysWhyOnceNotPerTile) {
  setenv("ALSOFT_DRIVERS", "null", 1);
  App();
  lk::ResetLinkState();
  // The suite's next test starts with the settings this one found, as a viewer started again reads
  // its settings file again.
  struct Restore {
    // Copies the settings in force now and puts them back when the test's scope ends, including
    // after a failed ASSERT.
    Settings kept = CurrentSettings();
    ~Restore() { SetCurrentSettings(kept); }
  } restore;
  // Empty settings name no rendezvous server.
  SetCurrentSettings(Settings());
  QTemporaryDir dir;
  Engine engine;
  ASSERT_TRUE(engine.start(17238, 17237));
  ostrel::view::WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir.filePath("channelData.data");
  ostrel::view::RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.channelNumberChangeForView(4);
  wall.setSelection(0);
  wall.playChannel("porch", "123045256", "pw", QString());
  ostrel::view::PlayerView *first = wall.tile(0);
  const QString why = localized("no rendezvous server set");
  ASSERT_TRUE(WaitFor([&] { return first->statusText() == why; }, 20000))
      << "the tile says " << first->statusText().toStdString();
  EXPECT_TRUE(why.contains(QStringLiteral("rendezvous_1_host")) && why.contains(QStringLiteral("ostrel.conf")))
      << "the text names the setting and its file";
  EXPECT_NE(first->statusText(), localized("camera offline"));
  ASSERT_NE(first->alert(), nullptr);
  EXPECT_EQ(first->alert()->text(), localized("no rendezvous server set: what to do"));
  EXPECT_TRUE(first->alert()->text().contains(QStringLiteral(".config/ostrel/ostrel.conf")));

  wall.setSelection(1);
  wall.playChannel("yard", "234045256", "pw", QString());
  ostrel::view::PlayerView *second = wall.tile(1);
  ASSERT_TRUE(WaitFor([&] { return second->statusText() == why; }, 20000));
  // The second tile shows the same status, but only the first tile raised the alert.
  EXPECT_EQ(second->alert(), nullptr) << "the alert comes once, not per tile";
  CloseAlerts();
}

}  // namespace
