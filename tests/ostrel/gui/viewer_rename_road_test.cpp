// The road of a camera renamed while its tile records, through the viewer the program wires
// (ViewerWiring, in the test's process) with the real engine, the simulated camera and its
// rendezvous servers, acted out as a user does: the camera played from the list, the tile's record
// and snapshot buttons, the Camera menu's settings window, its name field typed into and Update.
//
// The tile plays on without a word; the recording so far is a recording of the renamed camera at
// once (Local Playback lists it under the new name and plays it), the tile records on into the
// renamed folder, snapshots before and after are in the renamed snapshots folder, the old folders
// are gone, and the log tells of no store failing.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <mutex>
#include <string>

#include "base/log.h"
#include "link/path.h"
#include "media/frame_store.h"
#include "ostrel/gui/viewer_roads.h"
#include "settings/window/xnv_setting_view.h"
#include "view/channel_data_store.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"

namespace {

namespace lk = ostrel::link;
using namespace viewer_roads;
using ostrel::view::kConnectButton;
using ostrel::view::kRecordButton;
using ostrel::view::kSnapshotButton;

// The log lines that would tell of a store written through a name it no longer has, or of a cut
// that failed; every other line is let go.
constexpr const char *kStoreFaults[] = {"disk I/O error", "Cannot move", "recording cut failed", "Insert video fail",
                                        "not moved"};
std::mutex gFaultsMutex;
std::string gFaults;

void KeepFaults(const char *line, size_t len) {
  const std::string text(line, len);
  for (const char *fault : kStoreFaults) {
    if (text.find(fault) == std::string::npos) continue;
    std::lock_guard<std::mutex> lock(gFaultsMutex);
    gFaults += text;
    return;
  }
}

class RenameRoad : public ViewerRoads {
 protected:
  void SetUp() override {
    ViewerRoads::SetUp();
    {
      std::lock_guard<std::mutex> lock(gFaultsMutex);
      gFaults.clear();
    }
    SetLogSink(&KeepFaults);
  }
  void TearDown() override {
    ViewerRoads::TearDown();
    SetLogSink(nullptr);
  }
  static std::string Faults() {
    std::lock_guard<std::mutex> lock(gFaultsMutex);
    return gFaults;
  }

  // The camera selected in the list, then `item` of a menu of the menu bar.
  void MenuItem(const char *item) {
    QAction *action = nullptr;
    for (QAction *menu : window()->menuBar()->actions())
      if (menu->menu() != nullptr)
        for (QAction *a : menu->menu()->actions())
          if (a->text() == localized(item)) action = a;
    ASSERT_NE(action, nullptr) << "no \"" << item << "\" in the menus";
    ASSERT_TRUE(action->isEnabled()) << item;
    action->trigger();
    QCoreApplication::processEvents();
  }
  void SelectCamera() {
    ostrel::tree::CameraListController *list = viewer_->cameraList();
    ostrel::tree::TreeNode *node = nullptr;
    for (ostrel::tree::TreeNode *n : list->tree()->cameraLeaves())
      if (n->data.camID == QLatin1String(kCamId)) node = n;
    ASSERT_NE(node, nullptr);
    list->widget()->expandAll();
    Click(list->widget(), list->model()->indexOf(node));
  }

  // `n` more pictures shown on the tile.
  static bool PicturesGoOn(PlayerView *t, uint64_t n) {
    if (t->glView() == nullptr) return false;
    const uint64_t before = t->glView()->picturesDecoded();
    return WaitFor([&] { return t->glView() != nullptr && t->glView()->picturesDecoded() >= before + n; }, 30000);
  }
  // The snapshot button clicked, and the picture written.
  static bool Snapshot(PlayerView *t) {
    QTest::mouseClick(t->button(kSnapshotButton), Qt::LeftButton);
    return WaitFor([&] { return t->glView() != nullptr && !t->glView()->snapshotState(); }, 10000) &&
           t->glView()->lastSnapshotOk();
  }
  // Camera > Camera Settings, the name typed over, Update.
  void Rename(const char *from, const char *to) {
    SelectCamera();
    MenuItem("camera settings");
    ostrel::settings::xnv::XNVSettingView *settings = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (settings = window()->xnvSettingView()) != nullptr && settings->isVisible(); }, 10000))
        << "no settings window";
    auto *name = settings->findChild<QLineEdit *>(QStringLiteral("textFieldName"));
    auto *update = settings->findChild<QPushButton *>(QStringLiteral("idpwUpdateBtn"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(WaitFor([&] { return name->isVisible(); }, 5000)) << "the name field is not shown";
    EXPECT_EQ(name->text(), from);
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, to);
    ASSERT_EQ(name->text(), to);
    QTest::mouseClick(update, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window()->xnvSettingView() == nullptr; }, 10000)) << "the window stays open";
  }
  static QString CameraFolder(const QString &root, const char *name) {
    return root + "/L@" + QString::fromUtf8(name) + "-" + kCamId;
  }
};

