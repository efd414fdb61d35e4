// Roads of the running viewer through its own wiring, with the real engine and the simulated
// camera, acted out with clicks and keys:
//
//   SD delete      deleting recordings (the last one of a day among them) updates the list while
//                  the window keeps redrawing; the viewer lives; the success carries the
//                  information icon; the rows' delete buttons sit inside their rows.
//   Patrol         a pan/tilt camera plays; the panel's "speed" reads on its dark picture; the
//                  patrol button opens the patrol window over the main window with what the camera
//                  keeps, its labels beside their fields; a preset set where the head was moved, the
//                  points and stay time saved, and the window opened again reads them back. An
//                  arrow key moves the head twice (its press on the picture and its release on the
//                  tile). A camera that does not take motor commands: the patrol button says so at
//                  once and nothing reaches the camera.
//   Restored wall  the wall comes back in the one-tile layout with a hidden tile playing: a
//                  double-click in the list plays on the tile the user sees.
//   Dropbox        a recording played from Dropbox leaves no folder in the recordings and no
//                  thumbnail for its camera.
//   Add window     Camera > Add... opens over the main window, whole on the screen, confirming with
//                  "add"; the list's + form names its field.
//   Rows           at the pane's default width every row button lies inside the pane and every
//                  name is drawn whole in the camera list (folders in folders) and in the LAN
//                  search list; on a virtual X screen, with screenshots kept.
//   Delete mode    the list's own delete button turns delete mode on and off; a camera three
//                  folders down is deleted with its own button, inside the pane.
//   Tile name      a selected tile's frame leaves the first letter of its name whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTreeWidget>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <QDesktopServices>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/add_window.h"
#include "app/main_window.h"
#include "app/viewer_wiring.h"
#include "base/config.h"
#include "browse/playback_list.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/viewer_roads.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"
#include "peers/fake_sd_card.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_tree_model.h"
#include "ui/strings.h"
#include "view/eagl_view.h"
#include "view/player_view.h"
#include "view/right_view.h"
#include "app/pan_tilt_panel.h"
#include "browse/dropbox_pane.h"
#include "browse/playback_delete.h"
#include "link/link_state.h"
#include "link/path.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/xvfb_support.h"
#include "settings/panel/panel_widgets.h"
#include "tree/camera_list_file.h"
#include "tree/camera_row_delegate.h"
#include "tree/row_layout.h"
#include "tree/tree_archive.h"
#include "tree/tree_dialogs.h"
#include "ui/settings_file.h"
#include "view/channel_data_store.h"

namespace {

using namespace std::chrono_literals;

namespace lk = ostrel::link;
using gui_test::WaitFor;
using ostrel::ui::localized;
using ostrel::browse::PlaybackListModel;
using ostrel::view::PlayerView;

using namespace viewer_roads;

// A camera list with folders: "camera list" > "garden" > "shed" > the camera, beside a camera of
// its own at the top and one that is never reachable.
bool WriteNestedCameraList() {
  auto camera = [](const char *name, const char *id, int model) {
    ostrel::tree::ArchivedNode c;
    c.isFolder = false;
    c.name = name;
    c.camID = id;
    c.password = kPassword;
    c.modelID = model;
    return c;
  };
  ostrel::tree::ArchivedNode shed;
  shed.name = "shed";
  shed.writeChildren = true;
  shed.children = {camera("back porch", kCamId, 5)};
  ostrel::tree::ArchivedNode garden;
  garden.name = "garden";
  garden.writeChildren = true;
  garden.children = {shed};
  ostrel::tree::ArchivedNode list;
  list.name = "camera list";
  list.writeChildren = true;
  list.children = {garden, camera("hall", "111222233", 7)};
  return WriteCameraListOf(list);
}

QMessageBox *VisibleBox() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) return b;
  return nullptr;
}

template <typename W>
W *TopLevel() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *t = qobject_cast<W *>(w)) return t;
  return nullptr;
}

// True on a virtual X screen; elsewhere runs this binary again for the running test alone on one
// (1600x1000, larger than the offscreen screen and with X's own window placement), adds the
// child's failures here and returns false (the caller then returns). Skips the test when the
// screen tools are missing. The child has a network namespace of its own: the loopback ports the
// viewer binds (its shared model's listener lives as long as this process) are free there.
bool OnAnXScreen() {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb")) return true;
  const QString missing = xvfb_test::MissingScreenTool();
  if (!missing.isEmpty()) {
    [&] { GTEST_SKIP() << missing.toStdString() << " is not installed"; }();
    return false;
  }
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
  xvfb_test::GroupProcess run;
  QProcessEnvironment env = xvfb_test::ChildTestEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.startGroup(QStringLiteral("unshare"),
                 {QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("ip link set lo up && exec \"$@\""), QStringLiteral("sh"), xvfb_test::XRun(),
                  QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
                  QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + name});
  EXPECT_TRUE(run.waitForFinished(240000));
  const QString out = QString::fromLocal8Bit(run.readAll());
  EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
  return false;
}

QString ArtifactPath(const QString &name) {
  const QString dir = xvfb_test::ArtifactDir();
  return dir + QLatin1Char('/') + name;
}


