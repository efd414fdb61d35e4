// The whole main window against a fake engine on 127.0.0.1 in the test's own network namespace,
// in place of the in-process engine: the real window with the real wall, camera list, settings
// panel, pan/tilt panel and quick-settings windows, wired as the application wires them. Checks
// the datagrams the fake engine takes and what the window then shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <chrono>
#include <memory>

#include "app/add_window.h"
#include "app/camera_menu_wiring.h"
#include "pictures/image_button.h"
#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "app/pan_tilt_controller.h"
#include "app/pan_tilt_panel.h"
#include "app/pollers.h"
#include "ui/strings.h"
#include "link/link_config.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/requests.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "settings/window/night_mode_window.h"
#include "app/small_windows.h"
#include "settings/window/video_settings_window.h"
#include "app/panel_mount.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_ports.h"
#include "view/right_view.h"

namespace {

using namespace std::chrono_literals;
using peer::EngineReplyWriter;
using peer::EngineRequest;
using peer::ScriptedReply;
namespace app = ostrel::app;
namespace ui = ostrel::ui;
namespace lk = ostrel::link;
namespace tree = ostrel::tree;

constexpr char kCam[] = "123045256";
constexpr int kTile = 2;

template <class T>
T *OpenWindow() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (auto *t = qobject_cast<T *>(w); t != nullptr && t->isVisible()) return t;
  }
  return nullptr;
}

