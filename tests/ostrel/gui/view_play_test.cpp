// The live road of a tile against the fake engine: the engine answers play and stop, and streams
// a transport stream made by ffmpeg to the tile's media port in datagrams of 1,316 bytes, paced
// by the stream's own time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ui/strings.h"
#include "engine_replies.h"
#include "fake_engine.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/path.h"
#include "media/channel_state.h"
#include "media/ts_media_path.h"
#include "view/channel_data_store.h"
#include "view/mulaw.h"
#include "view/right_view.h"
#include "view/talk_back.h"
#include "ostrel/gui/block_capture.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/stream_engine.h"

using namespace ostrel::view;
namespace lk = ostrel::link;

namespace {

using gui_test::WaitFor;

using stream_test::Engine;
using stream_test::MakeStream;

class ViewPlay : public stream_test::LiveWallTest {};

int64_t CountRows(const QString &file, const char *sql) {
  sqlite3 *db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

TEST_F(ViewPlay, PlayShowsStatusesThenThePictureAndStopLeavesNothing) {
  const QByteArray ts = MakeStream(dir_.path(), 4, "300k");
  ASSERT_GT(ts.size(), 10000);
  Engine engine(ts);
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir_.filePath("channelData.data");
  int firmwareChecks = 0;
  h.tile.firmwareCheck = [&](PlayerView &tile) { firmwareChecks += tile.channelNumber() == 1 ? 1 : 100; };
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.channelNumberChangeForView(4);
  wall.setSelection(1);
  wall.playChannel("door", "123456789", "secret", QString());
  PlayerView *t = wall.tile(1);
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("locating"));
  EXPECT_TRUE(t->statusPanelShown());
  ASSERT_TRUE(engine.fake().WaitRequest(3, std::chrono::seconds(5)).has_value());
  EXPECT_TRUE(WaitFor([&] { return t->statusText() == ostrel::ui::localized("loadingVideo"); }))
      << t->statusText().toStdString();
  EXPECT_EQ(firmwareChecks, 1) << "the firmware check runs at status 4 of a live play";
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); })) << "the first picture";
  EXPECT_FALSE(t->statusPanelShown()) << "the first picture hides the spinner";
  EXPECT_EQ(t->nameText(), "door");
  ASSERT_NE(t->glView(), nullptr);
  EXPECT_GT(t->glView()->picturesDecoded(), 0u);
  const QString store = t->storePath();
  EXPECT_TRUE(QFileInfo::exists(store));

  // A snapshot is a real JPEG at the stream's size.
  t->snapshotBtnClicked();
  ASSERT_TRUE(WaitFor([&] { return t->glView() && !t->glView()->snapshotState(); }));
  EXPECT_TRUE(t->glView()->lastSnapshotOk());

  t->stopChannel();
  EXPECT_EQ(t->glView(), nullptr);
  EXPECT_FALSE(QFileInfo::exists(store)) << "no store file after a stop";
  EXPECT_TRUE(engine.fake().WaitRequest(9, std::chrono::seconds(5)).has_value()) << "the stream is stopped";
  EXPECT_FALSE(t->isPlaying());
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("disconnected"));
  EXPECT_TRUE(QFileInfo::exists(lk::Path::CameraImagePathForCamID("123456789", false))) << "the last picture";
}

// A live camera that still has the factory password is handed to the password change at status 4
// and gets no firmware offer.
TEST_F(ViewPlay, FactoryPasswordAtStatusFourAsksForANewOne) {
  const QByteArray ts = MakeStream(dir_.path(), 2, "300k");
  Engine engine(ts);
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir_.filePath("channelData.data");
  int firmwareChecks = 0;
  QStringList forced;
  h.tile.firmwareCheck = [&](PlayerView &) { ++firmwareChecks; };
  h.tile.defaultPasswordInUse = [&](PlayerView &tile) { forced << tile.camID(); };
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.channelNumberChangeForView(4);
  wall.setSelection(2);
  wall.playChannel("hall", "123456780", "pelma", QString());
  PlayerView *t = wall.tile(2);
  ASSERT_TRUE(engine.fake().WaitRequest(3, std::chrono::seconds(5)).has_value());
  EXPECT_TRUE(WaitFor([&] { return !forced.isEmpty(); }));
  EXPECT_EQ(forced, QStringList{"123456780"});
  EXPECT_EQ(firmwareChecks, 0) << "no firmware offer while the factory password is in use";
  t->stopChannel();
}