// The camera's control datagrams of one opcode (control over media included).
size_t CameraGot(const peer::FakeCamera &camera, uint8_t op) {
  size_t n = 0;
  for (const peer::Received &r : camera.log().Snapshot())
    if (r.plain.size() > 3 && r.plain[3] == op) ++n;
  return n;
}

// The camera's count of `op` datagrams once it has held still for 1.5 s (every datagram of what was
// sent has come, and nothing more is on its way), at most 30 s; nullopt when it never held still.
std::optional<size_t> CameraGotOnceStill(const peer::FakeCamera &camera, uint8_t op) {
  size_t last = CameraGot(camera, op);
  QElapsedTimer still;
  still.start();
  const bool held = WaitFor([&] {
    if (const size_t now = CameraGot(camera, op); now != last) {
      last = now;
      still.restart();
    }
    return still.elapsed() >= 1500;
  }, 30000);
  return held ? std::optional<size_t>(last) : std::nullopt;
}

ostrel::app::PanTiltPanel *Panel(ostrel::app::MainWindow *w) {
  return qobject_cast<ostrel::app::PanTiltPanel *>(w->panTiltWidget());
}
QAbstractButton *PanelButton(ostrel::app::MainWindow *w, const char *name) {
  return qobject_cast<QAbstractButton *>(Panel(w)->control(name));
}

int LumaOf(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// The brightest and the darkest pixel of `r` (the widget's own coordinates) in its picture.
std::pair<int, int> LumaRange(QWidget *w, const QRect &r) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal dpr = w->devicePixelRatioF();
  int lo = 255, hi = 0;
  for (int y = int(r.top() * dpr); y < int((r.bottom() + 1) * dpr) && y < img.height(); ++y)
    for (int x = int(r.left() * dpr); x < int((r.right() + 1) * dpr) && x < img.width(); ++x) {
      lo = std::min(lo, LumaOf(img.pixel(x, y)));
      hi = std::max(hi, LumaOf(img.pixel(x, y)));
    }
  return {lo, hi};
}

// A label of the patrol window and its field: the label's text fits the label, and the label
// ends before the field begins on the same line.
void ExpectBeside(QLabel *label, QWidget *field) {
  SCOPED_TRACE(label->text().toStdString());
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  EXPECT_LT(label->geometry().right(), field->geometry().left()) << "the label runs into its field";
  EXPECT_LT(std::abs(label->geometry().center().y() - field->geometry().center().y()), 4);
}

// The row of a node of the camera list by name ("camera list": the list's own folder).
QModelIndex ListRow(ostrel::tree::CameraListController *list, const QString &name) {
  std::vector<ostrel::tree::TreeNode *> todo{list->tree()->cameraList()};
  while (!todo.empty()) {
    ostrel::tree::TreeNode *n = todo.back();
    todo.pop_back();
    if (n->data.name == name) return list->model()->indexOf(n);
    for (int i = 0; i < n->childCount(); ++i) todo.push_back(n->child(i));
  }
  return {};
}
ostrel::tree::RowLayout LayoutOf(QTreeView *view, const QModelIndex &index) {
  const auto kind = static_cast<ostrel::tree::RowKind>(index.data(ostrel::tree::CameraTreeModel::RowKindRole).toInt());
  const ostrel::tree::RowStyle style = ostrel::tree::rowStyle(kind);
  return ostrel::tree::rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize, view->visualRect(index));
}
// Every visible row of `view`: its buttons inside the viewport, its name whole in the room the
// row gives it (measured in the font the row draws it with).
void ExpectRowsFit(QTreeView *view, const char *what) {
  const QRect port = view->viewport()->rect();
  int rows = 0;
  for (QModelIndex i = view->indexAt(QPoint(1, 1)); i.isValid(); i = view->indexBelow(i)) {
    const QRect row = view->visualRect(i);
    if (row.top() > port.bottom()) break;
    ++rows;
    const QString name = i.data(Qt::DisplayRole).toString();
    SCOPED_TRACE(std::string(what) + " row " + name.toStdString());
    const ostrel::tree::RowLayout l = LayoutOf(view, i);
    if (l.drawButton) {
      EXPECT_TRUE(port.contains(l.button.toAlignedRect())) << "button at x " << l.button.x() << " past " << port.right();
    }
    if (!l.deleteButton.isEmpty()) {
      EXPECT_TRUE(port.contains(l.deleteButton.toAlignedRect())) << "delete button past the pane";
      EXPECT_GE(l.deleteButton.left(), l.button.right()) << "the two buttons overlap";
    }
    const QFont font = ostrel::tree::CameraRowDelegate::fittedFont(i.data(Qt::FontRole).value<QFont>(), name,
                                                                   static_cast<int>(l.textRoom));
    const int width = QFontMetrics(font).horizontalAdvance(name);
    EXPECT_LE(width, static_cast<int>(l.textRoom)) << "the name needs " << width << " px of " << l.textRoom;
    EXPECT_LE(l.text.x() + width, l.drawButton ? l.button.left() : port.right()) << "the name runs under its button";
  }
  EXPECT_GT(rows, 0) << what << ": no rows shown";
}
// The window as drawn, and on an X screen the screen itself, kept among the artifacts.
void Screenshot(QWidget *window, const QString &name) {
  QCoreApplication::processEvents();
  window->grab().save(ArtifactPath(name + QStringLiteral(".png")));
  if (QGuiApplication::platformName() == QLatin1String("xcb") && window->screen() != nullptr)
    window->screen()->grabWindow(0).save(ArtifactPath(name + QStringLiteral("-screen.png")));
}