// A kept recording: a key row first, its Info row, pictures of the camera's size.
void ExpectWholeRecording(const QString &file) {
  SCOPED_TRACE(file.toStdString());
  ostrel::media::FrameStore rec;
  ASSERT_TRUE(rec.openRecording(QFile::encodeName(file).toStdString()));
  ostrel::media::InfoRow info;
  ASSERT_TRUE(rec.readInfo(info)) << "the recording does not say what it holds";
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  ostrel::media::FrameRow first;
  ASSERT_TRUE(rec.firstVideoRow(first));
  EXPECT_TRUE(first.isKey) << "it starts where a picture can be decoded";
  EXPECT_GT(rec.rowCount(), 15);
}

TEST_F(RenameRoad, ACameraRenamedWhileItsTileRecordsPlaysOnAndItsRecordingFollowsTheName) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 60);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = 60;
  StartCamera(StreamingCamera(live), true);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  const QString recordings = lk::Path::recordingBase() + "Recording";
  const QString snapshots = lk::Path::snapshotBase() + "Snapshots";
  const QString day = QDate::currentDate().toString("yyyyMMdd");

  PlayFromCameraList(kCamId);
  PlayerView *t = tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 30000)) << "tile 0 says " << t->statusText().toStdString();
  ASSERT_TRUE(Snapshot(t));
  QTest::mouseClick(t->button(kRecordButton), Qt::LeftButton);
  ASSERT_TRUE(t->isRecording());
  ASSERT_TRUE(PicturesGoOn(t, 45)) << "tile 0 says " << t->statusText().toStdString();
  const QString oldStore = t->storePath();
  ASSERT_TRUE(QFileInfo(oldStore).isFile());

  Rename("porch", "garage");
  if (HasFatalFailure()) return;

  // The tile goes on without a word, under the new name, recording into the renamed folder.
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  EXPECT_EQ(t->nameText(), "garage");
  ASSERT_TRUE(PicturesGoOn(t, 30)) << "tile 0 says " << t->statusText().toStdString();
  EXPECT_TRUE(t->playingVideo());
  EXPECT_TRUE(t->isRecording());
  const QString newDay = CameraFolder(recordings, "garage") + "/" + day;
  EXPECT_TRUE(t->recordingPath().startsWith(newDay + "/")) << t->recordingPath().toStdString();
  EXPECT_TRUE(t->storePath().startsWith(newDay + "/")) << t->storePath().toStdString();
  EXPECT_TRUE(QFileInfo(t->storePath()).isFile());
  EXPECT_FALSE(QFileInfo::exists(oldStore));
  EXPECT_FALSE(QFileInfo::exists(CameraFolder(recordings, "porch")));
  EXPECT_FALSE(QFileInfo::exists(CameraFolder(snapshots, "porch")));
  QStringList kept = QDir(newDay).entryList({QStringLiteral("*.sdb")}, QDir::Files);
  kept.removeAll(QFileInfo(t->storePath()).fileName());
  ASSERT_EQ(kept.size(), 1) << QDir(newDay).entryList().join(' ').toStdString();
  const QString first = newDay + "/" + kept[0];
  ExpectWholeRecording(first);
  ASSERT_TRUE(Snapshot(t));
  EXPECT_EQ(QDir(CameraFolder(snapshots, "garage") + "/" + day).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 2)
      << "the snapshot before the rename moved with its folder, the one after went there";

  // Local Playback lists the recording so far under the new name at once, and plays it.
  const QModelIndex dayRow = OpenLocalDay("garage");
  ASSERT_TRUE(dayRow.isValid()) << "no \"garage\" in Local Playback";
  EXPECT_FALSE(Row(playbackModel()->index(0, 0), "porch").isValid()) << "the old name is still listed";
  ASSERT_EQ(playbackModel()->rowCount(dayRow), 1);
  DoubleClick(playbackList(), playbackModel()->index(0, 0, dayRow));
  const Played played = PlayToTheEnd(60000);
  EXPECT_TRUE(played.started) << "tile 6 says " << tile(6)->statusText().toStdString();
  EXPECT_TRUE(played.ended);
  EXPECT_GE(played.lastMs - played.firstMs, 2000) << "the recording played through";
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();

  // Back to the wall: the tile recorded on all along; its stop cuts the rest into the new folder.
  MenuItem("camera list");
  ASSERT_TRUE(WaitFor([&] { return t->isVisible(); }, 5000));
  ASSERT_TRUE(PicturesGoOn(t, 15)) << "tile 0 says " << t->statusText().toStdString();
  const QString second = t->recordingPath();
  QTest::mouseClick(t->button(kConnectButton), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !t->isPlaying(); }, 5000));
  EXPECT_TRUE(t->lastRecordingError().isEmpty()) << t->lastRecordingError().toStdString();
  ExpectWholeRecording(second);
  EXPECT_EQ(QDir(newDay).entryList(QDir::Files).size(), 2) << QDir(newDay).entryList().join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(CameraFolder(recordings, "porch")));
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  EXPECT_EQ(Faults(), "");
}

