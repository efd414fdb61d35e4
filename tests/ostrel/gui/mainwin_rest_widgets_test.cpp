// The main window's remaining wiring, offscreen: the separate settings window's toggle stays in
// step with its close notification, the camera menu's new entries follow the selection and reach
// the SD-card pane and the add window, and the pane modes' mute reaches the wall's tile.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <map>
#include <memory>

#include "app/add_window.h"
#include "app/camera_menu_wiring.h"
#include "pictures/image_button.h"
#include "app/main_window.h"
#include "ui/strings.h"
#include "browse/sd_list_controller.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "settings/window/xnv_setting_view.h"
#include "tree/camera_list_controller.h"
#include "view/right_view.h"
#include "ostrel/tree_fakes.h"

namespace {

using namespace ostrel::tree;
using ostrel::app::MainWindow;
using ostrel::app::PaneCommand;
using ostrel::app::PaneMode;

using tree_test::NullWall;

// Records only the calls the tests check: search, and the video and night-mode reads with their
// camera IDs.
struct FakeEngine : TreeEngine {
  QStringList calls;
  void sendModelIdQueryForOne(const QString &) override {}
  void sendModelIdQueryRecords(const QByteArray &) override {}
  void autoSearch() override { calls << QStringLiteral("search"); }
  void getAllSupportedTypes(const QString &) override {}
  void getVideoSettings(const QString &id) override { calls << QStringLiteral("video ") + id; }
  void getNightModeSettings(const QString &id) override { calls << QStringLiteral("night ") + id; }
};

struct FakePanel : TreePanel {
  // Flipped in RowButtonsSearchOpenPagesAndDeleteBeforeThePanelSeesThem to show how a delete-mode
  // click changes while the panel is open.
  bool shown = false;
  bool isShown() const override { return shown; }
  void fillAddFormFromLanResult(const SimpleNodeData &) override {}
};

// Each test gets a camera list controller over the fakes, with its archive in a fresh temporary
// folder, built and shown at a fixed size.
class MainwinRest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    ASSERT_TRUE(dir_.isValid());
    CameraListController::Ports p;
    p.wall = &wall_;
    p.engine = &engine_;
    p.panel = &panel_;
    p.openUrl = [this](const QUrl &u) { urls_ << u.toString(); };
    p.archivePath = dir_.path() + QStringLiteral("/cameraList.data");
    // A global flag that tests set to enter delete mode; it is cleared before and after each test
    // so no test starts in delete mode.
    ostrel::link::isDeleteCameraState = false;
    list_ = std::make_unique<CameraListController>(p);
    list_->initCameraList();
    list_->widget()->resize(260, 600);
    list_->widget()->show();
  }
  void TearDown() override {
    ostrel::link::isDeleteCameraState = false;
    // Closes every window a test left open, except the list itself.
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w != list_->widget()) w->close();
    }
    // Runs the queued deletions of the closed windows before the controller they may refer to is
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    list_.reset();
    DataFolders::TearDown();
  }
  // Appends at the end of the parent's children, under the camera list unless a folder is given.
  TreeNode *AddCamera(const QString &name, const QString &id, const QString &pw, TreeNode *in = nullptr) {
    SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
    d.container = false;
    d.camID = id;
    d.password = pw;
    TreeNode *parent = in != nullptr ? in : list_->tree()->cameraList();
    return list_->tree()->insert({parent, parent->childCount()}, d);
  }
  TreeNode *AddFolder(const QString &name) {
    SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
    d.container = true;
    TreeNode *parent = list_->tree()->cameraList();
    return list_->tree()->insert({parent, parent->childCount()}, d);
  }
  // The texts of a menu's actions, in menu order.
  static QStringList Texts(QMenu *m) {
    QStringList out;
    for (QAction *a : m->actions()) out << a->text();
    return out;
  }
  QTemporaryDir dir_;
  NullWall wall_;
  FakeEngine engine_;
  FakePanel panel_;
  QStringList urls_;
  std::unique_ptr<CameraListController> list_;
};

// ---- the separate settings window