class MainwinEngine : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    lk::ResetLinkState();
    lk::ResetSettingsBlocks();
    lk::ResetWaits();
    lk::isDeleteCameraState = false;
    // The link's default ports: the test's namespace has them to itself.
    const lk::LinkConfig config;
    engine_ = std::make_unique<peer::FakeEngine>(peer::FakeEngineOptions{config.engine_port, config.viewer_port});
    ASSERT_TRUE(engine_->start());
    ASSERT_EQ(lk::InitOSR(config), 0);
    model_ = lk::ShareData::instance();

    // As the application assembles it: the wall, the pan/tilt panel and View menu, the camera
    // list with its menu, the quick-settings windows, the camera menu's wiring and the panel.
    wall_ = std::make_unique<ostrel::view::RightView>();
    window_ = std::make_unique<app::MainWindow>();
    window_->setWall(wall_.get());
    pan_tilt_ = app::buildPanTilt(window_.get());
    window_->buildViewMenu();
    tree_wall_ = std::make_unique<tree::WallInterfaceTreeWall>(wall_.get());
    tree::CameraListController::Ports p;
    p.wall = tree_wall_.get();
    p.engine = &tree_engine_;
    p.panel = &panel_port_;
    p.shareData = model_;
    p.openUrl = [this](const QUrl &u) { urls_ << u.toString(); };
    list_ = std::make_unique<tree::CameraListController>(p);
    list_->initCameraList();
    window_->setLeftPaneWidget(list_->widget());
    small_ = ostrel::app::InstallSmallWindows(window_.get(), list_.get(), wall_.get());
    app::connectCameraMenu(window_.get(), list_.get(), nullptr);
    panel_ = std::make_unique<ostrel::app::PanelMount>(window_.get(), list_.get(), &panel_port_);
    // A camera dropped on a tile: the tile hands the drag's payload to the list.
    QObject::connect(wall_.get(), &ostrel::view::RightView::handleDraggingPlay, list_.get(),
                     [this](const QByteArray &payload, int tile) {
                       list_->handleDraggingPlay({{QStringLiteral("payload"), payload}, {QStringLiteral("channel"), tile}});
                     });
    window_->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w != window_.get()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    lk::isDeleteCameraState = false;
    // In the application's order: the list, then the window, then the panel's logic, then the wall.
    list_.reset();
    if (window_) window_->setWall(nullptr);
    window_.reset();
    panel_.reset();
    wall_.reset();
    lk::StopOSR();
    if (engine_) engine_->stop();
    DataFolders::TearDown();
  }

  tree::TreeNode *AddCamera(const QString &name, const QString &id, const QString &pw) {
    tree::TreeNode *n = list_->addLeafWithName(name, id, pw, false);
    list_->selectNode(n);
    return n;
  }
  // The fake engine's requests of `type` so far.
  size_t Count(uint16_t type) const {
    size_t n = 0;
    for (const EngineRequest &r : engine_->requests()) n += r.type == type;
    return n;
  }
  // Waits for the `nth` request of `type` while the GUI thread turns.
  std::optional<EngineRequest> Wait(uint16_t type, size_t nth = 0) {
    std::optional<EngineRequest> got;
    gui_test::WaitFor([&] { return (got = engine_->WaitRequest(type, 0ms, nth)).has_value(); }, 5000);
    return got;
  }
  // Everything sent before this has reached the fake engine: one datagram socket, one order.
  void Barrier() {
    const size_t before = Count(15);
    ASSERT_GE(lk::AutoSearchRequest(), 0);
    ASSERT_TRUE(Wait(15, before).has_value());
  }
  void Notice(peer::Bytes bytes) { engine_->send({std::move(bytes)}); }
  // Waits until the shared model holds a settings reply of `type`.
  bool Arrived(int type) {
    return gui_test::WaitFor(
        [this, type] {
          const lk::SettingsReply *last = model_->lastSettingsReply();
          return last != nullptr && last->msgType == type;
        },
        5000);
  }
  static int Visible(const char *className) {
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) n += w->isVisible() && w->inherits(className);
    return n;
  }
  app::PanTiltPanel *Panel() const { return qobject_cast<app::PanTiltPanel *>(window_->panTiltWidget()); }
  QAbstractButton *PanelButton(const char *name) const {
    return qobject_cast<QAbstractButton *>(Panel()->control(name));
  }

  std::unique_ptr<peer::FakeEngine> engine_;
  lk::ShareData *model_ = nullptr;
  std::unique_ptr<ostrel::view::RightView> wall_;
  std::unique_ptr<app::MainWindow> window_;
  app::PanTiltController *pan_tilt_ = nullptr;
  std::unique_ptr<tree::WallInterfaceTreeWall> tree_wall_;
  ostrel::app::PolledTreeEngine tree_engine_;
  ostrel::app::PanelTreePort panel_port_;
  std::unique_ptr<tree::CameraListController> list_;
  ostrel::app::SmallWindows *small_ = nullptr;
  std::unique_ptr<ostrel::app::PanelMount> panel_;
  QStringList urls_;
};

