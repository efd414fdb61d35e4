// The real viewer on a virtual X screen of its own with a temporary home whose camera list
// holds one camera: xdotool clicks that camera's settings arrow in the list, then the video tab of
// the settings panel that opens, and import saves the screen after each step (artifacts). The
// rectangles and the expected pictures come from an in-process grab() of the same main window,
// camera list and panel: the video tab's region shows the plain tab once the panel is open and
// the selected tab after the click, on the screen as in the grab.
// The viewer's own engine finds no camera in the test's namespace, so the panel is probed as it
// shows before any login completes.
// Only an X server that cannot start skips the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <iostream>
#include <memory>
#include <tuple>

#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "link/link_config.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/xvfb_support.h"
#include "peers/fake_engine.h"
#include "app/small_windows.h"
#include "settings/core/panel_ids.h"
#include "app/panel_mount.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_tree_model.h"
#include "tree/row_layout.h"
#include "tree/tree_ports.h"
#include "view/right_view.h"

namespace {

namespace app = ostrel::app;
namespace lk = ostrel::link;
namespace tree = ostrel::tree;
using namespace xvfb_test;

constexpr char kCamName[] = "porch";
constexpr char kCamID[] = "123456789";

// The steps after the viewer's start (ViewerScript): a picture once the camera's arrow shows as
// the grab has it (at most 30 s), a click on that arrow, pictures until the video tab's centre
// changes (at most 30 s), then until the tabs show as the grab of the open panel has them (at most
// 30 s); a click on the video tab, pictures until its centre changes again, then until the tabs
// show as the grab after that click has them; the last ones kept. Points are in the window's
// content. The test's own checks judge the pictures kept; a wait that ran out says so on stderr.
const char kSteps[] = R"sh(
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
tx=$((ox + TAB_X)); ty=$((oy + TAB_Y))
showing "$SHOT_LIST" "$LIST_REGIONS" || echo "the screen never showed the camera's arrow as grabbed" >&2
before=$(pixel "$SHOT_LIST" $tx $ty)
xdotool mousemove --sync $((ox + ARROW_X)) $((oy + ARROW_Y)) click 1
for i in $(seq 1 60); do
  sleep 0.5
  import -window root "$SHOT_PANEL"
  if [[ $(pixel "$SHOT_PANEL" $tx $ty) != "$before" ]]; then
    echo "panel"
    showing "$SHOT_PANEL" "$PANEL_REGIONS" || echo "the screen never showed the open panel's tabs as grabbed" >&2
    break
  fi
done
before=$(pixel "$SHOT_PANEL" $tx $ty)
xdotool mousemove --sync $tx $ty click 1
for i in $(seq 1 60); do
  sleep 0.5
  import -window root "$SHOT_TAB"
  if [[ $(pixel "$SHOT_TAB" $tx $ty) != "$before" ]]; then
    echo "tab"
    showing "$SHOT_TAB" "$TAB_REGIONS" || echo "the screen never showed the chosen tab as grabbed" >&2
    break
  fi
done
kill -TERM $pid
wait $pid || true
)sh";