TEST_F(MainwinRest, SettingsWindowReopensAtOnceAfterItClosedItself) {
  MainWindow window;
  SimpleNodeData node;
  node.name = QStringLiteral("porch");
  node.camID = QStringLiteral("123456789");
  // Each call toggles: the first opens the separate settings window.
  window.handleXNVShowSetting(node);
  // The guarded pointer turns null once the window is really deleted, so the test can see the
  // deferred deletion happen.
  QPointer<ostrel::settings::xnv::XNVSettingView> first = window.xnvSettingView();
  ASSERT_FALSE(first.isNull());
  // The window's own cancel closes it; its deletion waits for the event loop.
  first->findChild<QPushButton *>(QStringLiteral("idpwCancelBtn"))->click();
  EXPECT_TRUE(window.isCloseSettingWindow());
  ASSERT_FALSE(first.isNull()) << "deletion is still queued";
  EXPECT_EQ(window.xnvSettingView(), nullptr) << "a closed window is no longer the open one";
  // "camera settings" again, before the event loop ran: a new window opens (not a close of the old).
  window.handleXNVShowSetting(node);
  ASSERT_NE(window.xnvSettingView(), nullptr);
  EXPECT_NE(window.xnvSettingView(), first.data());
  EXPECT_TRUE(window.xnvSettingView()->isVisible());
  EXPECT_FALSE(window.isCloseSettingWindow());
  // Waiting for the old window's deletion must not clear the record of the new one.
  EXPECT_TRUE(gui_test::WaitFor([&first] { return first.isNull(); }, 5000));
  ASSERT_NE(window.xnvSettingView(), nullptr) << "the old window's deletion leaves the new one";
  // With the new window open, the toggle closes it.
  window.handleXNVShowSetting(node);  // the toggle closes the new one
  EXPECT_TRUE(window.isCloseSettingWindow());
  EXPECT_EQ(window.xnvSettingView(), nullptr);
}

TEST_F(MainwinRest, WindowCloseRestoresTheModesButtonStates) {
  MainWindow window;
  window.runPaneCommand(PaneCommand::ShowCameraList);
  ASSERT_TRUE(window.layoutButton(0)->isEnabled());
  // Something left the buttons disabled while a separate window was open.
  for (int i = 0; i < 3; ++i) window.layoutButton(i)->setEnabled(false);
  window.allButton()->setEnabled(false);
  // The close notification re-enables all three layout buttons and the all button in the camera
  // list mode.
  window.handleXNVWindowClose();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(window.layoutButton(i)->isEnabled()) << i;
  EXPECT_TRUE(window.allButton()->isEnabled());

  // Behind the settings panel they stay disabled: the close follows the pane's mode.
  window.runPaneCommand(PaneCommand::ToggleSettingsPanel);
  ASSERT_EQ(window.paneState().mode, PaneMode::SettingsPanel);
  ASSERT_FALSE(window.layoutButton(0)->isEnabled());
  window.closeSettingWindow();
  EXPECT_FALSE(window.layoutButton(0)->isEnabled());
  EXPECT_FALSE(window.allButton()->isEnabled());
}

// ---- the camera menu