// The panel's buttons become motor and patrol requests on the selected tile's window, only while
// the engine says that tile's camera takes motor commands; the patrol read's answer fills the
// patrol window and a set command's answer retitles its own box.
TEST_F(MainwinEngine, PanTiltRequestsCarryTheirCodesOnTheSelectedTilesWindow) {
  wall_->setSelection(kTile);
  ASSERT_EQ(wall_->selectedPlayerNumber(), kTile);
  ASSERT_NE(Panel(), nullptr);
  EXPECT_FALSE(Panel()->controlsEnabled());
  window_->updatePanTileControlViewStatus(true);  // the wall's report for a pan/tilt camera
  ASSERT_TRUE(Panel()->controlsEnabled());

  // Without the motor flag nothing goes out.
  Panel()->directionButton(1)->click();
  PanelButton("pan_btn")->click();
  PanelButton("patrol_btn")->click();
  Barrier();
  EXPECT_EQ(Count(32) + Count(33) + Count(35), 0u);
  pan_tilt_->closePanTiltSettingWindow(kTile);
  pan_tilt_->poll().stop();
  pan_tilt_->pollTimer()->stop();

  // The engine's motor notice for the tile's window sets the flag.
  Notice(peer::replies::MotorNotice(kTile, 1, 5, 3));
  ASSERT_TRUE(gui_test::WaitFor([] { return lk::gIPCSettings_ipad[kTile].remote_motor_control == 1; }, 5000));

  Panel()->speedCombo()->setCurrentIndex(2);
  for (int tag = 0; tag < 5; ++tag) {
    Panel()->directionButton(tag)->click();
    const auto r = Wait(32, static_cast<size_t>(tag));
    ASSERT_TRUE(r.has_value()) << "direction " << tag;
    EXPECT_EQ(r->U8(1), kTile);
    EXPECT_EQ(r->U8(41), 5 + tag);  // centre, up, down, left, right
    EXPECT_EQ(r->U8(42), 2);        // the panel's speed index
  }
  struct PatrolCase {
    const char *button;
    uint8_t command;
  };
  const PatrolCase patrol[] = {{"pan_btn", 5}, {"tilt_btn", 6}, {"running_btn", 2}, {"stop_btn", 3}};
  for (size_t i = 0; i < std::size(patrol); ++i) {
    PanelButton(patrol[i].button)->click();
    const auto r = Wait(33, i);
    ASSERT_TRUE(r.has_value()) << patrol[i].button;
    EXPECT_EQ(r->U8(1), kTile);
    EXPECT_EQ(r->U8(50), patrol[i].command);
    EXPECT_EQ(r->Count(51) + r->Count(44) + r->Count(42), 0u) << "no point, stay time or speed";
  }

  // The patrol read is answered with the tile's settings: boxes 1, 3 and 5 ticked, in the field order
  // the engine writes (window, points, stay time, speed, five positions; no result variable).
  engine_->on(35, [](const EngineRequest &r) {
    peer::replies::PatrolSettings s;
    s.points = 21;
    s.stay_time = 9;
    s.speed = 1;
    for (int n = 1; n <= 5; ++n) s.positions[n - 1] = {static_cast<uint8_t>(n), static_cast<uint8_t>(10 * n)};
    return std::vector<ScriptedReply>{{peer::replies::PatrolRead(r.U8(1).value_or(0), s)}};
  });
  PanelButton("patrol_btn")->click();
  const auto read = Wait(35);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->U8(1), kTile);
  EXPECT_EQ(read->U8(50), static_cast<uint8_t>(lk::PATROL_READ_SETTINGS));
  app::PatrolWindow *patrol_window = pan_tilt_->patrolWindow();
  ASSERT_TRUE(gui_test::WaitFor([&] { return patrol_window->isVisible(); }, 5000));
  EXPECT_EQ(patrol_window->stayTimeField()->text(), QStringLiteral("9"));
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(patrol_window->checkBox(n)->isChecked(), n % 2 == 0) << "box " << n + 1;
    EXPECT_EQ(patrol_window->checkBox(n)->text(), QStringLiteral("(%1,%2)").arg(n + 1).arg(10 * (n + 1)));
  }
  // The patrol button does nothing while the window is open.
  PanelButton("patrol_btn")->click();

  // Set point 3 (index 2): the answer retitles box 3 only.
  engine_->on(33, [](const EngineRequest &r) {
    if (r.U8(50) != 1) return std::vector<ScriptedReply>{};
    return std::vector<ScriptedReply>{
        {peer::replies::PatrolCommand(r.U8(1).value_or(0), 1, 2, {30, 40})}};
  });
  patrol_window->setButton(2)->click();
  const auto set = Wait(33, 4);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->U8(50), 1);
  EXPECT_EQ(set->U8(51), 2);
  ASSERT_TRUE(gui_test::WaitFor([&] { return patrol_window->checkBox(2)->text() == QStringLiteral("(30,40)"); }, 5000));
  EXPECT_EQ(patrol_window->checkBox(1)->text(), QStringLiteral("(2,20)"));
  EXPECT_EQ(patrol_window->checkBox(3)->text(), QStringLiteral("(4,40)"));

  // Go to point 4, then save boxes 1 and 5 with 12 s at the window's speed.
  patrol_window->gotoButton(3)->click();
  const auto go = Wait(33, 5);
  ASSERT_TRUE(go.has_value());
  EXPECT_EQ(go->U8(50), 7);
  EXPECT_EQ(go->U8(51), 3);
  patrol_window->checkBox(2)->setChecked(false);
  patrol_window->stayTimeField()->setText(QStringLiteral("12"));
  patrol_window->speedCombo()->setCurrentIndex(2);
  patrol_window->saveButton()->click();
  const auto save = Wait(33, 6);
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(save->U8(1), kTile);
  EXPECT_EQ(save->U8(50), 4);
  EXPECT_EQ(save->U8(51), 1 | 16);
  EXPECT_EQ(save->U8(44), 12);
  EXPECT_EQ(save->U8(42), 2);
  EXPECT_FALSE(patrol_window->isVisible());
  Barrier();
  EXPECT_EQ(Count(35), 1u) << "the patrol button did nothing while its window was open";

  // The engine takes the flag back: the buttons go quiet again.
  Notice(peer::replies::MotorNotice(kTile, 0, 5, 3));
  ASSERT_TRUE(gui_test::WaitFor([] { return lk::gIPCSettings_ipad[kTile].remote_motor_control == 0; }, 5000));
  Panel()->directionButton(0)->click();
  PanelButton("stop_btn")->click();
  Barrier();
  EXPECT_EQ(Count(32), 5u);
  EXPECT_EQ(Count(33), 7u);
}

