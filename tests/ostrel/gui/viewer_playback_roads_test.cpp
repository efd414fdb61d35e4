// The recordings roads of the running viewer, end to end. The viewer is the one the program wires
// (ViewerWiring, the function main() runs, here in the test's process), with the real engine; the
// simulated camera with its SD card answers on 127.0.0.2, three rendezvous servers that know it on
// 127.0.0.11-13, and the fake Dropbox on 127.0.0.1. The test acts as a user does: clicks and
// double-clicks on the viewer's own buttons, menus and lists.
//
//   SD card       the pane lists the cameras that record on an SD card; a camera's days and start
//                 times; a recording whose last datagram was lost on the way plays on tile 6 and
//                 ends with "file finished"; a file the camera cannot read ends with "file access
//                 failed"; a delete reaches the camera and the recording leaves the list; a live
//                 play then plays on its own tile.
//   Dropbox       link, list, a 20 s and a 1 s recording each start and end on tile 6; after the
//                 pane is left a live play from the camera list plays normally.
//   Local         play and pause as the window starts, the styled time slider; a recording plays
//                 to its end; then an SD-card playback buffers as one does.
//   Picture size  a 320x240 camera, then a 640x360 camera on the same tile, recorded: the
//                 recording's Info row and its AVI export (ffprobe) say 640x360.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include "browse/avi_export.h"
#include "browse/dropbox_pane.h"
#include "browse/playback_delete.h"
#include "browse/small_cells.h"
#include "link/link_state.h"
#include "link/path.h"
#include "link/share_data.h"
#include "media/frame_store.h"
#include "ostrel/gui/viewer_roads.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"

using namespace ostrel::media;

