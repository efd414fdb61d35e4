// Another user on the same machine got there first. Roads of the viewer as the program wires it
// (the ViewerRoads fixture: ViewerWiring and the real engine in this process, the simulated camera
// with its settings, the three rendezvous servers and the fake Dropbox beside it):
//
// - A socket standing for another user's process holds the viewer's fixed loopback ports before
//   the viewer starts, one kind per row: the shared model's reply listener port, the viewer port
//   with all five of its probe's candidates, the Dropbox sign-in's return port, and all of them
//   at once. The viewer starts on ports it holds, plays the camera, shows the camera online in its
//   list, reads a camera-setting page and links the Dropbox account; or, with every viewer port
//   taken, refuses to start with its alert and never runs the engine. The other process hears
//   nothing at all: no datagram and no connection.
// - Two viewers of two users run side by side in one network namespace, each in a process of its
//   own with its own home and runtime folder, both on the default ports: both play, show their
//   camera online, read a settings page and link Dropbox, and neither's sockets ever see a datagram
//   of the other (every loopback socket counts what it drops for its sender).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <algorithm>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/exit_guard.h"
#include "browse/dropbox_pane.h"
#include "core/sock_table.h"
#include "link/link_config.h"
#include "link/osr.h"
#include "link/share_data.h"
#include "loop/main_loop.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"
#include "ostrel/scoped_port_range.h"
#include "peers/engine_datagram_check.h"
#include "peers/settings_camera.h"
#include "settings/core/admin_session.h"
#include "settings/core/panel_ids.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_tree_model.h"
#include "tree/row_layout.h"

namespace viewer_roads {
namespace {

namespace lk = ostrel::link;
namespace pn = ostrel::panel;

constexpr char kAdmin[] = "admin";
constexpr char kAdminPassword[] = "pw";

// The fixed ports of the viewer's side: the viewer port and its probe's four next candidates, the
// shared model's listener port and its four next, the Dropbox sign-in's return port and its four.
const std::vector<uint16_t> kViewerPorts = {6038, 6054, 6070, 6086, 6102};
const std::vector<uint16_t> kListenerPorts = {6039, 6055, 6071, 6087, 6103};
const std::vector<uint16_t> kReturnPorts = {53682, 53698, 53714, 53730, 53746};

// Another user's process: sockets at 127.0.0.1 on the ports it took (UDP, and listening TCP for
// the sign-in's return port), counting whatever ever reaches them.
class OtherUser {
 public:
  ~OtherUser() {
    for (int fd : udp_) close(fd);
    for (int fd : tcp_) close(fd);
  }
  ::testing::AssertionResult hold(const std::vector<uint16_t> &udp, const std::vector<uint16_t> &tcp) {
    for (uint16_t p : udp) {
      udp_.push_back(port_range_test::HoldLoopbackPort(p, SOCK_DGRAM));
      if (udp_.back() < 0) return ::testing::AssertionFailure() << "cannot take UDP port " << p;
    }
    for (uint16_t p : tcp) {
      tcp_.push_back(port_range_test::HoldLoopbackPort(p, SOCK_STREAM));
      if (tcp_.back() < 0) return ::testing::AssertionFailure() << "cannot take TCP port " << p;
    }
    return ::testing::AssertionSuccess();
  }
  // Datagrams waiting on the UDP sockets and connections waiting on the TCP ones.
  int heard() const {
    int n = 0;
    char buf[2048];
    for (int fd : udp_)
      while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    for (int fd : tcp_) {
      pollfd p{fd, POLLIN, 0};
      n += poll(&p, 1, 0) > 0 ? 1 : 0;
    }
    return n;
  }

 private:
  std::vector<int> udp_, tcp_;
};

// The roads' camera, which also answers the engine's settings jobs as a camera does: the
// administrator's account, its clock (26-12-13 4:30:00) for the date/time page, the model in its
// settings record.
class PortRoads : public ViewerRoads {
 protected:
  void SetUp() override {
    ViewerRoads::SetUp();
    // No viewer runs in this process yet: the shared model outlives the roads before (its
    // listener started when something first asked for the model), its ports must not.
    lk::ShareData::instance()->stopListener();
  }
  void TearDown() override {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *d = qobject_cast<QDialog *>(w); d != nullptr && d->isVisible() && !qobject_cast<QMessageBox *>(w))
        d->reject();
    ViewerRoads::TearDown();
    // A login the camera accepted lasts as long as the viewer's process; the next road is a new start.
    ostrel::settings::AdminSession::forget(QString::fromLatin1(kCamId));
  }