// "video setting" and "night mode control" of the camera menu: the reads name the camera, and
// their answers open the windows titled as the menu's reads say; an answer for another camera
// opens nothing.
TEST_F(MainwinEngine, QuickSettingsReadsOpenTheirWindowsOnTheirOwnAnswers) {
  AddCamera(QStringLiteral("porch"), QString::fromLatin1(kCam), QStringLiteral("pw"));
  engine_->on(11, [](const EngineRequest &) {
    peer::replies::VideoSettings v;
    v.width = 640;
    v.height = 480;
    v.frame_rate = 15;
    v.microphone = 2;
    v.place = 1;
    return std::vector<ScriptedReply>{{peer::replies::VideoSettingsRead(v)}};
  });
  list_->videoAction()->trigger();
  const auto video = Wait(11);
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->Text(2), kCam);
  EXPECT_EQ(video->U8(1), lk::kSettingsChannel);
  EXPECT_EQ(video->Count(14) + video->Count(15), 0u) << "a bare read carries no credentials";
  ostrel::settings::window::VideoSettingsWindow *vw = nullptr;
  ASSERT_TRUE(gui_test::WaitFor(
      [&] { return (vw = OpenWindow<ostrel::settings::window::VideoSettingsWindow>()) != nullptr; }, 10000));
  EXPECT_EQ(vw->windowTitle(), app::VideoSettingsPoller::windowTitle(QString::fromLatin1(kCam), QStringLiteral("porch")));
  EXPECT_EQ(vw->windowModality(), Qt::ApplicationModal);
  vw->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The night-mode read: first an answer of another kind, which the poll leaves alone, then the
  // read's own answer.
  engine_->on(39, [](const EngineRequest &r) {
    const std::string cam = r.Text(2).value_or("");
    peer::replies::NightMode night;
    night.start_hour = 20;
    night.start_min = 30;
    night.stop_hour = 6;
    night.stop_min = 15;
    return std::vector<ScriptedReply>{{peer::replies::SettingsReply(89, cam)},
                                      {peer::replies::NightModeRead(night), 300ms}};
  });
  list_->nightModeAction()->trigger();
  const auto night = Wait(39);
  ASSERT_TRUE(night.has_value());
  EXPECT_EQ(night->Text(2), kCam);
  EXPECT_EQ(night->U8(1), lk::kSettingsChannel);
  EXPECT_EQ(night->Count(14) + night->Count(15), 0u) << "a bare read carries no credentials";
  ostrel::settings::window::NightModeSettingsWindow *nw = nullptr;
  ASSERT_TRUE(gui_test::WaitFor(
      [&] { return (nw = OpenWindow<ostrel::settings::window::NightModeSettingsWindow>()) != nullptr; }, 10000));
  EXPECT_EQ(nw->windowTitle(), ui::localized("night mode control"));
  EXPECT_EQ(Count(39), 1u);
}