// ---- SD card ----

TEST_F(ViewerRoads, SdDeletesUpdateTheListWhileItRedrawsAndTheViewerLives) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 2);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  peer::SdCardKnobs card;
  const uint32_t nextDay = kNoon + 86400 - 3 * 3600;  // 2024-01-02 09:00:00 GMT
  card.list = StartTimes({kNoon, kNoon + 60, nextDay});
  StartSdCamera(live, card);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  ASSERT_TRUE(WaitFor([] {
    auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCamId));
    return info && (info->functionBits()[0] & 0x08) != 0;
  }));

  PlaybackMenu("SD card");
  PlaybackListModel *model = playbackModel();
  ostrel::browse::PlaybackOutlineView *list = playbackList();
  ASSERT_TRUE(list->isVisible());
  Click(list, model->index(0, 0));
  ASSERT_TRUE(WaitFor([&] { return list->isExpanded(model->index(0, 0)) && model->rowCount(model->index(0, 0)) == 2; }))
      << "the camera's days are not shown";

  // Deletes a time row with its button and confirms, redrawing the list the whole time as the
  // screen does, until the list has been read again.
  auto deleteRow = [&](const char *day, const char *time) {
    const QModelIndex d = Row(model->index(0, 0), day);
    ASSERT_TRUE(d.isValid()) << day;
    if (!list->isExpanded(d)) DoubleClick(list, d);
    const QModelIndex t = Row(d, time);
    ASSERT_TRUE(t.isValid()) << time;
    list->scrollTo(t);
    const QRect row = list->visualRect(t);
    const QRect button = ostrel::browse::PlaybackRowDelegate::deleteButtonRect(row);
    // The button lies inside its own row and inside the list.
    EXPECT_TRUE(row.contains(button)) << "button " << button.y() << "-" << button.bottom() << " row " << row.y() << "-"
                                      << row.bottom();
    EXPECT_TRUE(list->viewport()->rect().contains(button));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
    QMessageBox *confirm = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      confirm = VisibleBox();
      return confirm != nullptr && confirm->button(QMessageBox::Ok) != nullptr;
    })) << "no confirmation";
    QTest::mouseClick(confirm->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] {
      list->viewport()->repaint();
      return Alerts().contains(localized("delete file success"));
    }, 60000)) << "no success";
    QMessageBox *done = VisibleBox();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->icon(), QMessageBox::Information) << "a success is no warning";
    DismissOnly("delete file success");
    ASSERT_TRUE(WaitFor([&] {
      list->viewport()->repaint();
      return !playbackModel()->sdController()->listing() && list->isExpanded(model->index(0, 0));
    }, 60000)) << "the list was not read again";
  };

  // The only recording of the second day: the day goes.
  deleteRow("2024/01/02", "09:00:00");
  ASSERT_EQ(model->rowCount(model->index(0, 0)), 1);
  EXPECT_TRUE(Row(model->index(0, 0), "2024/01/01").isValid());
  Screenshot(window(), QStringLiteral("sd-after-delete"));

  // One of two on the first day: the other stays.
  deleteRow("2024/01/01", "12:01:00");
  const QModelIndex first = Row(model->index(0, 0), "2024/01/01");
  ASSERT_TRUE(first.isValid());
  if (!list->isExpanded(first)) DoubleClick(list, first);
  ASSERT_EQ(model->rowCount(first), 1);
  EXPECT_EQ(model->index(0, 0, first).data().toString(), "12:00:00");

  // Both deletes reached the camera.
  size_t deletes = 0;
  for (const peer::SdCardCommand &c : card_->commands()) deletes += c.op == 143 ? 1 : 0;
  EXPECT_EQ(deletes, 2u);
  EXPECT_TRUE(window()->isVisible());
}

// ---- Pan/tilt and patrol ----

// A pan/tilt camera (model 5) of the camera list plays on tile 0 and its camera has said whether
// it takes motor commands (`permission`, 0x99 for yes); the pan/tilt panel is then enabled.
class PanTiltRoad : public ViewerRoads {
 protected:
  void PlayThePanTiltCamera(const peer::PatrolHead &head, uint8_t permission) {
    const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 4);
    ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
    peer::CameraKnobs k = StreamingCamera(live);
    k.patrol = head;
    k.motor_permission = permission;
    StartCamera(k);
    ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
    // A tile takes pan/tilt from the model the camera list knows when its play starts, and the
    // start-up's model query brings it during the splash: these roads keep the splash a user sees.
    settings_.set("splash_ms", "2500");
    StartViewer();
    PlayFromCameraList(kCamId);
    ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); })) << "tile 0 says " << tile(0)->statusText().toStdString();
    ASSERT_TRUE(WaitFor([] { return lk::gIPCSettings_ipad[0].motor_indication_seen == 1; }, 10000))
        << "the engine never said whether the camera takes motor commands";
    ASSERT_EQ(lk::gIPCSettings_ipad[0].remote_motor_control, permission == 0x99 ? 1 : 0);
    ASSERT_TRUE(WaitFor([&] { return Panel(window())->controlsEnabled(); }, 5000)) << "the pan/tilt panel stays disabled";
  }
};