namespace {

namespace lk = ostrel::link;
using namespace viewer_roads;

TEST_F(ViewerRoads, SdCardListPlayEndUnreadableFileDeleteThenLive) {
  const QByteArray recording = MakeStream(dir_.path(), "sd", "320x240", 3);
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", kBurstSeconds);
  ASSERT_GT(recording.size(), 10000) << "ffmpeg made no stream";
  peer::SdCardKnobs card;
  const uint32_t nextDay = kNoon + 86400 - 3 * 3600;  // 2024-01-02 09:00:00 GMT
  card.list = StartTimes({kNoon, kNoon + 60, nextDay});
  card.files["20240101/120000.crf"] = BytesOf(recording);
  card.files["20240101/120100.crf"] = Unreadable();
  // The recording's last datagram is lost on its first send, as a socket buffer overflowing on a
  // loaded machine loses it: the camera sends it again once the engine's ACKs stop short of it,
  // and the sound, all queued by the time the file is whole, still starts.
  card.file_losses = {-1};
  StartSdCamera(live, card);
  ASSERT_TRUE(WriteCameraList(
      {{"porch", kCamId, kPassword, 5}, {"hall", "111222233", "pw", 6}, {"gate", "144155166", "pw", 7}}));
  StartViewer();
  // The start-up's camera records say this camera can delete its recordings.
  ASSERT_TRUE(WaitFor([] {
    auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCamId));
    return info && (info->functionBits()[0] & 0x08) != 0;
  }));

  // The pane lists the cameras that record on an SD card, porch and hall first. The list takes the
  // model each camera reports, and these servers report the SD model 5 for every ID, so gate may
  // follow them.
  PlaybackMenu("SD card");
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::SdPlayback);
  PlaybackListModel *model = playbackModel();
  ostrel::browse::PlaybackOutlineView *list = playbackList();
  ASSERT_TRUE(list->isVisible());
  ASSERT_GE(model->rowCount(), 2);
  EXPECT_EQ(model->index(0, 0).data().toString(), "porch");
  EXPECT_EQ(model->index(1, 0).data().toString(), "hall");

  // The camera's days, then the start times of the first.
  Click(list, model->index(0, 0));
  ASSERT_TRUE(WaitFor([&] { return list->isExpanded(model->index(0, 0)) && model->rowCount(model->index(0, 0)) == 2; }))
      << "the camera's days are not shown";
  QModelIndex day = Row(model->index(0, 0), "2024/01/01");
  ASSERT_TRUE(day.isValid());
  EXPECT_TRUE(Row(model->index(0, 0), "2024/01/02").isValid());
  DoubleClick(list, day);
  ASSERT_TRUE(list->isExpanded(day));
  ASSERT_EQ(model->rowCount(day), 2);

  // A recording plays on tile 6 to its end.
  DoubleClick(list, Row(day, "12:00:00"));
  PlayerView *six = tile(6);
  ASSERT_TRUE(WaitFor([&] { return six->playingVideo() && six->glView() != nullptr; }))
      << "no picture; tile 6 says " << six->statusText().toStdString();
  EXPECT_EQ(six->nameText(), "porch\t\t2024/01/01\t12:00:00");
  EXPECT_EQ(six->glView()->currentPicture().size(), QSize(320, 240));
  const Played played = PlayToTheEnd(30000);
  ASSERT_TRUE(played.ended) << "the playback never ended";
  EXPECT_GE(played.lastMs - played.firstMs, 2500) << "the recording's last second was shown";
  ASSERT_TRUE(WaitForAlert("file finished"));
  EXPECT_EQ(six->statusText(), localized("file finished"));
  EXPECT_EQ(six->nameText(), "porch");
  DismissOnly("file finished");

  // A file the camera cannot read.
  DoubleClick(list, Row(day, "12:01:00"));
  ASSERT_TRUE(WaitForAlert("file access failed")) << "tile 6 says " << six->statusText().toStdString();
  EXPECT_FALSE(six->isPlaying());
  EXPECT_FALSE(six->playingVideo());
  EXPECT_EQ(six->statusText(), localized("file access failed"));
  DismissOnly("file access failed");

  // Deleting the recording of the second day, with its row's button.
  const QModelIndex second = Row(model->index(0, 0), "2024/01/02");
  DoubleClick(list, second);
  const QModelIndex nine = Row(second, "09:00:00");
  ASSERT_TRUE(nine.isValid());
  ASSERT_TRUE(nine.data(PlaybackListModel::CanDeleteRole).toBool());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    ostrel::browse::PlaybackRowDelegate::deleteButtonRect(list->visualRect(nine)).center());
  QMessageBox *confirm = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && b->button(QMessageBox::Ok)) confirm = b;
    return confirm != nullptr;
  })) << "no confirmation";
  QTest::mouseClick(confirm->button(QMessageBox::Ok), Qt::LeftButton);
  ASSERT_TRUE(WaitForAlert("delete file success"));
  // The command names the start time most significant byte first.
  const peer::Bytes asked{static_cast<uint8_t>(nextDay >> 24), static_cast<uint8_t>(nextDay >> 16),
                          static_cast<uint8_t>(nextDay >> 8), static_cast<uint8_t>(nextDay)};
  bool deleted = false;
  for (const peer::SdCardCommand &c : card_->commands())
    deleted = deleted || (c.op == 143 && c.inner.size() >= 20 && peer::Bytes(c.inner.begin() + 16, c.inner.begin() + 20) == asked);
  EXPECT_TRUE(deleted) << "the camera was not asked to delete 2024-01-02 09:00:00";
  DismissOnly("delete file success");
  ASSERT_TRUE(WaitFor([&] {
    return list->isExpanded(model->index(0, 0)) && model->rowCount(model->index(0, 0)) == 1;
  })) << "the list still shows the deleted recording's day";
  EXPECT_TRUE(Row(model->index(0, 0), "2024/01/01").isValid());

  // Back to the camera list: a live play takes the selected tile, not tile 6.
  QTest::mouseClick(window()->cameraListButton(), Qt::LeftButton);
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::CameraList);
  PlayFromCameraList(kCamId);
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); })) << "tile 0 says " << tile(0)->statusText().toStdString();
  EXPECT_FALSE(six->isPlaying());
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
}