  // The camera at `ip` and three servers that know it at `servers`.1-3 (127.0.0.<servers + i>).
  void StartCameraWithSettings(const QByteArray &live, const char *ip, int servers) {
    peer::SettingsCameraKnobs sk;
    sk.at = peer::Endpoint::Of(ip, 11110);
    sk.admin_user = kAdmin;
    sk.admin_password = kAdminPassword;
    sk.keep_writes = true;
    sk.answer_bare_reads = true;
    sk.video_record.assign(112 - 63, 0);
    sk.video_record[99 - 63] = 5;
    sk.store[10] = {0, 0, 0x04, 0xD2};
    sk.store[11] = {26, 12, 13, 4, 30, 0};
    settings_camera_ = std::make_shared<peer::SettingsCamera>(sk);
    peer::CameraKnobs k = StreamingCamera(live, kCamId, ip);
    std::shared_ptr<peer::SettingsCamera> settings = settings_camera_;
    const peer::Endpoint at = k.query;
    k.jobs = [settings, at](const peer::Datagram &d, const std::function<void(std::span<const uint8_t>, peer::Endpoint)> &send) {
      settings->Take(d, at, send);
    };
    camera_ = std::make_unique<peer::FakeCamera>(k);
    ASSERT_TRUE(camera_->start()) << "the camera cannot bind " << ip;
    peer::CameraRegistration reg = camera_->registration();
    reg.model_id = 5;
    reg.function_bits[0] = 0x09;
    std::array<peer::RendezvousKnobs, 3> knobs = peer::ThreeServers(reg, 1, 5);
    for (int i = 0; i < 3; ++i) {
      const std::string address = "127.0.0." + std::to_string(servers + i);
      knobs[i].ip = peer::Ipv4(address.c_str());
      // The engine sends a camera it reaches by ID its settings jobs through the server that holds
      // it; the server hands them on and the camera's answers come back the same way.
      knobs[i].intercept = [settings, at, id = reg.cam_id](size_t port_index, const peer::Datagram &d,
                                                           const peer::Bytes &plain,
                                                           const peer::RendezvousKnobs::PortSend &send) {
        static constexpr uint8_t kJobOps[] = {13, 16, 22, 24, 26, 28, 30, 39, 42, 45, 47, 60, 63, 69};
        if (plain.size() < 9 || std::find(std::begin(kJobOps), std::end(kJobOps), plain[3]) == std::end(kJobOps) ||
            !std::equal(id.begin(), id.end(), plain.begin() + 6))
          return false;
        settings->Take(d, at, [&](std::span<const uint8_t> wire, peer::Endpoint to) { send(port_index, wire, to); });
        return true;
      };
      settings_.set("rendezvous_" + std::to_string(i + 1) + "_ip", address);
      servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs[i]));
      ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind " << address;
    }
  }

  // The fake Dropbox, named by the settings; the sign-in's return port stays the setting's default.
  void StartDropbox() {
    dropbox_.setProgram(QStringLiteral("python3"));
    dropbox_.setArguments({QString::fromStdString(TestsDir() + "/peers/fake_dropbox.py")});
    dropbox_.start();
    ASSERT_TRUE(dropbox_.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return dropbox_.canReadLine(); }));
    const std::string api = "http://127.0.0.1:" + std::to_string(dropbox_.readLine().trimmed().toInt());
    settings_.set("dropbox_app_key", "testkey");
    settings_.set("dropbox_api_url", api);
    settings_.set("dropbox_auth_url", api);
    OpenLinksInABrowser();
  }

  // Everything a user does on a viewer that runs: the camera plays, its row in the list shows it
  // online, the date/time page of its settings shows its clock, and the Dropbox account links.
  void UseTheViewer() {
    ostrel::tree::CameraListController *list = viewer_->cameraList();
    ostrel::tree::TreeNode *node = nullptr;
    for (ostrel::tree::TreeNode *n : list->tree()->cameraLeaves())
      if (n->data.camID == QLatin1String(kCamId)) node = n;
    ASSERT_NE(node, nullptr);
    // Online, as the list shows it: white, not red.
    ASSERT_TRUE(WaitFor(
        [&] {
          const QModelIndex row = list->model()->indexOf(node);
          return row.data(ostrel::tree::CameraTreeModel::OnlineRole).toBool() &&
                 row.data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::white);
        },
        30000))
        << "the camera list never showed the camera online";

    PlayFromCameraList(kCamId);
    ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); }, 30000)) << "tile 0 says " << tile(0)->statusText().toStdString();

    PlaybackMenu("Dropbox");
    ostrel::browse::DropboxPane *pane = viewer_->dropboxPane();
    ASSERT_TRUE(pane->isVisible());
    QTest::mouseClick(pane->linkButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return pane->accountsList()->topLevelItem(0)->childCount() == 1; }))
        << "no account linked; " << pane->messageLabel()->text().toStdString();
    EXPECT_FALSE(pane->codeRow()->isVisible()) << "the user was asked to paste the code";

    QTest::mouseClick(window()->cameraListButton(), Qt::LeftButton);
    ReadTheDateTimePage(node);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(tile(0)->playingVideo()) << "tile 0 says " << tile(0)->statusText().toStdString();
    EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  }

  pn::SettingPanel *panel() const { return window()->findChild<pn::SettingPanel *>(); }
  pn::PanelControls &c() const { return panel()->controls(); }

  static void Click(QWidget *w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->isVisible() && w->isEnabled(); }, 10000)) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
  }

  // The camera's settings arrow in the list opens the panel; its camera-setting tab asks for the
  // administrator's account; the date/time page shows the camera's clock.
  void ReadTheDateTimePage(ostrel::tree::TreeNode *node) {
    ostrel::tree::CameraListController *list = viewer_->cameraList();
    QTreeView *view = list->widget();
    view->expandAll();
    const QModelIndex index = list->model()->indexOf(node);
    view->scrollTo(index);
    const auto kind = static_cast<ostrel::tree::RowKind>(index.data(ostrel::tree::CameraTreeModel::RowKindRole).toInt());
    const ostrel::tree::RowStyle style = ostrel::tree::rowStyle(kind);
    const ostrel::tree::RowLayout l =
        ostrel::tree::rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize, view->visualRect(index));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, l.button.center().toPoint());
    ASSERT_TRUE(WaitFor([&] { return panel() != nullptr && panel()->isVisible(); }, 10000)) << "no settings panel";
    Click(c().btnArray[pn::SETTING_TAB_CAMERA_SETTING]);
    QDialog *prompt = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w);
                d != nullptr && d->isVisible() && d->findChild<QLineEdit *>(QStringLiteral("username")) != nullptr)
              prompt = d;
          return prompt != nullptr;
        },
        15000))
        << "no credentials prompt; alerts: " << Alerts().join('|').toStdString();
    QTest::keyClicks(prompt->findChild<QLineEdit *>(QStringLiteral("username")), kAdmin);
    QTest::keyClicks(prompt->findChild<QLineEdit *>(QStringLiteral("password")), kAdminPassword);
    QPushButton *ok = nullptr;
    for (QPushButton *b : prompt->findChildren<QPushButton *>())
      if (b->text() == localized("ok")) ok = b;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return c().cameraSettingTable[0]->isVisible(); }, 20000))
        << "no login: " << Alerts().join('|').toStdString();
    Click(c().cameraSettingTable[3]);
    Click(c().cameraSettingTable2[size_t(pn::SETTING_PAGE_DATE_TIME - 10)]);
    auto *clock = qobject_cast<pn::BorderedLabel *>(c().dateTimeItemArray[3]);
    ASSERT_NE(clock, nullptr);
    ASSERT_TRUE(WaitFor([&] { return clock->isVisible() && clock->text() == QStringLiteral("2026/12/13 04:30:00"); }, 20000))
        << "the page shows \"" << clock->text().toStdString() << "\"; alerts: " << Alerts().join('|').toStdString();
    EXPECT_FALSE(settings_camera_->ReceivedWithOp(63).empty());
  }

  std::shared_ptr<peer::SettingsCamera> settings_camera_;
};

