// The viewer's pictures on a virtual X screen (run under tests/xvfb/run, once at the screen's own pixel
// density and once with QT_SCALE_FACTOR=2). The main window is put together as the viewer's start
// puts it together (wall, camera list, settings panel, pan/tilt panel); its top bar, a tile's
// bar, the camera list with a folder and a camera, the pan/tilt panel, a Wi-Fi list and a
// schedule list are captured into the artifacts folder, and a pixel probe finds each named
// button's picture inside its frame: the picture as the catalogue makes it for that frame and that
// density, pixel for pixel. At a density of 2 that is the drawing made at the doubled size, which
// a picture made at the single size and scaled up is not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <set>
#include <string>

#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "app/pan_tilt_panel.h"
#include "link/link_state.h"
#include "link/schedule_info.h"
#include "link/wifi_info.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/xvfb_support.h"
#include "ostrel/tree_fakes.h"
#include "pictures/image_button.h"
#include "pictures/pictures.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"
#include "app/panel_mount.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_row_delegate.h"
#include "tree/camera_tree_model.h"
#include "tree/row_layout.h"
#include "tree/tree_ports.h"
#include "view/player_view.h"
#include "view/right_view.h"
#include "view/wall_geometry.h"

namespace {

using ostrel::app::MainWindow;
using ostrel::pictures::ImageButton;

// Missing pictures said while the windows were built and drawn.
std::vector<QString> g_missing;
QtMessageHandler g_previous = nullptr;
void Watch(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (message.startsWith(QStringLiteral("picture: "))) g_missing.push_back(message);
  if (g_previous) g_previous(type, context, message);
}

QString Suffix(qreal dpr) { return dpr > 1 ? QStringLiteral("@%1x").arg(dpr) : QString(); }

void Save(const QPixmap &shot, const QString &name) {
  const QString dir = xvfb_test::ArtifactDir() + QStringLiteral("/pictures");
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + name + Suffix(shot.devicePixelRatio()) + QStringLiteral(".png")));
}

// Whether `shot` (a grab, device pixels) shows the picture `name` in `frame` (the grab's own
// device-independent coordinates): every fully covered pixel of the picture as the catalogue makes
// it for that frame and the grab's density is there, within a few levels, and the frame holds more
// than one colour (not the bare background).
// `part` (the picture's own device-independent coordinates) limits the probe to where nothing is
// drawn over the picture.
// With `under` (the colour the picture is drawn on), a picture that is partly see-through is
// compared as it shows on that colour.
testing::AssertionResult ShowsPicture(const QPixmap &shot, const QRect &frame, std::string_view name,
                                      const QRect &part = QRect(), const QColor &under = QColor()) {
  const qreal dpr = shot.devicePixelRatio();
  QImage want = ostrel::pictures::image(name, frame.size(), dpr).toImage().convertToFormat(QImage::Format_ARGB32);
  want.setDevicePixelRatio(1);  // compared pixel for pixel
  if (under.isValid()) {
    QImage on(want.size(), QImage::Format_ARGB32);
    on.fill(under);
    QPainter p(&on);
    p.drawImage(0, 0, want);
    p.end();
    want = on;
  }
  const QImage got = shot.toImage().convertToFormat(QImage::Format_ARGB32);
  if (want.isNull()) return testing::AssertionFailure() << name << ": no picture";
  const QPoint origin(int(std::lround(frame.x() * dpr)), int(std::lround(frame.y() * dpr)));
  int compared = 0, wrong = 0;
  std::set<QRgb> colours;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) {
      const QRgb w = want.pixel(x, y);
      const QPoint at = origin + QPoint(x, y);
      if (!got.rect().contains(at)) return testing::AssertionFailure() << name << ": frame leaves the capture";
      if (part.isValid() && !part.contains(QPointF(x / dpr, y / dpr).toPoint())) continue;
      colours.insert(got.pixel(at) & 0xFFFFFF);
      if (qAlpha(w) != 255) continue;
      const QRgb g = got.pixel(at);
      ++compared;
      if (std::abs(qRed(w) - qRed(g)) > 6 || std::abs(qGreen(w) - qGreen(g)) > 6 || std::abs(qBlue(w) - qBlue(g)) > 6)
        ++wrong;
    }
  if (compared < 20) return testing::AssertionFailure() << name << ": only " << compared << " covered pixels";
  if (wrong > compared / 50) {
    // What was looked for and what was there, side by side, for the failure's reader.
    const QString dir = xvfb_test::ArtifactDir() + QStringLiteral("/pictures/mismatch");
    QDir().mkpath(dir);
    const QString base = dir + QLatin1Char('/') + QString::fromUtf8(name.data(), qsizetype(name.size())) + Suffix(dpr);
    want.save(base + QStringLiteral("-wanted.png"));
    got.copy(QRect(origin, want.size())).save(base + QStringLiteral("-shown.png"));
    return testing::AssertionFailure() << name << ": " << wrong << " of " << compared << " pixels differ in frame "
                                       << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  }
  if (colours.size() < 2) return testing::AssertionFailure() << name << ": one colour only";
  return testing::AssertionSuccess();
}