TEST_F(ViewerRoads, DropboxRecordingsStartAndEndThenLivePlaysNormally) {
  const QByteArray long_ = MakeStream(dir_.path(), "long", "320x240", 20);
  const QByteArray short_ = MakeStream(dir_.path(), "short", "320x240", 1);
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", kBurstSeconds);
  ASSERT_GT(long_.size(), 10000) << "ffmpeg made no stream";
  dropbox_.setProgram("python3");
  dropbox_.setArguments({QString::fromStdString(TestsDir() + "/peers/fake_dropbox.py"), dir_.filePath("long.ts"),
                         "131000.crf=" + dir_.filePath("short.ts")});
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

  // Link the account.
  PlaybackMenu("Dropbox");
  ostrel::browse::DropboxPane *pane = viewer_->dropboxPane();
  ASSERT_TRUE(pane->isVisible());
  QTest::mouseClick(pane->linkButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return pane->accountsList()->topLevelItem(0)->childCount() == 1; }))
      << "no account linked; " << pane->messageLabel()->text().toStdString();
  QTreeWidgetItem *account = pane->accountsList()->topLevelItem(0)->child(0);
  EXPECT_EQ(account->text(0), "Test User");

  // Its recordings: camera, day, recordings.
  Click(pane->accountsList(), account);
  ASSERT_TRUE(pane->showingRecordings());
  QTreeWidget *tree = pane->cameraList();
  ASSERT_TRUE(WaitFor([&] { return Child(tree->topLevelItem(0), "123456789") != nullptr; }));
  Click(tree, Child(tree->topLevelItem(0), "123456789"));
  ASSERT_TRUE(WaitFor([&] { return Child(Child(tree->topLevelItem(0), "123456789"), "2026/12/12") != nullptr; }));
  Click(tree, Child(Child(tree->topLevelItem(0), "123456789"), "2026/12/12"));
  auto recording = [&](const char *time) {
    return Child(Child(Child(tree->topLevelItem(0), "123456789"), "2026/12/12"), time);
  };
  ASSERT_TRUE(WaitFor([&] { return recording("13:10:00") != nullptr; }));
  ASSERT_NE(recording("13:05:09"), nullptr);

  // The 20 s recording plays on tile 6 from its start to its end; then the 1 s one.
  const struct {
    const char *time;
    int64_t seconds;
  } recordings[] = {{"13:05:09", 20}, {"13:10:00", 1}};
  for (const auto &r : recordings) {
    tree->scrollToItem(recording(r.time));
    const QPoint at = tree->visualItemRect(recording(r.time)).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(WaitFor([&] { return tile(6)->isPlaying(); })) << r.time << " was not played on tile 6";
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(tile(i)->isPlaying()) << r.time << " also on tile " << i;
    const Played played = PlayToTheEnd(static_cast<int>(r.seconds) * 1000 + 30000);
    EXPECT_TRUE(played.started) << r.time << " never started";
    ASSERT_TRUE(played.ended) << r.time << " never ended";
    EXPECT_GE(played.lastMs - played.firstMs + 1000, r.seconds * 1000 - 200) << r.time << ": shown to its end";
    EXPECT_GE(played.pictures, static_cast<uint64_t>(r.seconds * 15 - 2)) << r.time;
    EXPECT_FALSE(lk::dropbox_playingFlag[6].load()) << r.time;
  }
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();

  // Leaving the pane: the next live play goes to the selected tile and asks the engine.
  QTest::mouseClick(window()->cameraListButton(), Qt::LeftButton);
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::CameraList);
  PlayFromCameraList(kCamId);
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); })) << "tile 0 says " << tile(0)->statusText().toStdString();
  EXPECT_FALSE(tile(6)->isPlaying());
}

TEST_F(ViewerRoads, LocalRecordingToItsEndThenSdPlaybackBuffers) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", kBurstSeconds);
  const QByteArray local = MakeStream(dir_.path(), "local", "320x240", 3);
  const QByteArray sd = MakeStream(dir_.path(), "sd", "320x240", 8);
  ASSERT_GT(sd.size(), 10000) << "ffmpeg made no stream";
  peer::SdCardKnobs card;
  card.list = StartTimes({kNoon});
  card.files["20240101/120000.crf"] = BytesOf(sd);
  // The card sends the file about as fast as it plays, as a camera's SD card does.
  card.burst = 1;
  card.send_gap = std::chrono::microseconds(8'000'000 / (sd.size() / 1128 + 1));
  StartSdCamera(live, card);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();

  // As the window starts: play enabled, pause disabled; the time slider is the styled one.
  EXPECT_TRUE(window()->playButton()->isEnabled());
  EXPECT_FALSE(window()->pauseButton()->isEnabled());
  EXPECT_NE(dynamic_cast<ostrel::browse::TimeSlider *>(window()->timeSlider()), nullptr);

  // A camera file among the local recordings.
  const QString day = QFileInfo(lk::Path::RecordPathForCamID(kCamId, "porch", true)).absolutePath();
  ASSERT_FALSE(day.isEmpty());
  {
    QFile f(day + "/120000.crf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(local);
  }
  PlaybackMenu("local");
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::LocalPlayback);
  EXPECT_TRUE(window()->timeSlider()->isVisible());
  EXPECT_TRUE(window()->playButton()->isEnabled());
  EXPECT_FALSE(window()->pauseButton()->isEnabled());
  PlaybackListModel *model = playbackModel();
  ostrel::browse::PlaybackOutlineView *list = playbackList();
  const QModelIndex root = model->index(0, 0);
  ASSERT_TRUE(list->isExpanded(root));
  const QModelIndex camera = Row(root, "porch");
  ASSERT_TRUE(camera.isValid());
  DoubleClick(list, camera);
  ASSERT_EQ(model->rowCount(camera), 1);
  const QModelIndex dayRow = model->index(0, 0, camera);
  DoubleClick(list, dayRow);
  const QModelIndex file = Row(dayRow, "12:00:00");  // 120000.crf, shown as the time it started
  ASSERT_TRUE(file.isValid());
  DoubleClick(list, file);
  ASSERT_TRUE(WaitFor([&] { return tile(6)->playingVideo(); })) << "tile 6 says " << tile(6)->statusText().toStdString();
  EXPECT_FALSE(window()->playButton()->isEnabled());
  EXPECT_TRUE(window()->pauseButton()->isEnabled());
  const Played played = PlayToTheEnd(30000);
  ASSERT_TRUE(played.ended) << "the local playback never ended";
  EXPECT_GE(played.lastMs - played.firstMs, 2500) << "the recording's last second was shown";
  EXPECT_TRUE(window()->playButton()->isEnabled());
  EXPECT_FALSE(window()->pauseButton()->isEnabled());

  // The SD-card playback after it waits for its buffer: when its first picture shows, the stored
  // pictures reach at least most of the buffer target beyond the first (or the whole file is in).
  PlaybackMenu("SD card");
  ASSERT_EQ(window()->paneState().mode, ostrel::app::PaneMode::SdPlayback);
  Click(list, model->index(0, 0));
  ASSERT_TRUE(WaitFor([&] { return list->isExpanded(model->index(0, 0)) && model->rowCount(model->index(0, 0)) == 1; }));
  const QModelIndex sdDay = model->index(0, 0, model->index(0, 0));
  DoubleClick(list, sdDay);
  DoubleClick(list, Row(sdDay, "12:00:00"));
  PlayerView *six = tile(6);
  ASSERT_TRUE(WaitFor([&] { return six->glView() != nullptr && six->glView()->picturesDecoded() > 0; }, 30000))
      << "tile 6 says " << six->statusText().toStdString();
  int64_t first = 0, newest = 0;
  {
    ChannelState &st = MediaChannel(6);
    std::lock_guard<std::mutex> lock(st.db_mutex);
    FrameRow row;
    ASSERT_TRUE(ostrel::view::ChannelStore(6).firstVideoRow(row));
    first = row.ptsMs();
    ASSERT_TRUE(ostrel::view::ChannelStore(6).newestVideoTime(newest));
  }
  EXPECT_GE(newest - first, 1500) << "the SD-card playback started without its buffer";
  const Played sdPlayed = PlayToTheEnd(40000);
  ASSERT_TRUE(sdPlayed.ended);
  ASSERT_TRUE(WaitForAlert("file finished"));
  DismissOnly("file finished");
}