struct TakenRow {
  const char *name;
  std::vector<uint16_t> udp, tcp;
  // The viewer does not start: the alert's port and the line under it. Empty: it runs.
  uint16_t alertPort = 0;
  const char *alertWhy = "";
  // The kernel has no free port left either (its range narrowed to the last UDP port held).
  bool noneLeft = false;
  bool refuses() const { return alertPort != 0; }
};
void PrintTo(const TakenRow &r, std::ostream *os) { *os << r.name; }

std::vector<uint16_t> Joined(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr char kNoViewerPort[] = "The viewer could not bind a loopback port (tried 6038 to 6102).";

class TakenPortRoads : public PortRoads, public ::testing::WithParamInterface<TakenRow> {};

TEST_P(TakenPortRoads, TheViewerRunsOnPortsItHoldsOrRefusesToStart) {
  const TakenRow &row = GetParam();
  // The alert needs a screen: that row runs under a virtual X server, in a process of its own.
  if (row.refuses() && !xvfb_test::InOwnProcess(QProcessEnvironment(), QStringLiteral("1280x800x24"))) return;
  OtherUser other;
  ASSERT_TRUE(other.hold(row.udp, row.tcp));
  std::optional<port_range_test::ScopedPortRange> noneLeft;
  if (row.noneLeft) {
    noneLeft.emplace(row.udp.back());
    ASSERT_TRUE(noneLeft->ok());
  }

  if (row.refuses()) {
    SetCurrentSettings(settings_);
    viewer_ = std::make_unique<ostrel::app::ViewerWiring>();
    // The user reads the alert, and the engine is not running behind it; then OK.
    QString alert;
    bool engineBehindTheAlert = true;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box == nullptr || !box->isVisible() || box->objectName() != QLatin1String("fatalAlert")) continue;
        alert = box->text();
        engineBehindTheAlert = EngineRunning();
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
      }
    });
    look.start();
    EXPECT_FALSE(viewer_->start());
    look.stop();
    EXPECT_EQ(viewer_->shell().exitCode(), 1);
    EXPECT_EQ(alert, localized("port in use").arg(row.alertPort) + QLatin1Char('\n') + QString::fromUtf8(row.alertWhy));
    EXPECT_FALSE(engineBehindTheAlert);
    EXPECT_FALSE(EngineRunning());
    const int engine = port_range_test::HoldLoopbackPort(6037);
    EXPECT_GE(engine, 0) << "the engine's port was bound";
    if (engine >= 0) close(engine);
    EXPECT_EQ(other.heard(), 0);
    return;
  }

  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 20);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = 20;
  StartCameraWithSettings(live, "127.0.0.2", 11);
  StartDropbox();
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  // The ports the viewer holds are none of the other user's, and the link forwards to the
  // listener's own.
  const lk::LinkConfig link = lk::ActiveLinkConfig();
  lk::ShareData *model = lk::ShareData::instance();
  for (uint16_t p : row.udp) {
    EXPECT_NE(link.viewer_port, p);
    EXPECT_NE(model->listenerPort(), p);
  }
  EXPECT_EQ(link.listener_port, model->listenerPort());
  UseTheViewer();
  EXPECT_EQ(other.heard(), 0) << "the other user's process heard the viewer";
  EXPECT_EQ(lk::LinkStats().forward_failed.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TakenPortRoads,
    ::testing::Values(TakenRow{"ReplyListenerPort", {6039}, {}},
                      TakenRow{"ViewerPortAndItsCandidates", kViewerPorts, {}, 6038, kNoViewerPort},
                      TakenRow{"DropboxReturnPort", {}, {53682}},
                      TakenRow{"AllAtOnce", Joined({{6038}, kListenerPorts}), kReturnPorts},
                      TakenRow{"AllAtOnceWithEveryViewerPort", Joined({kViewerPorts, kListenerPorts}), kReturnPorts,
                               6038, kNoViewerPort},
                      // No port at all is left for the shared model's replies: nothing would ever
                      // reach it, and nothing may go to a port another process holds.
                      TakenRow{"NoPortForTheReplies", Joined({kListenerPorts, {61002}}), {}, 6039,
                               "The viewer could not bind a loopback port for its replies (tried 6039 to 6103, then "
                               "any free port).",
                               true}),
    [](const ::testing::TestParamInfo<TakenRow> &i) { return std::string(i.param.name); });