// The viewer started from a saved wall (the camera playing and recording on tile 0), the camera
// renamed while it records, and the viewer then ending without its quit, as a crash ends it: the
// wall's store still names the camera as the last quit saved it. At the next start the tile plays
// and records under the camera's current name, into that name's folder, and no folder of the old
// name comes back.
TEST_F(RenameRoad, AfterARenameAndACrashTheRestoredTileGoesOnUnderTheNewName) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 60);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = 60;
  StartCamera(StreamingCamera(live), true);
  ASSERT_TRUE(WriteCameraList({{"box", kCamId, kPassword, 5}}));
  {
    ostrel::view::WallRecords saved;
    saved[0].name = QStringLiteral("box");
    saved[0].camID = QString::fromLatin1(kCamId);
    saved[0].password = QString::fromLatin1(kPassword);
    saved[0].playing = true;
    saved[0].recording = true;
    // As the quit of an earlier session left it: made at that session's start, saved at its end.
    const QString path = lk::Path::pathForFile(QString::fromLatin1(ostrel::view::kChannelDataFile));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ostrel::view::ChannelDataStore store(path);
    ostrel::view::WallRecords none;
    ASSERT_EQ(store.load(none), ostrel::view::ChannelDataStore::LoadResult::kCreated);
    ASSERT_TRUE(store.save(saved));
  }
  const QString recordings = lk::Path::recordingBase() + "Recording";
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  // Pictures on the tile, and its recording begun (the store's own states count for nothing).
  auto restored = [&] {
    return WaitFor(
        [&] {
          PlayerView *t = tile(0);
          return t->glView() != nullptr && t->glView()->picturesDecoded() > 0 && t->isRecording() &&
                 QFileInfo(t->storePath()).isFile();
        },
        60000);
  };

  StartViewer();
  ASSERT_TRUE(restored()) << "the saved wall did not come back: " << tile(0)->statusText().toStdString();
  EXPECT_EQ(tile(0)->nameText(), "box");
  ASSERT_TRUE(PicturesGoOn(tile(0), 30));
  Rename("box", "boxY");
  if (HasFatalFailure()) return;
  ASSERT_EQ(tile(0)->nameText(), "boxY");
  ASSERT_TRUE(PicturesGoOn(tile(0), 30));
  // The crash: the viewer ends without its quit, so nothing saves the wall. The tile's store,
  // which here only the end of the process would close, is closed and left where it is, the
  // live store a crash leaves.
  viewer_.reset();
  ostrel::view::CloseChannelStore(0);

  StartViewer();
  PlayerView *t = tile(0);
  ASSERT_TRUE(restored()) << "the saved wall did not come back: " << t->statusText().toStdString();
  EXPECT_EQ(t->camName(), "boxY");
  EXPECT_EQ(t->nameText(), "boxY");
  ASSERT_TRUE(PicturesGoOn(t, 30)) << "tile 0 says " << t->statusText().toStdString();
  const QString newDay = CameraFolder(recordings, "boxY") + "/" + day;
  EXPECT_TRUE(QDir::cleanPath(t->storePath()).startsWith(newDay + "/")) << t->storePath().toStdString();
  EXPECT_FALSE(QFileInfo::exists(CameraFolder(recordings, "box"))) << "the old name's folder came back";
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  EXPECT_EQ(Faults(), "");
}

}  // namespace