// The row buttons through the real settings panel: the search folder's button empties it and
// searches, a LAN result's button opens its page; in delete mode the panel's visibility decides
// between leaving delete mode and asking to delete.
TEST_F(MainwinEngine, RowButtonsSearchOpenPagesAndDeleteByThePanelsVisibility) {
  window_->showLocalSearchList();
  list_->addLeafWithNameForAutoSearch(QStringLiteral("987654321"), QStringLiteral("10.0.0.5"));
  const size_t searches = Count(15);
  list_->rowButtonClicked(1, list_->tree()->autoSearchList()->id());
  ASSERT_TRUE(Wait(15, searches).has_value());
  EXPECT_EQ(list_->tree()->autoSearchList()->childCount(), 0);
  tree::TreeNode *lan = list_->addLeafWithNameForAutoSearch(QStringLiteral("987654321"), QStringLiteral("10.0.0.5"));
  list_->rowButtonClicked(1, lan->id());
  EXPECT_EQ(urls_, QStringList{QStringLiteral("http://10.0.0.5")});
  tree::TreeNode *odd = list_->addLeafWithNameForAutoSearch(QStringLiteral("987654322"), QStringLiteral("10.0.0.5/x"));
  list_->rowButtonClicked(1, odd->id());
  EXPECT_EQ(urls_.size(), 1);
  window_->showCamListScrollView();

  tree::TreeNode *cam = AddCamera(QStringLiteral("porch"), QString::fromLatin1(kCam), QStringLiteral("pw"));
  list_->rowButtonClicked(0, cam->id());
  ASSERT_EQ(window_->paneState().mode, app::PaneMode::SettingsPanel);
  ASSERT_TRUE(panel_port_.isShown());

  // Panel shown: the delete button's click only leaves delete mode.
  lk::isDeleteCameraState = true;
  list_->rowButtonClicked(0, cam->id());
  EXPECT_FALSE(lk::isDeleteCameraState);
  EXPECT_EQ(OpenWindow<QDialog>(), nullptr);
  EXPECT_EQ(window_->paneState().mode, app::PaneMode::SettingsPanel);

  // The same node again hides the panel; now delete mode asks about that camera.
  list_->rowButtonClicked(0, cam->id());
  ASSERT_EQ(window_->paneState().mode, app::PaneMode::CameraList);
  ASSERT_FALSE(panel_port_.isShown());
  lk::isDeleteCameraState = true;
  list_->rowButtonClicked(0, cam->id());
  QDialog *ask = nullptr;
  ASSERT_TRUE(gui_test::WaitFor([&] { return (ask = OpenWindow<QDialog>()) != nullptr; }, 5000));
  EXPECT_EQ(ask->windowTitle(), ui::localized("delete camera"));
  EXPECT_TRUE(ask->isModal());
}