// ---- A quit, watched by another user who takes each port as it is let go

// Another user's process that binds each of `ports` (UDP, 127.0.0.1) the moment it is free, and
// counts every datagram that reaches it there.
class PortTaker {
 public:
  explicit PortTaker(std::vector<uint16_t> ports) : ports_(std::move(ports)), fds_(ports_.size(), -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~PortTaker() { finish(); }
  // Stops taking; the datagrams heard in all.
  int finish() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    for (int &fd : fds_)
      if (fd >= 0) close(std::exchange(fd, -1));
    return heard_;
  }
  int taken() const { return taken_; }

 private:
  void run() {
    char buf[2048];
    while (!done_) {
      for (size_t i = 0; i < ports_.size(); ++i)
        if (fds_[i] < 0 && (fds_[i] = port_range_test::HoldLoopbackPort(ports_[i])) >= 0) ++taken_;
      for (int fd : fds_)
        while (fd >= 0 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++heard_;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int fd : fds_)
      while (fd >= 0 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++heard_;
  }

  const std::vector<uint16_t> ports_;
  std::vector<int> fds_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> taken_{0}, heard_{0};
};

// The camera told to stop and to close a play `n` times in all.
bool CameraStopped(const peer::FakeCamera &camera, size_t n) {
  constexpr uint8_t kStopOp = 120, kCloseOp = 123;
  return camera.log().WaitUntil(
      [n](const std::vector<peer::Received> &log) { return peer::CountOp(log, kStopOp) >= n && peer::CountOp(log, kCloseOp) >= n; },
      std::chrono::seconds(5));
}

// A tile's stop, then a quit, each watched by the other user: a play's media port, the viewer's
// ports and the engine's are taken the moment they are let go, and nothing of the viewer or of
// the stopped plays reaches them; each stop reached the camera.
TEST_F(PortRoads, AQuitSendsNothingToAPortTheViewerHasLetGo) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 20);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = 20;
  StartCameraWithSettings(live, "127.0.0.2", 11);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  const auto play = [&] {
    PlayFromCameraList(kCamId);
    EXPECT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); }, 30000)) << "tile 0 says " << tile(0)->statusText().toStdString();
    return lk::LocalPortOf(lk::av_fd_ipad[0].load());
  };
  const uint16_t stopped = play();
  ASSERT_NE(stopped, 0);
  {
    PortTaker other({stopped});
    QTest::mouseClick(tile(0)->button(ostrel::view::kConnectButton), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return other.taken() == 1; }, 10000)) << "the stopped play's port was never let go";
    QTest::qWait(300);
    EXPECT_EQ(other.finish(), 0) << "the other user's process heard the stopped play";
  }
  EXPECT_TRUE(CameraStopped(*camera_, 1)) << "the tile's stop never reached the camera";

  const uint16_t media = play();
  ASSERT_NE(media, 0);
  // The quit's stops are still being answered while the viewer lets its ports go; the other user
  // takes each one (and the engine's) as soon as it is free.
  const lk::LinkConfig link = lk::ActiveLinkConfig();
  PortTaker other({link.viewer_port, link.listener_port, link.engine_port, media});
  window()->quit();
  viewer_.reset();
  EXPECT_TRUE(WaitFor([&] { return other.taken() == 4; }, 10000)) << "ports let go: " << other.taken() << " of 4";
  // Nothing of the viewer runs any more; whatever was on its way has landed by now.
  QTest::qWait(300);
  EXPECT_EQ(other.finish(), 0) << "the other user's process heard the quitting viewer";
  EXPECT_TRUE(CameraStopped(*camera_, 2)) << "the quit's stop never reached the camera";
}