TEST_F(PanTiltRoad, PatrolOpensAgainstTheEngineItsValuesRoundTripAndAnArrowKeyMovesTwice) {
  peer::PatrolHead head;
  head.stay_time = 9;
  head.points = 21;  // presets 1, 3 and 5
  head.speed = 1;
  head.presets = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}};
  PlayThePanTiltCamera(head, 0x99);
  ASSERT_FALSE(HasFatalFailure());

  // One press of the panel's right button: how many datagrams one move makes on the camera.
  const size_t first = CameraGot(*camera_, 134);
  QTest::mouseClick(Panel(window())->directionButton(4), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return CameraGot(*camera_, 134) > first; }, 30000)) << "the head did not move";
  const std::optional<size_t> moved = CameraGotOnceStill(*camera_, 134);
  ASSERT_TRUE(moved.has_value()) << "the head's datagrams never stopped coming";
  const size_t per = *moved - first;
  ASSERT_EQ(camera_->knobs().patrol.x, head.x + per);

  // An arrow key on the picture: the press there, the release on the tile; two moves.
  ostrel::view::EAGLView *picture = tile(0)->glView();
  ASSERT_NE(picture, nullptr);
  QTest::mouseClick(picture, Qt::LeftButton);
  picture->setFocus();
  const size_t movesBefore = CameraGot(*camera_, 134);
  QTest::keyClick(picture, Qt::Key_Right);
  ASSERT_TRUE(WaitFor([&] { return CameraGot(*camera_, 134) >= movesBefore + 2 * per; }, 30000)) << "the head did not move";
  // A third would come right behind the two.
  const std::optional<size_t> moves = CameraGotOnceStill(*camera_, 134);
  ASSERT_TRUE(moves.has_value()) << "the head's datagrams never stopped coming";
  EXPECT_EQ(*moves, movesBefore + 2 * per);
  EXPECT_EQ(camera_->knobs().patrol.x, head.x + 3 * per);

  // The patrol window opens with what the camera keeps.
  QTest::mouseClick(PanelButton(window(), "patrol_btn"), Qt::LeftButton);
  ostrel::app::PatrolWindow *patrol = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    patrol = TopLevel<ostrel::app::PatrolWindow>();
    return patrol != nullptr && patrol->isVisible();
  }, 15000)) << "no patrol window; alerts: " << Alerts().join('|').toStdString();
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  EXPECT_EQ(patrol->stayTimeField()->text(), "9");
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(patrol->checkBox(n)->isChecked(), n % 2 == 0);
    EXPECT_EQ(patrol->checkBox(n)->text(), QStringLiteral("(%1,%2)").arg(2 * n + 1).arg(2 * n + 2));
  }

  // The head moved up with the window's own button, then point 2 is set there.
  QTest::mouseClick(patrol->directionButton(1), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return camera_->knobs().patrol.y == head.y + per; }, 5000));
  QTest::mouseClick(patrol->setButton(1), Qt::LeftButton);
  const QString here = QStringLiteral("(%1,%2)").arg(head.x + 3 * per).arg(head.y + per);
  ASSERT_TRUE(WaitFor([&] { return patrol->checkBox(1)->text() == here; }, 15000))
      << "box 2 reads " << patrol->checkBox(1)->text().toStdString();
  EXPECT_EQ(patrol->checkBox(0)->text(), "(1,2)");

  // Points 2 and 5, 12 s: saved on the camera, and the window closes.
  for (int n = 0; n < 5; ++n)
    if (patrol->checkBox(n)->isChecked() != (n == 1 || n == 4)) {
      patrol->checkBox(n)->setFocus();
      QTest::keyClick(patrol->checkBox(n), Qt::Key_Space);
    }
  patrol->stayTimeField()->selectAll();
  QTest::keyClicks(patrol->stayTimeField(), "12");
  QTest::mouseClick(patrol->saveButton(), Qt::LeftButton);
  EXPECT_FALSE(patrol->isVisible()) << Alerts().join('|').toStdString();
  ASSERT_TRUE(WaitFor([&] { return camera_->knobs().patrol.points == (2 | 16); }, 5000))
      << "the camera keeps points " << int(camera_->knobs().patrol.points) << ", stay "
      << int(camera_->knobs().patrol.stay_time) << "; boxes " << patrol->checkBox(0)->isChecked()
      << patrol->checkBox(1)->isChecked() << patrol->checkBox(2)->isChecked() << patrol->checkBox(3)->isChecked()
      << patrol->checkBox(4)->isChecked() << " field " << patrol->stayTimeField()->text().toStdString();
  EXPECT_EQ(camera_->knobs().patrol.stay_time, 12);

  // Opened again: what was written is read back.
  QTest::mouseClick(PanelButton(window(), "patrol_btn"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return patrol->isVisible(); }, 15000)) << Alerts().join('|').toStdString();
  EXPECT_EQ(patrol->stayTimeField()->text(), "12");
  for (int n = 0; n < 5; ++n) EXPECT_EQ(patrol->checkBox(n)->isChecked(), n == 1 || n == 4) << n;
  EXPECT_EQ(patrol->checkBox(1)->text(), here);
  QTest::mouseClick(patrol->cancelButton(), Qt::LeftButton);
}