QRect RectIn(QWidget *child, QWidget *ancestor) { return QRect(child->mapTo(ancestor, QPoint(0, 0)), child->size()); }

// The viewer's main window as its start-up builds it, with a folder and two cameras in the list.
class PicturesOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gui_test::App();
    g_previous = qInstallMessageHandler(Watch);
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ostrel::link::isAddCameraState = false;
    ostrel::link::isDeleteCameraState = false;
    wall_ = std::make_unique<ostrel::view::RightView>();
    window_ = std::make_unique<MainWindow>();
    window_->setWall(wall_.get());
    tree_wall_ = std::make_unique<ostrel::tree::WallInterfaceTreeWall>(wall_.get());
    ostrel::tree::CameraListController::Ports ports;
    ports.wall = tree_wall_.get();
    ports.engine = &engine_;
    ports.panel = &port_;
    ports.archivePath = dir_.path() + QStringLiteral("/cameraList.data");
    list_ = std::make_unique<ostrel::tree::CameraListController>(ports);
    list_->initCameraList();
    auto *root = list_->tree()->cameraList();
    ostrel::tree::SimpleNodeData folder = ostrel::tree::SimpleNodeData::nodeDataWithName(QStringLiteral("Garden"));
    folder.container = true;
    ostrel::tree::TreeNode *garden = list_->tree()->insert({root, 0}, folder);
    for (auto [name, id, parent] : {std::tuple{"Front door", "123456789", root}, std::tuple{"Shed", "234567891", garden}}) {
      ostrel::tree::SimpleNodeData cam = ostrel::tree::SimpleNodeData::nodeDataWithName(QString::fromUtf8(name));
      cam.container = false;
      cam.camID = QString::fromLatin1(id);
      cam.password = QStringLiteral("secret");
      cam.isOnline = true;
      list_->tree()->insert({parent, parent->childCount()}, cam);
    }
    window_->setLeftPaneWidget(list_->widget());
    window_->setCameraListDelegate(list_.get(), list_.get());
    panel_ = std::make_unique<ostrel::app::PanelMount>(window_.get(), list_.get(), &port_);
    ostrel::app::buildPanTilt(window_.get());
    list_->widget()->expandAll();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    Settle();
  }

  void TearDown() override {
    panel_.reset();
    window_.reset();
    list_.reset();
    wall_.reset();
    EXPECT_TRUE(g_missing.empty()) << g_missing.front().toStdString();
    g_missing.clear();
  }

  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  QWidget *content() const { return window_->centralWidget(); }

  // A list of the settings pages, with its row delegate, on the screen on a dark ground.
  static bool ShowList(QListView &list, QAbstractItemModel *model, QStyledItemDelegate *rows, int height) {
    list.setModel(model);
    list.setItemDelegate(rows);
    list.setStyleSheet(QStringLiteral("QListView { background: #161b22; }"));
    list.resize(420, height);
    list.show();
    const bool exposed = QTest::qWaitForWindowExposed(&list);
    Settle();
    return exposed;
  }

  // A row of the camera list: its rectangle in the list's viewport and its layout.
  ostrel::tree::RowLayout RowOf(const QModelIndex &index) const {
    const auto kind = static_cast<ostrel::tree::RowKind>(index.data(ostrel::tree::CameraTreeModel::RowKindRole).toInt());
    const ostrel::tree::RowStyle style = ostrel::tree::rowStyle(kind);
    return ostrel::tree::rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize,
                                   list_->widget()->visualRect(index));
  }
  // The row of the node named `name` ("camera list": the list's root folder).
  QModelIndex Row(const QString &name) const {
    ostrel::tree::TreeNode *root = list_->tree()->cameraList();
    if (name == QLatin1String("camera list")) return list_->model()->indexOf(root);
    std::vector<ostrel::tree::TreeNode *> todo{root};
    while (!todo.empty()) {
      ostrel::tree::TreeNode *n = todo.back();
      todo.pop_back();
      if (n->data.name == name) return list_->model()->indexOf(n);
      for (int i = 0; i < n->childCount(); ++i) todo.push_back(n->child(i));
    }
    return QModelIndex();
  }

  QTemporaryDir dir_;
  tree_test::NullEngine engine_;
  ostrel::app::PanelTreePort port_;
  std::unique_ptr<ostrel::view::RightView> wall_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ostrel::tree::WallInterfaceTreeWall> tree_wall_;
  std::unique_ptr<ostrel::tree::CameraListController> list_;
  std::unique_ptr<ostrel::app::PanelMount> panel_;
};