// Recording with a small split size, under a clock that stands still: the split gives two files
// of the same second ("-1" keeps the first), each starting at a key row with one Info row and no ID
// gaps, the second beginning with the group of pictures the first ends with. The stop comes after
// midnight and still finds the store the play opened.
TEST_F(ViewPlay, RecordingSplitsIntoFilesThatShareAGroupOfPictures) {
  const QByteArray ts = MakeStream(dir_.path(), 8, "800k");
  ASSERT_GT(ts.size(), 400000);
  const QDateTime noon(QDate(2026, 3, 14), QTime(12, 0, 0));
  QDateTime now = noon;
  lk::Path::setClock([&] { return now; });
  Engine engine(ts);
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir_.filePath("channelData.data");
  // Small, to split within the stream, but above what the live store holds when the recording
  // starts (its second of buffer and a group of pictures, about 200 KB at this rate): a recording
  // is split only once it has begun at a key row.
  h.tile.splitBytes = 400 * 1024;
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.playChannel("yard", "234567891", "pw", QString());
  PlayerView *t = wall.tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }));
  const QString store = t->storePath();
  t->recordBtnClicked();
  EXPECT_TRUE(t->isRecording());
  const QString first = t->recordingPath();
  EXPECT_TRUE(first.endsWith("/20260314/120000.sdb")) << first.toStdString();
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(first); })) << "the split moved the first file";
  const QString second = t->recordingPath();
  EXPECT_TRUE(second.endsWith("/120000-1.sdb")) << second.toStdString();
  // Let the second file take a few pictures, then stop the next day.
  const uint64_t pictures = t->glView()->picturesDecoded();
  ASSERT_TRUE(WaitFor([&] { return t->glView() && t->glView()->picturesDecoded() > pictures + 10; }));
  now = noon.addDays(1);
  t->stopChannel();
  now = noon;
  lk::Path::setClock(nullptr);
  EXPECT_FALSE(QFileInfo::exists(store)) << "the store of the play is found after midnight";
  ASSERT_TRUE(QFileInfo::exists(second));
  QStringList files{first, second};
  for (int n = 2; QFileInfo::exists(QString(first).replace("120000.sdb", QString("120000-%1.sdb").arg(n))); ++n)
    files << QString(first).replace("120000.sdb", QString("120000-%1.sdb").arg(n));
  for (const QString &f : files) {
    SCOPED_TRACE(f.toStdString());
    EXPECT_EQ(CountRows(f, "select count(*) from Info"), 1);
    EXPECT_EQ(CountRows(f, "select IsVideo * 10 + IsKey from ESFrame order by ID limit 1"), 11) << "a key row first";
    EXPECT_EQ(CountRows(f, "select max(ID) - min(ID) + 1 - count(*) from ESFrame"), 0) << "no ID gaps";
  }
  // Each file after a cut begins with the group of pictures that was being shown, which the file
  // before it also holds, from its key row on.
  for (int i = 0; i + 1 < files.size(); ++i) {
    const int64_t key =
        CountRows(files[i + 1], "select ptss * 1000 + ptsms from ESFrame where IsVideo = 1 order by ID limit 1");
    const std::string inThis =
        "select count(*) from ESFrame where IsVideo = 1 and IsKey = 1 and ptss * 1000 + ptsms = " + std::to_string(key);
    EXPECT_EQ(CountRows(files[i], inThis.c_str()), 1) << "shared key row at " << key << " in file " << i;
    // Everything of the first file from that key row on went into the next one.
    const std::string from = "select count(*) from ESFrame where IsVideo = 1 and ptss * 1000 + ptsms >= " +
                             std::to_string(key);
    const int64_t last = CountRows(files[i], "select max(ptss * 1000 + ptsms) from ESFrame where IsVideo = 1");
    const std::string upTo = from + " and ptss * 1000 + ptsms <= " + std::to_string(last);
    EXPECT_EQ(CountRows(files[i], from.c_str()), CountRows(files[i + 1], upTo.c_str())) << "file " << i;
  }
}