// On an X screen, as the user saw it: the panel's "speed" reads on the panel's dark picture, and
// the patrol window opens over the main window, its labels whole and beside their fields.
TEST_F(PanTiltRoad, ThePatrolWindowOpensOverTheMainWindowOnAnXScreen) {
  if (!OnAnXScreen()) return;
  // The font main() gives the application before it starts the viewer (this process is the
  // road's own: nothing after it sees the change).
  QApplication::setFont(QFont(QStringLiteral("Geneva")));
  PlayThePanTiltCamera(peer::PatrolHead{}, 0x99);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));

  // Light ink on the dark picture where the label stands.
  QLabel *speed = Panel(window())->speedLabel();
  const std::pair<int, int> ink = LumaRange(Panel(window()), speed->geometry());
  EXPECT_LT(ink.first, 100) << "the label's ground is not the panel's dark picture";
  EXPECT_GT(ink.second - ink.first, 120) << "\"" << speed->text().toStdString() << "\" does not read on the panel";
  Panel(window())->grab().save(ArtifactPath(QStringLiteral("pan-tilt-panel.png")));

  QTest::mouseClick(PanelButton(window(), "patrol_btn"), Qt::LeftButton);
  ostrel::app::PatrolWindow *patrol = TopLevel<ostrel::app::PatrolWindow>();
  ASSERT_NE(patrol, nullptr);
  ASSERT_TRUE(WaitFor([&] { return patrol->isVisible(); }, 15000)) << Alerts().join('|').toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(patrol));
  const QRect screen = window()->screen()->availableGeometry();
  ASSERT_TRUE(screen.contains(window()->frameGeometry())) << "the main window does not fit the screen";
  EXPECT_TRUE(screen.contains(patrol->frameGeometry())) << "the patrol window lies partly off the screen";
  EXPECT_LE((patrol->frameGeometry().center() - window()->frameGeometry().center()).manhattanLength(), 4)
      << "the patrol window is not over the main window";
  ExpectBeside(patrol->stayTimeLabel(), patrol->stayTimeField());
  ExpectBeside(patrol->speedLabel(), patrol->speedCombo());
  patrol->grab().save(ArtifactPath(QStringLiteral("patrol-window.png")));
  QTest::mouseClick(patrol->cancelButton(), Qt::LeftButton);
}

// A camera that does not take motor commands: the patrol button says so at once, and nothing
// goes to the camera; the panel's other buttons say the same.
TEST_F(PanTiltRoad, APatrolOfACameraWithoutMotorControlSaysSoAtOnce) {
  PlayThePanTiltCamera(peer::PatrolHead{}, 0);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  QTest::mouseClick(PanelButton(window(), "patrol_btn"), Qt::LeftButton);
  QCoreApplication::processEvents();
  // At once: the click itself put it up, no wait for the engine or a timer.
  ASSERT_EQ(Alerts(), QStringList{localized("motor control not allowed")});
  QMessageBox *box = VisibleBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), window()) << "the alert is not on the main window";
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  DismissOnly("motor control not allowed");
  ostrel::app::PatrolWindow *patrol = TopLevel<ostrel::app::PatrolWindow>();
  ASSERT_NE(patrol, nullptr);
  EXPECT_FALSE(patrol->isVisible());

  QTest::mouseClick(Panel(window())->directionButton(4), Qt::LeftButton);
  QCoreApplication::processEvents();
  DismissOnly("motor control not allowed");
  // The camera heard none of it: no patrol read, no move, once what the camera hears has held
  // still for a while.
  const std::optional<size_t> reads = CameraGotOnceStill(*camera_, 137);
  const std::optional<size_t> moves = CameraGotOnceStill(*camera_, 134);
  ASSERT_TRUE(reads.has_value() && moves.has_value()) << "the camera's datagrams never stopped coming";
  EXPECT_EQ(*reads, 0u);
  EXPECT_EQ(*moves, 0u);
}

// ---- Dropbox ----