// The quit without windows, as the viewer runs it when the display has gone: the play is stopped at
// its camera, the recording kept as a recording and the live store removed, the engine stopped,
// and the wall saved as a quit saves it, so the next start plays and records on.
TEST_F(PortRoads, TheQuitWithoutWindowsStopsThePlayKeepsTheRecordingAndSavesTheWall) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 30);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = 30;
  StartCameraWithSettings(live, "127.0.0.2", 11);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayFromCameraList(kCamId);
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); }, 30000)) << "tile 0 says " << tile(0)->statusText().toStdString();
  QTest::mouseClick(tile(0)->button(ostrel::view::kRecordButton), Qt::LeftButton);
  ASSERT_TRUE(tile(0)->isRecording());
  ASSERT_TRUE(WaitFor([&] { return tile(0)->glView() != nullptr && tile(0)->glView()->picturesDecoded() > 20; }, 30000));
  const QString store = tile(0)->storePath();
  const QDir day = QFileInfo(store).dir();

  EXPECT_TRUE(viewer_->shell().endWithoutWindows());
  EXPECT_FALSE(viewer_->shell().endWithoutWindows()) << "the quit ran twice";
  EXPECT_FALSE(EngineRunning());
  EXPECT_TRUE(CameraStopped(*camera_, 1)) << "the play was not stopped at the camera";
  EXPECT_FALSE(QFileInfo::exists(store)) << "the live store was left";
  EXPECT_EQ(day.entryList({QStringLiteral("*.sdb")}, QDir::Files).size(), 1) << day.entryList().join(' ').toStdString();

  viewer_.reset();
  StartViewer();
  EXPECT_TRUE(WaitFor([&] { return tile(0)->playingVideo() && tile(0)->isRecording(); }, 30000))
      << "the wall did not come back playing and recording; tile 0 says " << tile(0)->statusText().toStdString();
}