// A recording whose cut fails at the stop (its file's name was taken meanwhile) is not lost with
// the play's store: its rows become a recording of their own in the day folder, as a store a crash
// left would, and the file that took the name is untouched.
TEST_F(ViewPlay, ARecordingThatCannotBeCutIsKeptAtTheStop) {
  const QByteArray ts = MakeStream(dir_.path(), 6, "300k");
  Engine engine(ts);
  RightView wall(Hooks());
  wall.resize(640, 480);
  wall.show();
  wall.playChannel("yard", "234067091", "pw", QString());
  PlayerView *t = wall.tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }));
  const QString store = t->storePath();
  t->recordBtnClicked();
  ASSERT_TRUE(t->isRecording());
  const QString taken = t->recordingPath();
  const QDir day = QFileInfo(taken).dir();
  // Two groups of pictures at the least, so the store holds committed key rows.
  const uint64_t pictures = t->glView()->picturesDecoded();
  ASSERT_TRUE(WaitFor([&] { return t->glView() && t->glView()->picturesDecoded() > pictures + 40; }));
  {
    QFile blocker(taken);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("someone else's");
  }
  t->stopChannel();
  EXPECT_EQ(t->lastRecordingError(), ostrel::ui::localized("record failed"));
  EXPECT_FALSE(QFileInfo::exists(store)) << "the store became a recording";
  QFile blocker(taken);
  ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
  EXPECT_EQ(blocker.readAll(), QByteArray("someone else's"));
  QStringList kept = day.entryList({"*.sdb"}, QDir::Files);
  kept.removeAll(QFileInfo(taken).fileName());
  ASSERT_EQ(kept.size(), 1) << day.entryList(QDir::Files).join(' ').toStdString();
  const QString recording = day.filePath(kept.first());
  EXPECT_EQ(CountRows(recording, "select count(*) from Info"), 1);
  EXPECT_GT(CountRows(recording, "select count(*) from ESFrame where IsVideo = 1 and IsKey = 1"), 0);
  EXPECT_GT(CountRows(recording, "select count(*) from ESFrame where IsVideo = 1"), 40);
}

// A capture that plays a 440 Hz sine in 800-sample blocks, a block every 100 ms.
std::unique_ptr<AudioCapture> SineCapture() {
  return std::make_unique<view_test::BlockCapture>(std::chrono::milliseconds(100), [](std::vector<int16_t> &block, size_t &n) {
    for (int16_t &v : block) v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * double(n++) / 8000.0));
  });
}

TEST_F(ViewPlay, TalkBackSendsTheTalkingChannelsAudioUntilTheSelectionMoves) {
  const QByteArray ts = MakeStream(dir_.path(), 6, "300k");
  Engine engine(ts);
  TalkBack::instance().setCaptureFactory(SineCapture);
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir_.filePath("channelData.data");
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.setSelection(2);
  wall.playChannel("porch", "345678912", "pw", QString());
  PlayerView *t = wall.tile(2);
  t->microphoneBtnClicked();
  EXPECT_EQ(t->micState(), 0) << "nothing before the first picture";
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }));
  engine.fake().ClearRequests();
  t->microphoneBtnClicked();
  EXPECT_EQ(t->micState(), 1);
  std::optional<peer::EngineRequest> on = engine.fake().WaitRequest(142, std::chrono::seconds(5));
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->U8(1), std::optional<uint8_t>(2));
  EXPECT_EQ(on->U8(177), std::optional<uint8_t>(1));
  ASSERT_TRUE(WaitFor([&] { return t->micState() == 2; })) << "the camera's answer starts the capture";
  ASSERT_TRUE(engine.fake().WaitRequest(144, std::chrono::seconds(5), 5).has_value());
  std::vector<int16_t> sine(kTalkBlockSamples);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * double(i) / 8000.0));
  std::vector<uint8_t> want(kTalkBlockSamples);
  EncodeMuLaw(sine.data(), sine.size(), want.data());
  int audio = 0;
  for (const peer::EngineRequest &r : engine.fake().requests()) {
    if (r.type != 144) continue;
    ++audio;
    EXPECT_EQ(r.U8(1), std::optional<uint8_t>(2)) << "the talking tile's channel";
    const peer::EngineTlv *data = r.Find(178);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->value.size(), 800u);
    const uint8_t marker[2] = {178, 0x20};
    EXPECT_NE(std::search(r.raw.begin(), r.raw.end(), marker, marker + 2), r.raw.end()) << "length byte 0x20";
    if (audio == 1) {
      EXPECT_TRUE(std::equal(want.begin(), want.end(), data->value.begin())) << "the sine, mu-law";
    }
  }
  EXPECT_GE(audio, 5);

  // An answer for another channel changes nothing.
  engine.fake().send({peer::replies::Microphone(4, 0)});
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(t->micState(), 2);

  engine.fake().ClearRequests();
  wall.setSelection(0);
  EXPECT_EQ(t->micState(), 0) << "the selection moved away";
  std::optional<peer::EngineRequest> off = engine.fake().WaitRequest(142, std::chrono::seconds(5));
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->U8(1), std::optional<uint8_t>(2));
  EXPECT_EQ(off->U8(177), std::optional<uint8_t>(0));
  EXPECT_FALSE(TalkBack::instance().running());
  TalkBack::instance().setCaptureFactory(nullptr);
  wall.stopEveryChannel();
}