TEST_F(MainwinRest, CameraMenuHasTheNewEntriesEnabledWhereTheyApply) {
  QMenu *menu = list_->cameraMenu();
  ASSERT_NE(menu, nullptr);
  const QStringList texts = Texts(menu);
  // Checked through the localized texts, as shown in the menu.
  for (const char *key : {"video setting", "night mode control", "SD card playback", "add window"})
    EXPECT_TRUE(texts.contains(ostrel::ui::localized(key))) << key;

  TreeNode *cam = AddCamera(QStringLiteral("porch"), QStringLiteral("123456789"), QStringLiteral("pw"));
  TreeNode *folder = AddFolder(QStringLiteral("garden"));
  struct Row {
    const char *name;
    TreeNode *node;
    bool cameraEntries, addWindow;
  };
  // Only a camera enables the video, night-mode and SD playback entries; a user folder and the
  // camera list root enable only the add window entry. The context menu built for each row offers
  // the add window entry on exactly the same rows.
  const Row rows[] = {
      {"camera", cam, true, false},
      {"user folder", folder, false, true},
      {"camera list", list_->tree()->cameraList(), false, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    list_->selectNode(r.node);
    EXPECT_EQ(list_->videoAction()->isEnabled(), r.cameraEntries);
    EXPECT_EQ(list_->nightModeAction()->isEnabled(), r.cameraEntries);
    EXPECT_EQ(list_->sdCardPlaybackAction()->isEnabled(), r.cameraEntries);
    EXPECT_EQ(list_->addWindowAction()->isEnabled(), r.addWindow);
    // The caller owns the context menu.
    std::unique_ptr<QMenu> context(list_->menuForNode(r.node));
    EXPECT_EQ(Texts(context.get()).contains(ostrel::ui::localized("add window")), r.addWindow);
  }

  list_->selectNode(cam);
  // Each entry asks the engine about the selected camera's ID.
  list_->videoAction()->trigger();
  list_->nightModeAction()->trigger();
  EXPECT_EQ(engine_.calls, (QStringList{"video 123456789", "night 123456789"}));
}

TEST_F(MainwinRest, SdCardPlaybackOpensTheSdPaneOnThatCamera) {
  MainWindow window;
  window.runPaneCommand(PaneCommand::ShowCameraList);
  QStringList asked;
  ostrel::browse::SdListDeps deps;
  // Records each list request as ID/password and reports it as sent.
  deps.sendList = [&asked](const QString &id, const QString &pw) {
    asked << id + QLatin1Char('/') + pw;
    return 1;
  };
  deps.sdPlaying = [] { return false; };
  ostrel::browse::SdListController sd(deps);
  ostrel::browse::PlaybackListModel playback(&sd);
  MainWindow::PaneHooks hooks;
  // The hooks are filled before setPaneHooks moves them into the window.
  ostrel::app::connectSdCardPane(hooks, list_.get(), &playback);
  hooks.playbackListTag = [&playback](int tag) { playback.setTag(tag); };
  window.setPaneHooks(std::move(hooks));
  ostrel::app::connectCameraMenu(&window, list_.get(), &playback);

  // Three cameras of different models. The pane lists hall and porch but not gate, so model 6 and
  // 5 cameras are listed and model 7 is not.
  AddCamera(QStringLiteral("hall"), QStringLiteral("111111111"), QStringLiteral("pw1"))->data.camModel = 6;
  TreeNode *cam = AddCamera(QStringLiteral("porch"), QStringLiteral("123456789"), QStringLiteral("pw"));
  cam->data.camModel = 5;  // a model that records on an SD card
  AddCamera(QStringLiteral("gate"), QStringLiteral("222222222"), QStringLiteral("pw2"))->data.camModel = 7;
  list_->selectNode(cam);
  list_->sdCardPlaybackAction()->trigger();
  EXPECT_EQ(window.paneState().mode, PaneMode::SdPlayback);
  ASSERT_EQ(playback.rowCount(), 2) << "the cameras that record on an SD card";
  EXPECT_EQ(playback.index(0, 0).data().toString(), QStringLiteral("hall"));
  EXPECT_EQ(playback.index(1, 0).data().toString(), QStringLiteral("porch"));
  // Row 1 is porch, the camera the menu was used on.
  EXPECT_EQ(playback.selectedCamera(), 1) << "the pane opens on the camera of the menu";
  // Only porch's list is asked for, with its own ID and password.
  EXPECT_EQ(asked, QStringList{"123456789/pw"});
  EXPECT_EQ(sd.selectedCamera(), QStringLiteral("123456789"));

  // A camera deleted after its menu opened: nothing happens.
  window.runPaneCommand(PaneCommand::ShowCameraList);
  // The ID is taken before removal; the signal is then emitted by hand, as the menu would for a
  // camera deleted after it opened.
  const qulonglong gone = cam->id();
  list_->tree()->remove(cam);
  emit list_->sdCardPlaybackRequested(gone);
  // The pane stays on the camera list and no new list request is sent.
  EXPECT_EQ(window.paneState().mode, PaneMode::CameraList);
  EXPECT_EQ(asked.size(), 1);
}

TEST_F(MainwinRest, TheLanSearchPaneShowsTheSearchResultsAndTheCameraListPaneTheCameras) {
  MainWindow window;
  MainWindow::PaneHooks hooks;
  ostrel::app::connectCameraListPane(hooks, list_.get());
  window.setPaneHooks(std::move(hooks));
  ASSERT_TRUE(list_->model()->isShowCameraList());
  // The LAN search mode shows the automatic search folder, and the camera list mode shows the
  // camera list folder again.
  window.showLocalSearchList();
  EXPECT_EQ(window.paneState().mode, PaneMode::LanSearch);
  EXPECT_EQ(list_->model()->shownFolder(), list_->tree()->autoSearchList());
  window.showCamListScrollView();
  EXPECT_EQ(list_->model()->shownFolder(), list_->tree()->cameraList());
}

TEST_F(MainwinRest, AddWindowOpensTheVariantOfItsFolder) {
  MainWindow window;
  ostrel::app::connectCameraMenu(&window, list_.get(), nullptr);
  TreeNode *folder = AddFolder(QStringLiteral("garden"));
  struct Row {
    const char *name;
    TreeNode *node;
    const char *objectName;
  };
  // The camera list root opens the window named XNVAddWindow and a user folder opens
  // XNVSubFolderAddWindow. Each is found by that name among the main window's children.
  const Row rows[] = {
      {"camera list", list_->tree()->cameraList(), "XNVAddWindow"},
      {"user folder", folder, "XNVSubFolderAddWindow"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    list_->selectNode(r.node);
    list_->addWindowAction()->trigger();
    auto *w = window.findChild<ostrel::app::AddWindow *>(QString::fromLatin1(r.objectName));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // The window carries the selected folder's name.
    EXPECT_EQ(w->nodeData().name, r.node->data.name);
    // Null once the cancelled window has been deleted.
    QPointer<ostrel::app::AddWindow> guard(w);
    w->cancelBtnClicked();  // its work is done: it closes and goes
    EXPECT_TRUE(gui_test::WaitFor([&guard] { return guard.isNull(); }, 5000));
  }
}

// ---- a row's button

TEST_F(MainwinRest, RowButtonsSearchOpenPagesAndDeleteBeforeThePanelSeesThem) {
  QList<std::pair<int, qulonglong>> panel;
  // Records every row click that is passed on to the settings panel, with its tag and node ID.
  QObject::connect(list_.get(), &CameraListController::handleShowSetting,
                   [&panel](int tag, qulonglong id) { panel.push_back({tag, id}); });
  // Looks for a visible one-field input dialog among the top-level windows; the delete
  // confirmation is shown as one.
  auto dialogOpen = [] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qobject_cast<OneFieldInputController *>(w) != nullptr && w->isVisible()) return true;
    return false;
  };
  auto closeDialogs = [] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qobject_cast<OneFieldInputController *>(w) != nullptr) w->close();
  };
  TreeNode *cam = AddCamera(QStringLiteral("porch"), QStringLiteral("123456789"), QStringLiteral("pw"));
  TreeNode *folder = AddFolder(QStringLiteral("garden"));
  TreeNode *lan = list_->addLeafWithNameForAutoSearch(QStringLiteral("555555555"), QStringLiteral("10.0.0.5"));
  TreeNode *odd = list_->addLeafWithNameForAutoSearch(QStringLiteral("666666666"), QString());
  // An address with a path part, which is not a plain dotted address.
  odd->data.camIP = QStringLiteral("10.0.0.5/x");

  // The LAN pane's buttons.
  list_->setShowCameraList(false);
  list_->rowButtonClicked(1, lan->id());
  list_->rowButtonClicked(1, odd->id());
  EXPECT_EQ(urls_, QStringList{"http://10.0.0.5"}) << "only a dotted address opens a page";
  // Button 1 on the search folder empties it and starts a new search, and the panel hears nothing
  // of these LAN clicks.
  list_->rowButtonClicked(1, list_->tree()->autoSearchList()->id());
  EXPECT_EQ(list_->tree()->autoSearchList()->childCount(), 0) << "the folder is emptied for the new search";
  EXPECT_TRUE(engine_.calls.contains(QStringLiteral("search")));
  EXPECT_TRUE(panel.isEmpty());

  list_->setShowCameraList(true);
  // A plain click goes to the panel.
  list_->rowButtonClicked(0, cam->id());
  ASSERT_EQ(panel.size(), 1);
  EXPECT_EQ(panel[0], (std::pair<int, qulonglong>{0, cam->id()}));

  // Delete mode: a camera and a folder are asked about, the panel hears nothing.
  ostrel::link::isDeleteCameraState = true;
  list_->rowButtonClicked(0, cam->id());
  EXPECT_TRUE(dialogOpen());
  closeDialogs();
  list_->rowButtonClicked(0, folder->id());
  EXPECT_TRUE(dialogOpen());
  closeDialogs();
  // "camera list" is never deleted, and the click after that refusal does nothing more.
  list_->rowButtonClicked(0, list_->tree()->cameraList()->id());
  EXPECT_FALSE(dialogOpen());
  ostrel::link::isDeleteCameraState = false;
  list_->rowButtonClicked(0, cam->id());
  EXPECT_EQ(panel.size(), 1) << "swallowed";
  list_->rowButtonClicked(0, cam->id());
  EXPECT_EQ(panel.size(), 2);

  // With the panel shown, a click in delete mode only leaves delete mode.
  panel_.shown = true;
  ostrel::link::isDeleteCameraState = true;
  list_->rowButtonClicked(0, cam->id());
  EXPECT_FALSE(dialogOpen());
  EXPECT_FALSE(ostrel::link::isDeleteCameraState);
  EXPECT_EQ(panel.size(), 2);
  EXPECT_EQ(list_->tree()->cameraLeaves().size(), 1) << "nothing was deleted";
}