// Any exit() while the viewer runs (not only the toolkit's when the display goes away) ends it as
// the quit without windows does, with status 1 and a line that says so, never with an abort for a
// thread still running or a crash among objects destroyed under it.
TEST_F(PortRoads, AnExitThatIsNotTheQuitEndsTheViewerWithStatusOneAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 20);
        if (live.size() <= 10000) _exit(2);
        streamSeconds_ = 20;
        StartCameraWithSettings(live, "127.0.0.2", 11);
        if (!WriteCameraList({{"porch", kCamId, kPassword, 5}})) _exit(3);
        StartViewer();
        ostrel::app::ExitGuard guard(viewer_->shell());
        PlayFromCameraList(kCamId);
        if (!WaitFor([&] { return tile(0)->playingVideo(); }, 30000)) _exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Ostrel was ended without its quit: it stopped its cameras, kept its recordings and ended");
}

// ---- Two users, two viewers

// What the two viewers' processes are told: which of the two they are and where they meet.
constexpr char kRoleVariable[] = "OSTREL_TWO_VIEWERS_ROLE";
constexpr char kMeetingVariable[] = "OSTREL_TWO_VIEWERS_MEETING";

// Waits (bounded) for the other viewer's mark in the meeting folder, leaving its own there first.
bool MeetTheOther(const QString &folder, const QString &mine, const QString &theirs) {
  QFile mark(folder + QLatin1Char('/') + mine);
  if (!mark.open(QIODevice::WriteOnly)) return false;
  mark.close();
  return WaitFor([&] { return QFile::exists(folder + QLatin1Char('/') + theirs); }, 180000);
}