TEST_F(ViewerRoads, ADropboxPlaybackLeavesNoFolderAndNoThumbnailBehind) {
  const QByteArray short_ = MakeStream(dir_.path(), "short", "320x240", 1);
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 2);
  ASSERT_GT(short_.size(), 1000) << "ffmpeg made no stream";
  dropbox_.setProgram("python3");
  dropbox_.setArguments({QString::fromStdString(TestsDir() + "/peers/fake_dropbox.py"), dir_.filePath("short.ts")});
  dropbox_.start();
  ASSERT_TRUE(dropbox_.waitForStarted(5000));
  ASSERT_TRUE(WaitFor([&] { return dropbox_.canReadLine(); }));
  const QString api = QString("http://127.0.0.1:%1").arg(dropbox_.readLine().trimmed().toInt());
  QTcpServer free;
  ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
  const QString redirect = QString::number(free.serverPort());
  free.close();
  settings_.set("dropbox_app_key", "testkey");
  settings_.set("dropbox_api_url", api.toStdString());
  settings_.set("dropbox_auth_url", api.toStdString());
  settings_.set("dropbox_redirect_port", redirect.toStdString());
  OpenLinksInABrowser();
  StartSdCamera(live, {});
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();

  PlaybackMenu("Dropbox");
  ostrel::browse::DropboxPane *pane = viewer_->dropboxPane();
  QTest::mouseClick(pane->linkButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return pane->accountsList()->topLevelItem(0)->childCount() == 1; }))
      << "no account linked; " << pane->messageLabel()->text().toStdString();
  Click(pane->accountsList(), pane->accountsList()->topLevelItem(0)->child(0));
  QTreeWidget *tree = pane->cameraList();
  ASSERT_TRUE(WaitFor([&] { return Child(tree->topLevelItem(0), "123456789") != nullptr; }));
  Click(tree, Child(tree->topLevelItem(0), "123456789"));
  ASSERT_TRUE(WaitFor([&] { return Child(Child(tree->topLevelItem(0), "123456789"), "2026/12/12") != nullptr; }));
  Click(tree, Child(Child(tree->topLevelItem(0), "123456789"), "2026/12/12"));
  QTreeWidgetItem *recording = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    QTreeWidgetItem *day = Child(Child(tree->topLevelItem(0), "123456789"), "2026/12/12");
    recording = day != nullptr && day->childCount() > 0 ? day->child(0) : nullptr;
    return recording != nullptr;
  }));
  tree->scrollToItem(recording);
  const QPoint at = tree->visualItemRect(recording).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(WaitFor([&] { return tile(6)->isPlaying(); })) << "the recording was not played";
  const Played played = PlayToTheEnd(30000);
  ASSERT_TRUE(played.started);
  ASSERT_TRUE(played.ended);

  // Nothing of it in the recordings folder, no thumbnail for its camera.
  const QString recordings = ostrel::link::Path::recordingBase() + QStringLiteral("Recording");
  QStringList left;
  for (const QFileInfo &e : QDir(recordings).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    left << e.fileName();
  EXPECT_FALSE(left.join('|').contains(QStringLiteral("123456789"))) << left.join('|').toStdString();
  EXPECT_FALSE(QFileInfo::exists(ostrel::link::Path::CameraImagePathForCamID(QStringLiteral("123456789"), false)));

  // Local Playback shows nothing of it either.
  PlaybackMenu("local");
  PlaybackListModel *model = playbackModel();
  ASSERT_EQ(model->rowCount(), 1);
  for (int i = 0; i < model->rowCount(model->index(0, 0)); ++i)
    EXPECT_FALSE(model->index(i, 0, model->index(0, 0)).data().toString().contains(QStringLiteral("123456789")));
}

// ---- The wall as it comes back ----

TEST_F(ViewerRoads, ARestoredWallPlaysADoubleClickOnTheTileTheUserSees) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 4);
  ASSERT_GT(live.size(), 10000);
  peer::CameraKnobs k;
  k.camera_id = kCamId;
  k.password = kPassword;
  k.function_version = 0x44;
  k.robust = true;
  k.stream = BytesOf(live);
  StartCamera(k);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}, {"hall", "111222233", "pw", 7}}));
  // The last session quit in the one-tile layout while tile 2, hidden by it, played the camera.
  SetCurrentSettings(settings_);
  ostrel::ui::SettingsFile().setInteger(ostrel::ui::kChannelValueKey, 1);
  const QString store = ostrel::link::Path::pathForFile(QStringLiteral("channelData.data"));
  {
    ostrel::view::ChannelDataStore s(store);
    ostrel::view::WallRecords none;
    ASSERT_NE(s.load(none), ostrel::view::ChannelDataStore::LoadResult::kFailed);
    ostrel::view::WallRecords records;
    records[2].name = QStringLiteral("porch");
    records[2].camID = QString::fromLatin1(kCamId);
    records[2].password = QString::fromLatin1(kPassword);
    records[2].playing = true;
    ASSERT_TRUE(s.save(records));
  }
  StartViewer();
  ASSERT_EQ(wall()->channelNumber(), 1);
  ASSERT_TRUE(WaitFor([&] { return tile(2)->playingVideo(); }, 30000)) << "tile 2 was not restored";
  EXPECT_TRUE(tile(0)->isVisible());
  EXPECT_FALSE(tile(2)->isVisible());
  EXPECT_EQ(wall()->selectedPlayerNumber(), 0) << "the selection stayed on a hidden tile";

  // A double-click in the list plays on the tile the user sees; the hidden one keeps its camera.
  PlayFromCameraList("111222233");
  ASSERT_TRUE(WaitFor([&] { return tile(0)->camID() == QLatin1String("111222233"); }, 5000))
      << "tile 0 has " << tile(0)->camID().toStdString();
  EXPECT_TRUE(tile(0)->isPlaying());
  EXPECT_EQ(tile(2)->camID(), QString::fromLatin1(kCamId));
  EXPECT_TRUE(tile(2)->playingVideo());
}