// The add window of "camera list": the new camera lands in the tree, and the supported-types
// chain asks the engine about it with empty credentials.
TEST_F(MainwinEngine, AddWindowAddsTheCameraAndTheChainAsksTheEngineAboutIt) {
  list_->selectNode(list_->tree()->cameraList());
  ASSERT_TRUE(list_->addWindowAction()->isEnabled());
  list_->addWindowAction()->trigger();
  app::AddWindow *add = nullptr;
  ASSERT_TRUE(gui_test::WaitFor([&] { return (add = OpenWindow<app::AddWindow>()) != nullptr; }, 5000));
  EXPECT_EQ(add->variant(), app::AddWindowVariant::XNVAddWindow);
  add->cameraName()->setText(QStringLiteral("garage"));
  add->cameraID()->setText(QString::fromLatin1(kCam));
  add->cameraPW()->setText(QStringLiteral("secret"));
  add->newCameraConfirmClicked();

  const QList<tree::TreeNode *> leaves = list_->tree()->cameraLeaves();
  ASSERT_EQ(leaves.size(), 1);
  EXPECT_EQ(leaves[0]->data.name, QStringLiteral("garage"));
  EXPECT_EQ(leaves[0]->data.password, QStringLiteral("secret"));
  const auto types = Wait(88);
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(types->Text(2), kCam);
  // The admin name (14) and password (15) travel empty: the camera's own password stays home.
  for (uint16_t var : {14, 15}) {
    const peer::EngineTlv *t = types->Find(var);
    ASSERT_NE(t, nullptr) << "TLV " << var;
    EXPECT_LE(t->value.size(), 1u) << "TLV " << var;
  }
  ASSERT_TRUE(gui_test::WaitFor([&] { return OpenWindow<app::AddWindow>() == nullptr; }, 5000));
}

// Answers that are not the request's own open nothing and fill nothing: a patrol answer for
// another tile, a night-mode answer for another camera; a video answer that comes twice opens
// one window.
TEST_F(MainwinEngine, ForeignAndDuplicateAnswersOpenNothing) {
  wall_->setSelection(kTile);
  window_->updatePanTileControlViewStatus(true);
  Notice(peer::replies::MotorNotice(kTile, 1, 5, 3));
  ASSERT_TRUE(gui_test::WaitFor([] { return lk::gIPCSettings_ipad[kTile].remote_motor_control == 1; }, 5000));
  auto patrolAnswer = [](uint8_t window, uint8_t pos1) {
    peer::replies::PatrolSettings s;
    s.stay_time = 9;
    s.points = 1;
    s.positions[0] = {pos1, pos1};
    return peer::replies::PatrolRead(window, s);
  };
  PanelButton("patrol_btn")->click();
  ASSERT_TRUE(Wait(35).has_value());
  pan_tilt_->pollTimer()->stop();  // ticked by hand from here
  Notice(patrolAnswer(kTile + 1, 9));
  ASSERT_TRUE(Arrived(36));
  pan_tilt_->pollTick();
  EXPECT_FALSE(pan_tilt_->patrolWindow()->isVisible());
  EXPECT_NE(pan_tilt_->patrolWindow()->checkBox(0)->text(), QStringLiteral("(9,9)"));
  Notice(patrolAnswer(kTile, 1));
  ASSERT_TRUE(gui_test::WaitFor([this] { return model_->lastSettingsReply()->window == kTile; }, 5000));
  pan_tilt_->pollTick();
  ASSERT_TRUE(pan_tilt_->patrolWindow()->isVisible());
  EXPECT_EQ(pan_tilt_->patrolWindow()->checkBox(0)->text(), QStringLiteral("(1,1)"));
  pan_tilt_->patrolWindow()->close();

  AddCamera(QStringLiteral("porch"), QString::fromLatin1(kCam), QStringLiteral("pw"));
  engine_->on(39, [](const EngineRequest &) { return std::vector<ScriptedReply>{}; });
  list_->nightModeAction()->trigger();
  ASSERT_TRUE(Wait(39).has_value());
  app::NightModePoller *night = small_->nightModePoller();
  night->timer()->stop();
  // Night-mode answers naming a camera: the engine's own name none (peer::replies::NightModeRead),
  // so these stand for a foreign answer the viewer must not take for its own.
  auto nightAnswer = [](const std::string &cam) {
    EngineReplyWriter w(40);
    w.U8(1, 7).Text(2, cam).U8(9, 0).U8(54, 1).U8(55, 20).U8(56, 30).U8(57, 6).U8(58, 15).U8(59, 0).U8(60, 0);
    return w.Finish();
  };
  Notice(nightAnswer("999999999"));
  ASSERT_TRUE(Arrived(40));
  night->tick();
  EXPECT_TRUE(night->active());
  EXPECT_EQ(Visible("ostrel::settings::window::NightModeSettingsWindow"), 0);
  Notice(nightAnswer(kCam));
  ASSERT_TRUE(gui_test::WaitFor([this] { return model_->lastSettingsReply()->camID == QLatin1String(kCam); }, 5000));
  night->tick();
  EXPECT_FALSE(night->active());
  EXPECT_EQ(Visible("ostrel::settings::window::NightModeSettingsWindow"), 1);
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->inherits("ostrel::settings::window::NightModeSettingsWindow")) w->close();

  engine_->on(11, [](const EngineRequest &) {
    peer::replies::VideoSettings v;
    v.width = 640;
    v.height = 480;
    v.frame_rate = 15;
    // The same reply twice: a duplicate the engine itself never sends.
    ScriptedReply twice{peer::replies::VideoSettingsRead(v)};
    twice.copies = 2;
    return std::vector<ScriptedReply>{twice};
  });
  list_->videoAction()->trigger();
  ASSERT_TRUE(Wait(11).has_value());
  ASSERT_TRUE(gui_test::WaitFor([] { return Visible("ostrel::settings::window::VideoSettingsWindow") > 0; }, 10000));
  Barrier();
  QCoreApplication::processEvents();
  EXPECT_EQ(Visible("ostrel::settings::window::VideoSettingsWindow"), 1);
  EXPECT_EQ(Count(11), 1u);
}