// A microphone that delivers ten times faster than it records: the camera still gets one block
// per 100 ms. Counted over the whole talk, however long the machine took for it.
TEST_F(ViewPlay, TalkBackFromAFastCaptureGoesOutAtRealTime) {
  const QByteArray ts = MakeStream(dir_.path(), 6, "300k");
  Engine engine(ts);
  TalkBack::instance().setCaptureFactory([] {
    return std::make_unique<view_test::BlockCapture>(std::chrono::milliseconds(10), [](std::vector<int16_t> &block, size_t &) {
      std::fill(block.begin(), block.end(), int16_t{3000});
    });
  });
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir_.filePath("channelData.data");
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.setSelection(1);
  wall.playChannel("porch", "345678912", "pw", QString());
  PlayerView *t = wall.tile(1);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }));
  engine.fake().ClearRequests();
  QElapsedTimer talking;
  talking.start();
  t->microphoneBtnClicked();
  ASSERT_TRUE(WaitFor([&] { return t->micState() == 2; })) << "the camera's answer starts the capture";
  WaitFor([] { return false; }, 2000);
  t->microphoneBtnClicked();
  EXPECT_EQ(t->micState(), 0);
  const int64_t elapsed = talking.elapsed();
  // Requests still on their way are counted too.
  WaitFor([] { return false; }, 300);
  int audio = 0;
  for (const peer::EngineRequest &r : engine.fake().requests()) audio += r.type == 144 ? 1 : 0;
  EXPECT_GE(audio, 5) << "the tile talked";
  // One block per 100 ms, and the two the pace lets run ahead at the start.
  EXPECT_LE(audio, elapsed / 100 + 3) << "in " << elapsed << " ms";
  TalkBack::instance().setCaptureFactory(nullptr);
  wall.stopEveryChannel();
}

// Quit while tiles 0 and 2 play and tile 2 records; the next start restores both, tile 2 records
// again once its video plays, and only tile 0 (and the playback tile) is heard.
TEST_F(ViewPlay, WallStateComesBackAtTheNextStart) {
  const QByteArray ts = MakeStream(dir_.path(), 6, "300k");
  Engine engine(ts);
  const QString data = dir_.filePath("channelData.data");
  std::map<int, int> mutes;
  auto hooks = [&] {
    WallHooks h;
    h.mute = [&](int c, int m) { mutes[c] = m; };
    h.restoreDelayMs = -1;
    h.channelDataPath = data;
    h.readLayout = [] { return 6; };
    h.writeLayout = [](int) {};
    return h;
  };
  {
    RightView wall(hooks());
    wall.resize(900, 600);
    wall.show();
    wall.initChannelData();
    ASSERT_TRUE(QFileInfo::exists(data));
    wall.setSelection(0);
    wall.playChannel("Bob's door", "123456789", "p'w", QString());
    wall.setSelection(2);
    wall.playChannel("yard", "234567891", "(null)", QString());
    ASSERT_TRUE(WaitFor([&] { return wall.tile(0)->playingVideo() && wall.tile(2)->playingVideo(); }));
    wall.tile(2)->recordBtnClicked();
    EXPECT_TRUE(wall.tile(2)->isRecording());
    wall.clearPlaybackInfo();
    wall.saveChannelData();
    wall.stopEveryChannel();
  }
  engine.fake().ClearRequests();
  mutes.clear();
  {
    // The playback tile as a quit after a Dropbox playback saves it: the camera's ID, no name.
    ChannelDataStore store(data);
    WallRecords saved;
    ASSERT_EQ(store.load(saved), ChannelDataStore::LoadResult::kRestored);
    saved[6].camID = QStringLiteral("345678912");
    ASSERT_TRUE(store.save(saved));
  }
  // The camera list as it is now: tile 2's camera was renamed after the wall was saved.
  struct Renamed : ostrel::ui::OstrelDelegate {
    QString shouldAllowAddingCamera(const QString &camID) override {
      return camID == QLatin1String("234567891") ? QStringLiteral("back yard") : QString();
    }
  } list;
  RightView wall(hooks());
  wall.setDelegate(&list);
  wall.resize(900, 600);
  wall.show();
  wall.initChannelData();
  EXPECT_EQ(wall.channelNumber(), 6);
  EXPECT_EQ(wall.tile(0)->camName(), "Bob's door");
  EXPECT_EQ(wall.tile(0)->password(), "p'w");
  EXPECT_EQ(wall.tile(2)->password(), "(null)");
  EXPECT_TRUE(wall.tile(1)->camID().isEmpty());
  wall.recoverState();
  EXPECT_EQ(wall.tile(0)->nameText(), "Bob's door") << "a camera the list does not know keeps its name";
  EXPECT_EQ(wall.tile(2)->nameText(), "back yard");
  EXPECT_EQ(wall.tile(2)->camName(), "back yard");
  // The Dropbox account removed: the playback tile is told its stream is gone.
  wall.handleDisconnect();
  QCoreApplication::processEvents();
  EXPECT_TRUE(wall.tile(6)->camName().isEmpty());
  EXPECT_NE(wall.tile(6)->nameText(), "(null)");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(mutes[i], 1) << i;
  EXPECT_EQ(mutes[0], 0);
  EXPECT_EQ(mutes[6], 0);
  ASSERT_TRUE(WaitFor([&] { return wall.tile(0)->playingVideo() && wall.tile(2)->playingVideo(); }));
  EXPECT_TRUE(wall.tile(2)->isRecording()) << "armed by the restore, started by the first picture";
  EXPECT_FALSE(wall.tile(0)->isRecording());
  EXPECT_FALSE(wall.tile(1)->isPlaying());
  std::set<int> played;
  for (const peer::EngineRequest &r : engine.fake().requests())
    if (r.type == 3) played.insert(r.U8(1).value_or(255));
  EXPECT_EQ(played, (std::set<int>{0, 2}));
  wall.stopEveryChannel();
}