// ---- The add window and the list's + form ----

TEST_F(ViewerRoads, TheAddWindowOpensOverTheMainWindowWithItsTexts) {
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  QMenu *camera = nullptr;
  for (QAction *a : window()->menuBar()->actions())
    if (a->text() == localized("Camera")) camera = a->menu();
  ASSERT_NE(camera, nullptr) << "no Camera menu";
  QAction *add = nullptr;
  for (QAction *a : camera->actions())
    if (a->text() == localized("add window")) add = a;
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(add->isEnabled());
  add->trigger();
  ostrel::app::AddWindow *w = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    w = TopLevel<ostrel::app::AddWindow>();
    return w != nullptr && w->isVisible();
  }, 5000));
  QCoreApplication::processEvents();
  const QRect screen = window()->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(w->frameGeometry())) << "the window lies partly off the screen";
  EXPECT_LE((w->frameGeometry().center() - window()->frameGeometry().center()).manhattanLength(), 4)
      << "not over the main window";
  QPushButton *confirm = nullptr;
  for (QPushButton *b : w->findChildren<QPushButton *>(QStringLiteral("confirm")))
    if (b->isVisible()) confirm = b;
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), localized("add"));
  w->close();

  // The new-folder form names its field with a text of its own, not the key.
  EXPECT_NE(localized("name2"), QStringLiteral("name2"));
}

// ---- Rows at the pane's width ----

TEST_F(ViewerRoads, RowsKeepTheirButtonsAndNamesInsideThePaneOnAnXScreen) {
  if (!OnAnXScreen()) return;
  ASSERT_TRUE(WriteNestedCameraList());
  StartViewer();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  QTreeView *view = viewer_->cameraList()->widget();
  view->expandAll();
  QCoreApplication::processEvents();
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::CameraList);
  EXPECT_LE(view->width(), 228) << "the pane is not at its default width";
  const QModelIndex deep = ListRow(viewer_->cameraList(), QStringLiteral("back porch"));
  ASSERT_TRUE(deep.isValid());
  EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(deep))) << "the camera three folders down is not shown";
  ExpectRowsFit(view, "camera list");
  Screenshot(window(), QStringLiteral("rows-camera-list"));

  // The LAN search pane at the same width: a camera found there shows its ID whole beside its
  // arrow. (The search itself needs a network card the test's namespace does not have: the row
  // goes in the way the search's results do.)
  QTest::mouseClick(window()->localSearchListButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::LanSearch);
  ostrel::tree::CameraListController *list = viewer_->cameraList();
  list->addLeafWithNameForAutoSearch(QString::fromLatin1(kCamId), QStringLiteral("127.0.0.2"));
  view->expandAll();
  QCoreApplication::processEvents();
  const QModelIndex found = list->model()->indexOf(list->tree()->autoSearchList()->child(0));
  ASSERT_TRUE(found.isValid());
  EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(found))) << "the camera found is not shown";
  ExpectRowsFit(view, "LAN search list");
  Screenshot(window(), QStringLiteral("rows-lan-search"));
}


// ---- Delete mode from the list's own button ----

// A click at `at` in `w` that the window delivers, as it does a user's: to whatever widget lies
// there on top.
void ClickThroughTheWindow(QWidget *w, QPoint at) {
  QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(w->window(), at));
  QCoreApplication::processEvents();
}