// ---- the pane modes' mute

TEST(MainwinRestWall, MuteChannelReachesTheTilesChannel) {
  gui_test::App();
  std::map<int, int> mutes;
  ostrel::view::WallHooks h;
  // The wall is built only to check its mute calls.
  h.tile.sendRequests = false;
  h.mute = [&mutes](int channel, int on) { mutes[channel] = on; };
  h.restoreDelayMs = -1;
  ostrel::view::RightView wall(h);
  // Clears anything recorded while the wall was built, so only the calls below count.
  mutes.clear();
  // A tile number is turned into that tile's channel number, and true arrives as 1.
  wall.muteChannel(3, true);
  EXPECT_EQ(mutes, (std::map<int, int>{{wall.tile(3)->channelNumber(), 1}}));
  wall.muteChannel(3, false);
  EXPECT_EQ(mutes[wall.tile(3)->channelNumber()], 0);
  mutes.clear();
  // Tile numbers with no tile, here -1 and 7, produce no mute call.
  wall.muteChannel(-1, true);
  wall.muteChannel(7, true);
  EXPECT_TRUE(mutes.empty()) << "no such tile";

  // Through the main window: a playback mode mutes the selected tile, the camera list unmutes it.
  MainWindow window;
  MainWindow::PaneHooks hooks;
  // The main window mutes through this hook, which forwards to the wall.
  hooks.muteChannel = [&wall](int tile, bool m) { wall.muteChannel(tile, m); };
  window.setPaneHooks(std::move(hooks));
  window.setWall(&wall);
  wall.setSelection(2);
  const int channel = wall.tile(2)->channelNumber();
  mutes.clear();
  // A playback mode mutes the selected tile 2.
  window.runPaneCommand(PaneCommand::ShowLocalPlayback);
  ASSERT_EQ(wall.selectedPlayerNumber(), 2);
  ASSERT_EQ(mutes.count(channel), 1u);
  EXPECT_EQ(mutes[channel], 1);
  window.runPaneCommand(PaneCommand::ShowCameraList);
  // The camera list unmutes whichever tile is selected once the live layout is back.
  EXPECT_EQ(mutes[wall.tile(wall.selectedPlayerNumber())->channelNumber()], 0);
  // Detaches the wall from the window before the test's locals are destroyed.
  window.setWall(nullptr);
}

}  // namespace
