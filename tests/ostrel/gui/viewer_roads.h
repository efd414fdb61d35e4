// The fixture of the viewer's end-to-end roads: the viewer as main() wires it (ViewerWiring, in the
// test's process) with the real engine; a simulated camera (with its SD card) on 127.0.0.2, three
// rendezvous servers that know it on 127.0.0.11-13, and the fake Dropbox on 127.0.0.1 when a road
// starts it. A road acts as a user does: clicks and double-clicks on the viewer's own buttons, menus
// and lists. Any test file of the GUI tests may add its own TEST_F(ViewerRoads, ...).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/viewer_wiring.h"
#include "base/config.h"
#include "link/link_state.h"
#include "link/share_data.h"
#include "browse/playback_list.h"
#include "ostrel/gui/gui_test_support.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"
#include "peers/fake_sd_card.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_tree_model.h"
#include "tree/tree_archive.h"
#include "ui/strings.h"
#include "view/eagl_view.h"
#include "view/player_view.h"
#include "view/right_view.h"

namespace viewer_roads {

using gui_test::WaitFor;
using ostrel::browse::PlaybackListModel;
using ostrel::ui::localized;
using ostrel::view::PlayerView;

inline constexpr char kCamId[] = "123045256";  // the simulated camera
inline constexpr char kPassword[] = "1234";
// Seconds of stream for a camera that sends its whole stream at once and is then played live:
// longer than the longest buffer a burst's jitter can ask for on a loaded machine (up to 7 s). A
// stream that ends before the tile's buffer is full never starts playing.
inline constexpr int kBurstSeconds = 8;
// 2024-01-01 12:00:00 GMT.
inline constexpr uint32_t kNoon = 1704110400u;

// The tests folder of the source tree.
std::string TestsDir();

// Seconds of H.264 (one key frame a second, 15 pictures a second) with G.711 sound, in the
// cameras' transport-stream layout, kept as `dir`/`name`.ts; empty when ffmpeg fails.
QByteArray MakeStream(const QString &dir, const QString &name, const char *size, int seconds);

inline peer::Bytes BytesOf(const QByteArray &a) { return peer::Bytes(a.begin(), a.end()); }

// The camera's stream at the camera's own pace, or all at once.
inline peer::CameraKnobs StreamingCamera(const QByteArray &stream, const char *id = kCamId,
                                  const char *ip = "127.0.0.2") {
  peer::CameraKnobs k;
  k.camera_id = id;
  k.password = kPassword;
  k.model_id = 5;
  k.function_version = 0x44;
  k.robust = true;
  k.stream = BytesOf(stream);
  k.query = peer::Endpoint::Of(ip, 11110);
  k.media = peer::Endpoint::Of(ip, 20000);
  return k;
}

// A recording as a tile keeps it, at `path`: the stream `ts` demultiplexed into a frame store.
bool WriteRecording(const QString &path, const QByteArray &ts);

// A file the camera cannot read: whole packets with no stream in them.
peer::Bytes Unreadable();

// The recordings list as the card keeps it: start times least significant byte first, padded to
// whole packets.
peer::Bytes StartTimes(std::initializer_list<uint32_t> times);

struct ListedCamera {
  const char *name, *camID, *password;
  int model;  // 5 and 6 record on an SD card, 7 does not
};

// The viewer's camera list as it finds it at start-up.
bool WriteCameraList(const std::vector<ListedCamera> &cameras);
// The same with the "camera list" branch as given (folders, features), beside an empty search list.
bool WriteCameraListOf(const ostrel::tree::ArchivedNode &list);

class ViewerRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    gui_test::App();
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    ASSERT_TRUE(dir_.isValid());
    // Each road starts as a new user of a freshly started viewer: home and data folders of its
    // own (no wall, list or account kept by the road before) and none of the shared state the
    // viewer before left in this process.
    BecomeANewUser();
    ostrel::link::ResetLinkState();
    addresses_ = HostAddresses();
    settings_.set("rendezvous_1_ip", "127.0.0.11");
    settings_.set("rendezvous_2_ip", "127.0.0.12");
    settings_.set("rendezvous_3_ip", "127.0.0.13");
    // The splash is no part of these roads: the window comes as soon as the viewer has started.
    settings_.set("splash_ms", "1");
  }

  void TearDown() override {
    Alerts(true);
    if (viewer_) {
      if (viewer_->window() != nullptr) viewer_->window()->quit();
      viewer_.reset();
    }
    if (camera_) camera_->stop();
    for (auto &s : servers_) s->stop();
    if (dropbox_.state() != QProcess::NotRunning) {
      dropbox_.kill();
      dropbox_.waitForFinished(5000);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    browser_.reset();
    // The shared model keeps its camera records for the process, and with them a firmware prompt
    // the road's user declined: the next road's user has declined nothing.
    for (const auto &info : ostrel::link::ShareData::instance()->CamInfoMutableDict()) {
      info->setSkip_fw_upgrade(false);
      info->setSkip_config_upgrade(false);
    }
    // Nor a LAN: the cameras a road found there are forgotten, and an interface it made must be
    // gone with it, or a later road plays its camera with the LAN's buffer.
    ForgetTheLanSearch();
    EXPECT_EQ(HostAddresses(), addresses_) << "the road left a network interface or address behind";
    RestoreTheUser();
  }

  // The shared model's list of cameras found on the LAN emptied, as a search that finds nothing
  // empties it.
  static void ForgetTheLanSearch();
  // Every interface of the namespace with its IPv4 addresses ("lo, lo 127.0.0.1").
  static std::string HostAddresses();

  // Points HOME and the XDG folders into the test's own folder; RestoreTheUser puts them back.
  void BecomeANewUser();
  void RestoreTheUser();

  // The camera (its stream sent `paced` as a camera sends it live, else at once) and the three
  // servers that know it: it records on an SD card, and its records say it can delete recordings.
  void StartCamera(peer::CameraKnobs k, bool paced = false) {
    if (paced && !k.stream.empty()) {
      // About one second of stream a second: plain datagrams carry 1316 bytes of it, robust ones 1024.
      const size_t datagrams = (k.stream.size() + 1315) / 1316;
      k.stream_gap = std::chrono::microseconds(streamSeconds_ * 1'000'000 / static_cast<int64_t>(datagrams));
      const size_t robust = (k.stream.size() + 1023) / 1024;
      k.robust_knobs.send_gap = std::chrono::microseconds(streamSeconds_ * 1'000'000 / static_cast<int64_t>(robust));
    }
    camera_.reset();  // the one before gives its addresses up
    camera_ = std::make_unique<peer::FakeCamera>(k);
    ASSERT_TRUE(camera_->start()) << "the camera cannot bind 127.0.0.2";
    if (!servers_.empty()) return;
    peer::CameraRegistration reg = camera_->registration();
    reg.model_id = 5;
    reg.function_bits[0] = 0x09;
    for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(reg, 1, 5)) {
      servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
      ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
    }
  }
  // The camera of the roads with fast connect and robust media, `live` its stream.
  static peer::CameraKnobs FastCamera(const QByteArray &live, uint8_t model = 5) {
    peer::CameraKnobs k;
    k.camera_id = kCamId;
    k.password = kPassword;
    k.model_id = model;
    k.function_version = 0x44;
    k.robust = true;
    k.stream = BytesOf(live);
    return k;
  }
  // The camera with an SD card, as the card's playback needs it.
  void StartSdCamera(const QByteArray &live, peer::SdCardKnobs card) {
    card_ = std::make_shared<peer::FakeSdCard>(std::move(card));
    peer::CameraKnobs k = FastCamera(live);
    k.extension = card_;
    StartCamera(k);
  }

  // The viewer as main() starts it; true once its window is shown.
  void StartViewer() {
    SetCurrentSettings(settings_);
    viewer_ = std::make_unique<ostrel::app::ViewerWiring>();
    ASSERT_TRUE(viewer_->start()) << "the viewer did not start";
    ASSERT_TRUE(WaitFor([&] { return window()->isVisible(); })) << "no main window";
  }

  ostrel::app::MainWindow *window() const { return viewer_->window(); }
  ostrel::view::RightView *wall() const { return viewer_->wall(); }
  PlayerView *tile(int i) const { return wall()->tile(i); }
  ostrel::browse::PlaybackOutlineView *playbackList() const { return viewer_->playbackList(); }
  PlaybackListModel *playbackModel() const { return viewer_->playbackModel(); }

  // The visible alerts' texts; `dismiss` clicks their button.
  QStringList Alerts(bool dismiss = false) {
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (box == nullptr || !box->isVisible()) continue;
      texts << box->text();
      if (dismiss && !box->buttons().isEmpty()) QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    }
    if (dismiss) QCoreApplication::processEvents();
    return texts;
  }
  bool WaitForAlert(const char *key, int limitMs = 60000) {
    return WaitFor([&] { return Alerts().contains(localized(key)); }, limitMs);
  }
  // The alert with that text is dismissed; no other is up.
  void DismissOnly(const char *key) {
    EXPECT_EQ(Alerts(true), QStringList{localized(key)});
  }

  // Tile `t`'s play ends as one no rendezvous server answered: the tile stops and says so, and so
  // does the one alert.
  void ExpectNoServerAnswered(PlayerView *t) {
    ASSERT_TRUE(WaitFor([&] { return t->isPlaying(); }, 5000));
    ASSERT_TRUE(WaitForAlert("no rendezvous server answered", 60000))
        << "the tile says " << t->statusText().toStdString() << "; alerts " << Alerts().join('|').toStdString();
    EXPECT_FALSE(t->isPlaying()) << "the tile stops first";
    EXPECT_EQ(t->statusText(), localized("no rendezvous server answered"));
    DismissOnly("no rendezvous server answered");
  }

  // A click on the playback button and on one item of the menu it opens.
  void PlaybackMenu(const char *item) {
    QTest::mouseClick(window()->playBackMenuButton(), Qt::LeftButton);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no playback menu";
    for (QAction *a : menu->actions()) {
      if (a->text() != localized(item)) continue;
      menu->close();
      a->trigger();
      QCoreApplication::processEvents();
      return;
    }
    FAIL() << "no " << item << " in the playback menu";
  }

  static void Click(QAbstractItemView *view, const QModelIndex &index) {
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  }
  static void DoubleClick(QAbstractItemView *view, const QModelIndex &index) {
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  }
  static void Click(QTreeWidget *tree, QTreeWidgetItem *item) {
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  }
  static QTreeWidgetItem *Child(QTreeWidgetItem *parent, const QString &text) {
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
  }
  // The row of `text` under `parent` in the playback list.
  QModelIndex Row(const QModelIndex &parent, const QString &text) const {
    for (int i = 0; i < playbackModel()->rowCount(parent); ++i) {
      const QModelIndex r = playbackModel()->index(i, 0, parent);
      if (r.data().toString() == text) return r;
    }
    return {};
  }

  // Local Playback, then the camera's row and its first day opened with double-clicks: the day's
  // row, or an invalid index when the camera has no row.
  QModelIndex OpenLocalDay(const char *camera) {
    PlaybackMenu("local");
    const QModelIndex cam = Row(playbackModel()->index(0, 0), QString::fromUtf8(camera));
    if (!cam.isValid()) return {};
    DoubleClick(playbackList(), cam);
    const QModelIndex day = playbackModel()->index(0, 0, cam);
    DoubleClick(playbackList(), day);
    return day;
  }

  // A double-click on the camera in the camera list plays it on the selected tile.
  void PlayFromCameraList(const char *camID) {
    ostrel::tree::CameraListController *list = viewer_->cameraList();
    ostrel::tree::TreeNode *node = nullptr;
    for (ostrel::tree::TreeNode *n : list->tree()->cameraLeaves())
      if (n->data.camID == QLatin1String(camID)) node = n;
    ASSERT_NE(node, nullptr);
    QTreeView *view = list->widget();
    view->expandAll();
    const QModelIndex index = list->model()->indexOf(node);
    ASSERT_TRUE(index.isValid());
    DoubleClick(view, index);
  }

  // Runs the event loop until tile 6 has played a playback to its end (its view gone), keeping
  // the stream times of the pictures it showed.
  struct Played {
    bool started = false, ended = false;
    int64_t firstMs = -1, lastMs = -1;
    uint64_t pictures = 0;
  };
  Played PlayToTheEnd(int limitMs) {
    Played p;
    PlayerView *six = tile(6);
    const bool done = WaitFor(
        [&] {
          if (ostrel::view::EAGLView *v = six->glView(); v != nullptr && v->picturesDecoded() > 0) {
            p.started = true;
            const int64_t t = v->player().view.video_ptss * 1000 + v->player().view.video_ptsms;
            if (p.firstMs < 0) p.firstMs = t;
            p.lastMs = std::max(p.lastMs, t);
            p.pictures = std::max(p.pictures, v->picturesDecoded());
          }
          return p.started && six->glView() == nullptr;
        },
        limitMs);
    p.ended = done;
    return p;
  }

  // Links the viewer opens in the user's web browser are followed by a browser of the test's own.
  void OpenLinksInABrowser();

  QTemporaryDir dir_;
  Settings settings_;
  int64_t streamSeconds_ = 0;
  std::vector<std::unique_ptr<peer::FakeRendezvous>> servers_;
  std::shared_ptr<peer::FakeSdCard> card_;
  std::unique_ptr<peer::FakeCamera> camera_;
  QProcess dropbox_;
  std::unique_ptr<ostrel::app::ViewerWiring> viewer_;
  std::unique_ptr<QObject> browser_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
  std::string addresses_;
};

}  // namespace viewer_roads