TEST_F(PortRoads, TwoUsersViewersSideBySideHearOnlyThemselves) {
  const QString role = qEnvironmentVariable(kRoleVariable);
  if (role.isEmpty()) {
    // This process starts the two viewers' processes, each with a home and a runtime folder of
    // its own, and waits for both.
    const QString meeting = dir_.filePath(QStringLiteral("meeting"));
    ASSERT_TRUE(QDir().mkpath(meeting));
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()));
    std::vector<std::unique_ptr<xvfb_test::GroupProcess>> viewers;
    for (const char *who : {"A", "B"}) {
      const QString runtime = dir_.filePath(QStringLiteral("runtime-") + QLatin1String(who));
      ASSERT_TRUE(QDir().mkpath(runtime));
      QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      QProcessEnvironment env = xvfb_test::ChildTestEnvironment();
      env.insert(QString::fromLatin1(kRoleVariable), QString::fromLatin1(who));
      env.insert(QString::fromLatin1(kMeetingVariable), meeting);
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
      auto p = std::make_unique<xvfb_test::GroupProcess>();
      p->setProcessEnvironment(env);
      p->setProcessChannelMode(QProcess::MergedChannels);
      p->startGroup(QCoreApplication::applicationFilePath(), {filter});
      viewers.push_back(std::move(p));
    }
    for (size_t i = 0; i < viewers.size(); ++i) {
      const bool finished = viewers[i]->waitForFinished(300000);
      const std::string out = viewers[i]->readAll().toStdString();
      EXPECT_TRUE(finished) << "viewer " << "AB"[i] << " did not end\n" << out;
      EXPECT_EQ(viewers[i]->exitCode(), 0) << "viewer " << "AB"[i] << "\n" << out;
      EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "viewer " << "AB"[i] << "\n" << out;
    }
    // Side by side on one machine, each on ports of its own.
    auto portsOf = [&](const char *who) {
      QFile f(meeting + QStringLiteral("/%1.ports").arg(QLatin1String(who)));
      return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).split(QLatin1Char(' ')) : QStringList();
    };
    const QStringList a = portsOf("A"), b = portsOf("B");
    std::cout << "viewer, listener and engine ports: A " << a.join(' ').toStdString() << ", B "
              << b.join(' ').toStdString() << std::endl;
    ASSERT_EQ(a.size(), 3);
    ASSERT_EQ(b.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NE(a[i], b[i]) << "both viewers on port " << a[i].toStdString();
    return;
  }

  // One of the two viewers. Its camera and servers are its own; every port of the viewer's side is
  // the setting's default for both, so whichever starts second finds them taken.
  const bool first = role == QLatin1String("A");
  const QString meeting = qEnvironmentVariable(kMeetingVariable);
  if (!first) {
    // The engine's own loopback ports are set apart: two engines on one machine are another
    // matter than the viewer's ports.
    settings_.set("tunnel_thread_port", "6140");
    settings_.set("upnp_server_port", "11231");
    settings_.set("mapping_wake_port", "11230");
  }
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 40);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = 40;
  StartCameraWithSettings(live, first ? "127.0.0.2" : "127.0.0.5", first ? 11 : 21);
  StartDropbox();
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  // Both start at once.
  ASSERT_TRUE(MeetTheOther(meeting, role + QStringLiteral(".starting"), (first ? "B" : "A") + QStringLiteral(".starting")));
  StartViewer();
  lk::ShareData *model = lk::ShareData::instance();
  const lk::LinkConfig link = lk::ActiveLinkConfig();
  EXPECT_EQ(link.listener_port, model->listenerPort());
  QFile ports(meeting + QLatin1Char('/') + role + QStringLiteral(".ports"));
  ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
  ports.write(QStringLiteral("%1 %2 %3").arg(link.viewer_port).arg(model->listenerPort()).arg(link.engine_port).toLatin1());
  ports.close();
  UseTheViewer();
  if (HasFatalFailure()) return;
  // Both viewers have done everything before either looks: what each heard, it heard while the
  // other ran too.
  ASSERT_TRUE(MeetTheOther(meeting, role + QStringLiteral(".used"), (first ? "B" : "A") + QStringLiteral(".used")));
  EXPECT_TRUE(tile(0)->playingVideo());
  EXPECT_EQ(model->listenerDroppedForeign(), 0u) << "the listener was sent another's replies";
  EXPECT_EQ(lk::LinkStats().replies_foreign.load(), 0u) << "the viewer socket was sent another's datagrams";
  EXPECT_EQ(lk::LinkStats().media_foreign.load(), 0u) << "a media socket was sent another's stream";
  EXPECT_EQ(lk::LinkStats().forward_failed.load(), 0u);
  EXPECT_EQ(LoopbackDropCounts().requests.load(), 0u) << "the engine was sent another's requests";
  // Neither quits before the other has looked.
  ASSERT_TRUE(MeetTheOther(meeting, role + QStringLiteral(".looked"), (first ? "B" : "A") + QStringLiteral(".looked")));
}

}  // namespace
}  // namespace viewer_roads