struct PlaybackDelegate : ostrel::ui::OstrelDelegate {
  std::vector<int> states;
  double min = -1, max = -1;
  void updatePlaybackState(int s) override { states.push_back(s); }
  void setMinValue(double v) override { min = v; }
  void setMaxValue(double v) override { max = v; }
};

// A camera recording file is fed to the playback tile by a worker and then played; an ".sdb" that
// is no frame store ends the play with "file access failed", as text and alert.
TEST_F(ViewPlay, LocalPlaybackOfACameraFileAndOfABadRecording) {
  const QByteArray ts = MakeStream(dir_.path(), 3, "300k");
  const QString crf = dir_.filePath("clip.crf");
  {
    QFile f(crf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ts);
  }
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir_.filePath("channelData.data");
  h.tile.sendRequests = false;
  h.importChunkPackets = 7;
  RightView wall(h);
  PlaybackDelegate d;
  wall.setDelegate(&d);
  wall.resize(640, 480);
  wall.show();
  wall.channelNumberChangeForView(7);
  lk::isPlaybackStatus = true;  // the local recordings pane is shown
  wall.playChannel("playback", QString(), QString(), crf);
  ASSERT_TRUE(WaitFor([&] { return !wall.importRunning() && wall.tile(6)->glView() != nullptr; }));
  PlayerView *six = wall.tile(6);
  EXPECT_EQ(six->nameText(), "clip.crf");
  EXPECT_EQ(d.states.back(), 1);
  EXPECT_EQ(d.min, 1) << "the stream's time starts at 1.4 s";
  EXPECT_EQ(d.max, 4);
  ASSERT_TRUE(WaitFor([&] { return six->glView() && six->glView()->picturesDecoded() > 5; }));
  six->togglePauseResume();
  EXPECT_EQ(d.states.back(), 2);
  wall.play();
  EXPECT_EQ(d.states.back(), 1) << "Play resumes a paused playback";

  const QString bad = dir_.filePath("bad.sdb");
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'z'));
  }
  wall.playChannel("playback", QString(), QString(), bad);
  EXPECT_EQ(six->glView(), nullptr);
  EXPECT_EQ(six->statusText(), ostrel::ui::localized("file access failed"));
  EXPECT_EQ(d.states.back(), 0) << "a recording that cannot play leaves the player stopped";
  EXPECT_EQ(six->nameText(), "bad.sdb");
  ASSERT_NE(six->alert(), nullptr) << "the failure is told in an alert";
  EXPECT_EQ(six->alert()->text(), ostrel::ui::localized("file access failed"));
  six->alert()->done(0);
  wall.clearPlaybackInfo();
  lk::isPlaybackStatus = false;
}

}  // namespace