// The tiles' and lists' notifications reach the engine through the wall: a camera dropped on
// tile 2 plays there with its stored password and stays in the list; a double-clicked SD-card
// recording plays on the playback tile; payloads that lack a key send nothing.
TEST_F(MainwinEngine, DroppedCamerasAndChosenRecordingsPlayThroughTheWall) {
  tree::TreeNode *cam = AddCamera(QStringLiteral("porch"), QString::fromLatin1(kCam), QStringLiteral("pw"));
  const QByteArray payload = list_->model()->payloadFor(cam);
  emit wall_->handleDraggingPlay(payload, kTile);
  const auto play = Wait(3);
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(play->U8(1), kTile);
  EXPECT_EQ(play->Text(2), kCam);
  EXPECT_EQ(wall_->selectedPlayerNumber(), kTile);
  ASSERT_EQ(list_->tree()->cameraLeaves().size(), 1);
  EXPECT_EQ(list_->tree()->cameraLeaves()[0], cam);

  // A payload this list did not make plays nothing.
  emit wall_->handleDraggingPlay(QByteArray("not ours"), 3);
  window_->handleSDFileListDoubleClickedPlay(
      {{"camName", "porch"}, {"camID", kCam}, {"camPassword", "pw"}});  // no file
  Barrier();
  EXPECT_EQ(Count(3), 1u);

  const size_t before = engine_->requests().size();
  window_->handleSDFileListDoubleClickedPlay(
      {{"camName", "porch"}, {"camID", kCam}, {"camPassword", "pw"}, {"file", "20150303/090507.crf"}});
  std::optional<EngineRequest> playback;
  ASSERT_TRUE(gui_test::WaitFor(
      [&] {
        const std::vector<EngineRequest> all = engine_->requests();
        for (size_t i = before; i < all.size(); ++i)
          if (all[i].type != 15 && all[i].U8(1) == 6) playback = all[i];
        return playback.has_value();
      },
      5000));
  EXPECT_EQ(playback->Text(2), kCam);
  bool named = false;
  for (const peer::EngineTlv &t : playback->tlvs)
    named = named || std::string(t.value.begin(), t.value.end()).find("20150303/090507.crf") != std::string::npos;
  EXPECT_TRUE(named) << "the recording's name travels";
}

}  // namespace