// The viewer's window as the application assembles it (camera list, panel, pan/tilt panel), in
// this process, against a fake engine on 127.0.0.1; its camera list is the archive the viewer
// reads at start-up.
class Viewer {
 public:
  explicit Viewer(const QString &archive) {
    lk::ResetLinkState();
    lk::ResetSettingsBlocks();
    lk::ResetWaits();
    const lk::LinkConfig config;
    engine_ = std::make_unique<peer::FakeEngine>(peer::FakeEngineOptions{config.engine_port, config.viewer_port});
    engineUp_ = engine_->start() && lk::InitOSR(config) == 0;
    wall_ = std::make_unique<ostrel::view::RightView>();
    window_ = std::make_unique<app::MainWindow>();
    window_->setWall(wall_.get());
    app::buildPanTilt(window_.get());
    window_->buildViewMenu();
    treeWall_ = std::make_unique<tree::WallInterfaceTreeWall>(wall_.get());
    tree::CameraListController::Ports p;
    p.wall = treeWall_.get();
    p.engine = &treeEngine_;
    p.panel = &panelPort_;
    p.shareData = lk::ShareData::instance();
    p.archivePath = archive;
    list_ = std::make_unique<tree::CameraListController>(p);
    list_->initCameraList();
    window_->setLeftPaneWidget(list_->widget());
    panel_ = std::make_unique<ostrel::app::PanelMount>(window_.get(), list_.get(), &panelPort_);
    window_->show();
    QCoreApplication::processEvents();
  }
  ~Viewer() {
    list_.reset();
    window_->setWall(nullptr);
    window_.reset();
    panel_.reset();
    wall_.reset();
    lk::StopOSR();
    engine_->stop();
  }
  bool engineUp() const { return engineUp_; }
  app::MainWindow &window() { return *window_; }
  tree::CameraListController &list() { return *list_; }
  ostrel::panel::SettingPanel &panel() { return *panel_->panel(); }
  QWidget *content() { return window_->centralWidget(); }
  QRect rectOf(QWidget *w) { return QRect(w->mapTo(content(), QPoint(0, 0)), w->size()); }
  QImage grab() { return content()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

 private:
  std::unique_ptr<peer::FakeEngine> engine_;
  bool engineUp_ = false;
  std::unique_ptr<ostrel::view::RightView> wall_;
  std::unique_ptr<app::MainWindow> window_;
  std::unique_ptr<tree::WallInterfaceTreeWall> treeWall_;
  ostrel::app::PolledTreeEngine treeEngine_;
  ostrel::app::PanelTreePort panelPort_;
  std::unique_ptr<tree::CameraListController> list_;
  std::unique_ptr<ostrel::app::PanelMount> panel_;
};

TEST(PanelViewerXvfb, CameraArrowThenVideoTabSelectTheTabOnTheScreen) {
  gui_test::App();
  QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
  const QString missing = xvfb_test::MissingScreenTool();
  ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " missing (scripts/install-deps)";
  const QString viewer = ViewerBinary();
  ASSERT_TRUE(QFileInfo(viewer).isExecutable()) << "the viewer is not built at " << viewer.toStdString();
  // Xvfb itself: the only reason to skip.
  if (const QString why = xvfb_test::XvfbUnavailable(); !why.isEmpty())
    GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();

  // The viewer's home: its data folder holds the camera list written here.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString dataHome = home.path() + QStringLiteral("/data");
  const QString configHome = home.path() + QStringLiteral("/config");
  ASSERT_TRUE(QDir().mkpath(dataHome + QStringLiteral("/Ostrel")) && QDir().mkpath(configHome));
  const QString archive = dataHome + QStringLiteral("/Ostrel/cameraList.data");

  QRect arrow, tab, idTab;
  QImage listGrab, plainGrab, selectedGrab;
  {
    Viewer v(archive);
    ASSERT_TRUE(v.engineUp());
    tree::TreeNode *cam = v.list().addLeafWithName(QString::fromLatin1(kCamName), QString::fromLatin1(kCamID),
                                                   QStringLiteral("secret"), false);
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(v.list().saveCameraList());
    ASSERT_TRUE(QFileInfo::exists(archive));
    QTreeView *view = v.list().widget();
    view->expandAll();
    QCoreApplication::processEvents();
    const QModelIndex index = v.list().model()->indexOf(cam);
    ASSERT_TRUE(index.isValid());
    const QRect row = view->visualRect(index);
    ASSERT_FALSE(row.isEmpty()) << "the camera's row is on view";
    const tree::RowStyle style = tree::rowStyle(tree::RowKind::Camera);
    const QRectF button = tree::rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize, row).button;
    arrow = QRect(view->viewport()->mapTo(v.content(), button.toRect().topLeft()), button.toRect().size());
    listGrab = v.grab();

    // The arrow as a click gives it: the panel opens on the camera's tabs.
    v.list().rowButtonClicked(0, cam->id());
    QCoreApplication::processEvents();
    ASSERT_EQ(v.window().paneState().mode, app::PaneMode::SettingsPanel);
    ostrel::panel::PanelButton *videoTab = v.panel().controls().btnArray[ostrel::panel::SETTING_TAB_VIDEO];
    ASSERT_TRUE(videoTab->isVisibleTo(v.content())) << "a camera has the video tab";
    ASSERT_FALSE(videoTab->isChecked());
    ostrel::panel::PanelButton *idPasswordTab = v.panel().controls().btnArray[ostrel::panel::SETTING_TAB_ID_PASSWORD];
    ASSERT_TRUE(idPasswordTab->isChecked()) << "a camera's panel opens on its ID/Password tab";
    tab = v.rectOf(videoTab);
    idTab = v.rectOf(idPasswordTab);
    plainGrab = v.grab();
    videoTab->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(videoTab->isChecked()) << "the clicked tab is the selected one";
    ASSERT_FALSE(idPasswordTab->isChecked()) << "one selected tab";
    selectedGrab = v.grab();
  }
  const QRect tabInner = tab.adjusted(3, 2, -3, -2);
  const QRect arrowInner = arrow.adjusted(2, 2, -2, -2);
  ASSERT_FALSE(tabInner.isEmpty());
  ASSERT_FALSE(arrowInner.isEmpty());
  // The probe can tell the two states of the tab apart.
  ASSERT_GT(Distance(MeanOf(plainGrab, tabInner), MeanOf(selectedGrab, tabInner)), 2 * kSame)
      << "plain " << Describe(MeanOf(plainGrab, tabInner)) << ", selected " << Describe(MeanOf(selectedGrab, tabInner));