TEST_F(ViewerRoads, TheListsDeleteButtonTurnsDeleteModeOnAndACameraInAFolderIsDeletedByItsOwnButton) {
  ASSERT_TRUE(WriteNestedCameraList());
  StartViewer();
  ostrel::tree::CameraListController *list = viewer_->cameraList();
  QTreeView *view = list->widget();
  view->expandAll();
  QCoreApplication::processEvents();
  ASSERT_FALSE(lk::isDeleteCameraState.load());

  // The "camera list" row's delete button, where the row draws it.
  auto clickListDelete = [&] {
    const QModelIndex root = list->model()->indexOf(list->tree()->cameraList());
    ASSERT_TRUE(root.isValid());
    view->scrollTo(root);
    const ostrel::tree::RowLayout l = LayoutOf(view, root);
    ASSERT_FALSE(l.deleteButton.isEmpty());
    ASSERT_TRUE(view->viewport()->rect().contains(l.deleteButton.toAlignedRect()));
    ClickThroughTheWindow(view->viewport(), l.deleteButton.center().toPoint());
  };
  clickListDelete();
  EXPECT_TRUE(lk::isDeleteCameraState.load()) << "the list's delete button did not turn delete mode on";
  EXPECT_EQ(TopLevel<ostrel::tree::OneFieldInputController>(), nullptr) << "the list itself is never offered for deletion";
  Screenshot(window(), QStringLiteral("rows-delete-mode"));

  // The camera three folders down shows its delete button inside the pane, and it works.
  const QModelIndex deep = ListRow(list, QStringLiteral("back porch"));
  ASSERT_TRUE(deep.isValid());
  view->scrollTo(deep);
  const ostrel::tree::RowLayout l = LayoutOf(view, deep);
  ASSERT_TRUE(view->viewport()->rect().contains(l.button.toAlignedRect()))
      << "the delete button at x " << l.button.x() << " lies past the pane's " << view->viewport()->width();
  ClickThroughTheWindow(view->viewport(), l.button.center().toPoint());
  ostrel::tree::OneFieldInputController *ask = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    ask = TopLevel<ostrel::tree::OneFieldInputController>();
    return ask != nullptr && ask->isVisible();
  }, 5000)) << "no question before the camera is deleted";
  EXPECT_EQ(ask->label()->text(), localized("are you sure you want to delete camera") + QStringLiteral("\r(back porch) "));
  QTest::mouseClick(ask->okButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !ListRow(list, QStringLiteral("back porch")).isValid(); }, 5000))
      << "the camera was not deleted";
  EXPECT_TRUE(ListRow(list, QStringLiteral("hall")).isValid()) << "another camera went with it";
  EXPECT_TRUE(ListRow(list, QStringLiteral("shed")).isValid()) << "its folder went with it";
  EXPECT_TRUE(lk::isDeleteCameraState.load()) << "delete mode ended while cameras are left";

  // The same button turns delete mode off again, and asks nothing.
  clickListDelete();
  EXPECT_FALSE(lk::isDeleteCameraState.load()) << "the list's delete button did not turn delete mode off";
  QCoreApplication::processEvents();
  ask = TopLevel<ostrel::tree::OneFieldInputController>();
  EXPECT_TRUE(ask == nullptr || !ask->isVisible());
}

// ---- A selected tile's name ----

bool FrameBlue(const QColor &c) { return c.blue() > 200 && c.red() < 120 && c.green() > 100 && c.green() < 180; }
// Where the selection frame's blue ends in row `y` of a tile's picture, counted from its left edge;
// 0 when the first few columns have no frame.
int FrameEnd(const QImage &img, int y) {
  int x = 0;
  while (x < 4 && !FrameBlue(img.pixelColor(x, y))) ++x;
  if (x == 4) return 0;
  while (x < img.width() && FrameBlue(img.pixelColor(x, y))) ++x;
  return x;
}

TEST_F(ViewerRoads, ASelectedTilesFrameLeavesTheFirstLetterOfItsNameWhole) {
  // The wall as the last quit left it: a camera named on the right column's first tile.
  const QString store = ostrel::link::Path::pathForFile(QStringLiteral("channelData.data"));
  {
    ostrel::view::ChannelDataStore s(store);
    ostrel::view::WallRecords none;
    ASSERT_NE(s.load(none), ostrel::view::ChannelDataStore::LoadResult::kFailed);
    ostrel::view::WallRecords records;
    records[1].name = QStringLiteral("Wharf");
    records[1].camID = QString::fromLatin1(kCamId);
    records[1].password = QString::fromLatin1(kPassword);
    ASSERT_TRUE(s.save(records));
  }
  StartViewer();
  QAction *six = nullptr;
  for (QAction *menu : window()->menuBar()->actions())
    if (menu->text() == localized("View") && menu->menu() != nullptr)
      for (QAction *a : menu->menu()->actions())
        if (a->text() == localized("sixChannel")) six = a;
  ASSERT_NE(six, nullptr);
  six->trigger();
  PlayerView *t = tile(1);
  ASSERT_TRUE(WaitFor([&] { return t->isVisible() && t->labelCameraName()->text() == QLatin1String("Wharf"); }, 10000))
      << "the kept name is not on tile 1";
  // The user selects the tile with a click.
  QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
  ASSERT_EQ(wall()->selectedPlayerNumber(), 1);
  QCoreApplication::processEvents();
  ASSERT_LT(t->x(), wall()->width()) ;

  const QImage img = t->grab().toImage().convertToFormat(QImage::Format_RGB32);
  img.save(ArtifactPath(QStringLiteral("tile-selected-name.png")));
  const QRect bar = t->labelCameraName()->geometry();
  // Measured above the letters, where the name draws nothing.
  const int frame = FrameEnd(img, bar.top() + 2);
  ASSERT_GT(frame, 0) << "no selection frame at the tile's left edge";
  // The name's white pixels: none on the frame, and the first letter's left edge clear of it.
  int firstInk = img.width();
  for (int y = bar.top(); y <= bar.bottom(); ++y)
    for (int x = 0; x < bar.left() + bar.width() / 3; ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 160 && c.green() > 160 && c.blue() > 160) firstInk = std::min(firstInk, x);
    }
  ASSERT_LT(firstInk, img.width()) << "no name drawn";
  EXPECT_GE(firstInk, frame + 2) << "the name's first letter starts at x " << firstInk << " against a frame " << frame
                                 << " px wide";
}

}  // namespace