TEST_F(ViewerRoads, ARecordingAfterASmallerCameraHasItsOwnPictureSize) {
  const QByteArray small = MakeStream(dir_.path(), "small", "320x240", 4);
  const QByteArray large = MakeStream(dir_.path(), "large", "640x360", 10);
  ASSERT_GT(large.size(), 10000) << "ffmpeg made no stream";
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}, {"yard", "111222233", "4321", 5}}));
  peer::CameraKnobs porch;
  porch.camera_id = kCamId;
  porch.password = kPassword;
  porch.stream = BytesOf(small);
  streamSeconds_ = 4;
  StartCamera(porch, true);
  StartViewer();

  PlayFromCameraList(kCamId);
  PlayerView *t = tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo() && t->glView() != nullptr; }))
      << "tile 0 says " << t->statusText().toStdString();
  EXPECT_EQ(t->glView()->currentPicture().size(), QSize(320, 240));
  QTest::mouseClick(t->button(ostrel::view::kConnectButton), Qt::LeftButton);
  ASSERT_FALSE(t->isPlaying());

  // The other camera answers at the same place now.
  peer::CameraKnobs yard;
  yard.camera_id = "111222233";
  yard.password = "4321";
  yard.stream = BytesOf(large);
  streamSeconds_ = 10;
  StartCamera(yard, true);
  PlayFromCameraList("111222233");
  ASSERT_TRUE(WaitFor([&] {
    return t->playingVideo() && t->glView() != nullptr && t->glView()->currentPicture().size() == QSize(640, 360);
  }))
      << "tile 0 says " << t->statusText().toStdString();
  EXPECT_EQ(wall()->selectedPlayerNumber(), 0) << "the same tile";

  // Three seconds recorded.
  QTest::mouseClick(t->button(ostrel::view::kRecordButton), Qt::LeftButton);
  ASSERT_TRUE(t->isRecording());
  const QString recording = t->recordingPath();
  ASSERT_FALSE(recording.isEmpty());
  WaitFor([] { return false; }, 3000);
  QTest::mouseClick(t->button(ostrel::view::kRecordButton), Qt::LeftButton);
  ASSERT_FALSE(t->isRecording());
  ASSERT_TRUE(QFileInfo::exists(recording));

  FrameStore store;
  ASSERT_TRUE(store.openRecording(recording.toStdString()));
  InfoRow info;
  ASSERT_TRUE(store.readInfo(info)) << "the recording has no Info row";
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 360);
  store.close();

  const QString avi = dir_.filePath("yard.avi");
  ASSERT_EQ(ostrel::browse::Convert2AVI(recording.toStdString(), avi.toStdString(), 0, 0, 0), 16);
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                          "csv=p=0", avi});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), "640,360");
}

}  // namespace