  const QString shots = ArtifactDir();
  const QString shotList = shots + QStringLiteral("/panel-viewer-camera-list.png");
  const QString shotPanel = shots + QStringLiteral("/panel-viewer-panel-open.png");
  const QString shotTab = shots + QStringLiteral("/panel-viewer-video-tab.png");
  for (const QString &s : {shotList, shotPanel, shotTab}) QFile::remove(s);
  xvfb_test::GroupProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
  env.insert(QStringLiteral("OSTREL_BIN"), viewer);
  env.insert(QStringLiteral("SHOT_LIST"), shotList);
  env.insert(QStringLiteral("SHOT_PANEL"), shotPanel);
  env.insert(QStringLiteral("SHOT_TAB"), shotTab);
  env.insert(QStringLiteral("ARROW_X"), QString::number(arrow.center().x()));
  env.insert(QStringLiteral("ARROW_Y"), QString::number(arrow.center().y()));
  env.insert(QStringLiteral("TAB_X"), QString::number(tab.center().x()));
  env.insert(QStringLiteral("TAB_Y"), QString::number(tab.center().y()));
  const QRect idInner = idTab.adjusted(3, 2, -3, -2);
  env.insert(QStringLiteral("LIST_REGIONS"), RegionColours(listGrab, {arrowInner}));
  env.insert(QStringLiteral("PANEL_REGIONS"), RegionColours(plainGrab, {tabInner, idInner}));
  env.insert(QStringLiteral("TAB_REGIONS"), RegionColours(selectedGrab, {tabInner, idInner}));
  run.setProcessEnvironment(env);
  run.startGroup(xvfb_test::XRun(),
                 {"-s", "-screen 0 1280x800x24", "bash", "-c", xvfb_test::ViewerScript(kSteps)});
  ASSERT_TRUE(run.waitForFinished(300000)) << "the viewer run did not end";
  const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
  const std::string err = run.readAllStandardError().right(3000).toStdString();
  ASSERT_EQ(run.exitCode(), 0) << out.toStdString() << err;
  ASSERT_TRUE(out.contains(QStringLiteral("panel"))) << "the camera's arrow opened nothing\n" << err;
  ASSERT_TRUE(out.contains(QStringLiteral("tab"))) << "the video tab's click changed nothing\n" << err;
  const QRegularExpressionMatch g =
      QRegularExpression(QStringLiteral("geometry (\\d+) (\\d+) (\\d+) (\\d+)")).match(out);
  ASSERT_TRUE(g.hasMatch()) << out.toStdString();
  ASSERT_EQ(g.captured(3).toInt(), app::MainWindow::kWidth);
  const QPoint origin(g.captured(1).toInt(), g.captured(2).toInt() + g.captured(4).toInt() - app::MainWindow::kHeight);

  const QImage panelShot = QImage(shotPanel).convertToFormat(QImage::Format_RGB32);
  const QImage tabShot = QImage(shotTab).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(panelShot.isNull());
  ASSERT_FALSE(tabShot.isNull());
  const Mean plainScreen = MeanOf(panelShot, tabInner.translated(origin));
  const Mean selectedScreen = MeanOf(tabShot, tabInner.translated(origin));
  ASSERT_TRUE(plainScreen.valid && selectedScreen.valid);
  EXPECT_LE(Distance(MeanOf(plainGrab, tabInner), plainScreen), kSame)
      << "panel open: grab " << Describe(MeanOf(plainGrab, tabInner)) << ", screen " << Describe(plainScreen);
  EXPECT_LE(Distance(MeanOf(selectedGrab, tabInner), selectedScreen), kSame)
      << "video tab: grab " << Describe(MeanOf(selectedGrab, tabInner)) << ", screen " << Describe(selectedScreen);
  EXPECT_GT(Distance(plainScreen, selectedScreen), kSame) << "the tab's two states differ on the screen";
  // The ID/Password tab gives its selection up: selected once the panel opens, plain after.
  for (const auto &[name, grabbed, screen] :
       {std::tuple<const char *, const QImage &, const QImage &>{"panel open", plainGrab, panelShot},
        std::tuple<const char *, const QImage &, const QImage &>{"video tab", selectedGrab, tabShot}}) {
    const Mean want = MeanOf(grabbed, idInner), got = MeanOf(screen, idInner.translated(origin));
    ASSERT_TRUE(want.valid && got.valid) << name;
    EXPECT_LE(Distance(want, got), kSame) << name << ": ID/Password tab, grab " << Describe(want) << ", screen "
                                          << Describe(got);
  }
  EXPECT_GT(Distance(MeanOf(plainGrab, idInner), MeanOf(selectedGrab, idInner)), 2 * kSame)
      << "the ID/Password tab is plain once the video tab is selected";
  // A wait of the script that ran out said so there.
  if (::testing::Test::HasFailure()) std::cerr << "the viewer run's errors:\n" << err << "\n";
}

}  // namespace