TEST_F(PicturesOnScreen, TopBarButtonsShowTheirPicturesTheLayoutItsSelectedFormAndAPressOnesDown) {
  // The four-tile layout chosen the user's way: the wall reports it and its button shows it.
  window_->layoutButton(1)->click();
  Settle();
  const QPixmap shot = content()->grab();
  Save(shot, QStringLiteral("main-window"));
  Save(window_->upView()->grab(), QStringLiteral("top-bar"));
  const std::pair<ImageButton *, const char *> buttons[] = {
      {window_->layoutButton(0), "ostrel_layout1.png"},
      {window_->layoutButton(1), "ostrel_layout4_selected.png"},
      {window_->layoutButton(2), "ostrel_layout6.png"},
      {window_->allButton(), "ostrel_showAllFunction.png"},
      {window_->fullScreenButton(), "ostrel_fullScreen.png"},
      {window_->playBackMenuButton(), "ostrel_playback.png"},
      {window_->cameraListButton(), "ostrel_cameraList.png"},
      {window_->localSearchListButton(), "ostrel_localSearchList.png"},
      // A new user's volume is 0, which shows the silent speaker.
      {window_->muteButton(), "ostrel_muteButton.png"},
  };
  for (const auto &[button, name] : buttons) {
    ASSERT_TRUE(button->isVisible()) << name;
    EXPECT_TRUE(ShowsPicture(shot, RectIn(button, content()), name));
  }
  EXPECT_TRUE(ShowsPicture(shot, QRect(0, 0, 16, 52), "upView_background.png") ||
              ShowsPicture(shot, QRect(content()->width() - 16, 0, 16, 52), "upView_background.png"));
  // At twice the density the pictures are the drawings made at the doubled size.
  if (shot.devicePixelRatio() > 1) {
    const QRect r = RectIn(window_->fullScreenButton(), content());
    const QImage sharp = shot.toImage().copy(QRect(r.topLeft() * 2, r.size() * 2)).convertToFormat(QImage::Format_RGB32);
    const QImage blurred = ostrel::pictures::image("ostrel_fullScreen.png", r.size(), 1)
                               .toImage()
                               .scaled(r.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
    int differ = 0;
    for (int y = 0; y < sharp.height(); ++y)
      for (int x = 0; x < sharp.width(); ++x) differ += sharp.pixel(x, y) != blurred.pixel(x, y);
    EXPECT_GT(differ, 40) << "the doubled screen shows a picture made at the single size";
  }

  // A pressed button shows its pressed picture; on release the plain one again.
  ImageButton *all = window_->allButton();
  QTest::mousePress(all, Qt::LeftButton, {}, all->rect().center());
  Settle();
  EXPECT_TRUE(ShowsPicture(all->grab(), all->rect(), "ostrel_showAllFunction_down.png"));
  all->setDown(false);
  Settle();
  EXPECT_TRUE(ShowsPicture(all->grab(), all->rect(), "ostrel_showAllFunction.png"));
}

TEST_F(PicturesOnScreen, ATilesBarShowsItsFiveButtons) {
  window_->layoutButton(0)->click();
  Settle();
  ostrel::view::PlayerView *tile = wall_->tile(0);
  QLabel *bar = tile->labelCameraName();
  const QPixmap shot = bar->grab();
  Save(shot, QStringLiteral("tile-bar"));
  Save(tile->grab(), QStringLiteral("tile"));
    const std::pair<int, const char *> buttons[] = {
      {ostrel::view::kConnectButton, "connectOff.png"},  {ostrel::view::kRecordButton, "recordingOff.png"},
      {ostrel::view::kSnapshotButton, "snapshot.png"},   {ostrel::view::kMicrophoneButton, "microphoneOff.png"},
      {ostrel::view::kFolderButton, "folder.png"},
  };
  for (const auto &[which, name] : buttons) {
    QAbstractButton *b = tile->button(which);
    ASSERT_TRUE(b->isVisible()) << name;
    EXPECT_EQ(b->size(), QSize(28, 28)) << name;
    EXPECT_TRUE(ShowsPicture(shot, RectIn(b, bar), name));
  }
  EXPECT_TRUE(ShowsPicture(tile->grab(), QRect(QPoint(0, 0), tile->size()), "Tamber_background_selected.png"));
}

TEST_F(PicturesOnScreen, TheCameraListShowsFolderCameraAndRowButtonsAndTheAddButtonPressedWhileAdding) {
  QTreeView *view = list_->widget();
  const QModelIndex root = Row(QStringLiteral("camera list")), garden = Row(QStringLiteral("Garden")),
                    door = Row(QStringLiteral("Front door"));
  ASSERT_TRUE(root.isValid() && garden.isValid() && door.isValid());
  QPixmap shot = view->viewport()->grab();
  Save(view->grab(), QStringLiteral("camera-list"));
  const ostrel::tree::RowLayout r = RowOf(root), g = RowOf(garden), d = RowOf(door);
  EXPECT_TRUE(ShowsPicture(shot, r.button.toRect(), "ostrel_addButton.png"));
  EXPECT_TRUE(ShowsPicture(shot, r.deleteButton.toRect(), "ostrel_deleteButton.png"));
  EXPECT_TRUE(ShowsPicture(shot, r.image.toRect(), "folder.png"));
  EXPECT_TRUE(ShowsPicture(shot, g.button.toRect(), "ostrel_addButton.png"));
  EXPECT_TRUE(ShowsPicture(shot, d.button.toRect(), "ostrel_arrow.png"));
  EXPECT_TRUE(ShowsPicture(shot, d.image.toRect(), "unknown_VideoImage.jpg"));

  // The add button of "camera list" opens the new-camera form: the button shows it pressed.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.button.center().toPoint());
  Settle();
  ASSERT_TRUE(port_.isShown()) << "the add button opened no form";
  EXPECT_TRUE(ostrel::link::isAddCameraState.load());
  shot = view->viewport()->grab();
  Save(view->grab(), QStringLiteral("camera-list-adding"));
  EXPECT_TRUE(ShowsPicture(shot, RowOf(root).button.toRect(), "ostrel_addButton_down.png"));
  EXPECT_TRUE(ShowsPicture(shot, RowOf(garden).button.toRect(), "ostrel_addButton_down.png"));
  // A second click closes the form, and the button is plain again.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowOf(root).button.center().toPoint());
  Settle();
  EXPECT_FALSE(port_.isShown());
  EXPECT_TRUE(ShowsPicture(view->viewport()->grab(), RowOf(root).button.toRect(), "ostrel_addButton.png"));

  // Delete mode: the delete button pressed, the cameras' arrows turned into delete buttons.
  ostrel::link::isDeleteCameraState = true;
  view->viewport()->repaint();
  shot = view->viewport()->grab();
  Save(view->grab(), QStringLiteral("camera-list-delete-mode"));
  EXPECT_TRUE(ShowsPicture(shot, RowOf(root).deleteButton.toRect(), "ostrel_deleteButton_down.png"));
  EXPECT_TRUE(ShowsPicture(shot, RowOf(door).button.toRect(), "ostrel_arrow_delete.png"));
  ostrel::link::isDeleteCameraState = false;
}

TEST_F(PicturesOnScreen, ThePanTiltPanelShowsDisabledPlainAndPressedDirectionButtons) {
  auto *panel = qobject_cast<ostrel::app::PanTiltPanel *>(window_->panTiltWidget());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  static const char *const kDir[5] = {"center", "up", "down", "left", "right"};
  auto check = [&](const char *form) {
    const QPixmap shot = panel->grab();
    for (int tag = 0; tag < 5; ++tag) {
      const std::string name = std::string("control_") + kDir[tag] + form + "_btn.png";
      EXPECT_TRUE(ShowsPicture(shot, panel->directionButton(tag)->geometry(), name));
    }
    return shot;
  };
  Save(check("_disable"), QStringLiteral("pan-tilt-disabled"));
  // The wall reports a selected tile that can pan and tilt.
  window_->updatePanTileControlViewStatus(true);
  Settle();
  const QPixmap shot = check("");
  Save(shot, QStringLiteral("pan-tilt"));
  for (const char *name : {"pan_btn", "tilt_btn", "patrol_btn", "running_btn", "stop_btn", "hide_patrol_btn"}) {
    auto *b = qobject_cast<ImageButton *>(panel->control(name));
    ASSERT_NE(b, nullptr) << name;
    if (std::string_view(name) == "pan_btn" || std::string_view(name) == "tilt_btn" || std::string_view(name) == "patrol_btn") {
      // The title stands over the picture's middle: the picture shows above and below it.
      EXPECT_TRUE(ShowsPicture(shot, b->geometry(), b->imageName().toStdString(), QRect(0, 0, b->width(), 4))) << name;
      EXPECT_TRUE(ShowsPicture(shot, b->geometry(), b->imageName().toStdString(),
                               QRect(0, b->height() - 4, b->width(), 4)))
          << name;
      const QImage img = b->grab().toImage();
      bool white = false;
      for (int y = 0; y < img.height() && !white; ++y)
        for (int x = 0; x < img.width() && !white; ++x) {
          const QColor c = img.pixelColor(x, y);
          white = c.red() > 225 && c.green() > 225 && c.blue() > 225;
        }
      EXPECT_TRUE(white) << name << " shows its title";
    } else {
      EXPECT_TRUE(ShowsPicture(shot, b->geometry(), b->imageName().toStdString())) << name;
    }
  }
  ImageButton *center = panel->directionButton(0);
  QTest::mousePress(center, Qt::LeftButton, {}, center->rect().center());
  Settle();
  EXPECT_TRUE(ShowsPicture(center->grab(), center->rect(), "control_center_down_btn.png"));
  center->setDown(false);
}

TEST_F(PicturesOnScreen, WifiRowsShowLockAndSignalAndScheduleRowsTheirDeleteButton) {
  const QColor kListColour(0x16, 0x1B, 0x22);
  QListView wifi;
  ostrel::pages::WifiListModel wifiModel;
  QList<ostrel::link::WifiInfo> networks;
  for (int level = 1; level <= 5; ++level) {
    ostrel::link::WifiInfo w;
    w.setSsid(QStringLiteral("Network %1").arg(level));
    w.setSignalStrengthLevel(level);
    w.setSecurityMode(level % 2 == 0 ? 2 : 0);
    networks << w;
  }
  wifiModel.setRows(networks, 0);
  ASSERT_TRUE(ShowList(wifi, &wifiModel, new ostrel::pages::WifiRowDelegate(&wifi), 260));
  const QPixmap wifiShot = wifi.viewport()->grab();
  Save(wifi.grab(), QStringLiteral("wifi-list"));
  for (int row = 0; row < 5; ++row) {
    const QRect cell = wifi.visualRect(wifiModel.index(row, 0));
    const QRect signal(cell.x() + ostrel::pages::WifiRowDelegate::kSignalX, cell.y() + 10, 16, 16);
    EXPECT_TRUE(ShowsPicture(wifiShot, signal, "wifi-" + std::to_string(row + 1) + ".png", {}, kListColour)) << row;
    const QRect lock(cell.x() + ostrel::pages::WifiRowDelegate::kLockX, cell.y() + 10, 16, 16);
    if (wifiModel.index(row, 0).data(ostrel::pages::WifiListModel::LockRole).toInt() != 0) {
      EXPECT_TRUE(ShowsPicture(wifiShot, lock, "wifi_lock.png", {}, kListColour)) << row;
    }
  }

  QListView schedule;
  ostrel::pages::ScheduleListModel scheduleModel;
  QList<ostrel::link::ScheduleInfo> entries(3);
  for (int i = 0; i < 3; ++i) entries[i].setSchedule_method(1);
  scheduleModel.setEntries(entries);
  // The delete picture as the alarm pages hand it to the delegate.
  ASSERT_TRUE(ShowList(schedule, &scheduleModel,
                       new ostrel::pages::ScheduleRowDelegate(
                           ostrel::pictures::image(ostrel::pages::ScheduleRowDelegate::kButtonImage), &schedule),
                       200));
  const QPixmap scheduleShot = schedule.viewport()->grab();
  Save(schedule.grab(), QStringLiteral("schedule-list"));
  int probed = 0;
  for (int row = 0; row < scheduleModel.rowCount(); ++row) {
    const QModelIndex i = scheduleModel.index(row, 0);
    if (!i.data(ostrel::pages::ScheduleListModel::IsEntryRole).toBool()) continue;
    ++probed;
    EXPECT_TRUE(ShowsPicture(scheduleShot, ostrel::pages::ScheduleRowDelegate::buttonRect(schedule.visualRect(i)),
                             ostrel::pages::ScheduleRowDelegate::kButtonImage, {}, kListColour))
        << row;
  }
  EXPECT_GT(probed, 0);
}

}  // namespace
