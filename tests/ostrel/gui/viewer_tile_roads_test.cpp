// Roads of the wall's tiles and their recordings, through the viewer the program wires
// (ViewerWiring, in the test's process) with the real engine, the simulated cameras and their
// rendezvous servers, acted out with clicks:
//
//   Sound notice     with no sound device, the tile's "Sound unavailable" shows whole, on a line
//                    of its own between the name bar and the picture, in layouts 1, 4 and 6 (a
//                    small tile of 6 too).
//   Microphone       with no capture device, a click on the microphone says "Microphone
//                    unavailable" on a line of its own, under the sound notice when both show.
//   Burst recording  a recording started after a camera sent its whole stream at once (its last
//                    key frame before the start) plays from Local Playback.
//   No Info row      a recording without its stream description but with key frames plays to its
//                    end, described by its own rows.
//   Cannot play      a recording without its stream description or a key frame to tell it, a file
//                    that is no recording and one gone since the list was read end their play
//                    with an alert the playback layout shows; the player is left stopped with the
//                    file's name in the bar, and Play tries that file again rather than the one
//                    played before.
//   No server        servers set that never answer a lookup, and servers' addresses where nothing
//                    listens: the failed play says no server answered.
//   Unusable ID      a listed camera whose ID the engine cannot use: its play ends at once saying
//                    what is wrong with the ID, and nothing is sent for it.
//   Firmware         two cameras offering firmware at once: one prompt at a time, the credentials
//                    of the one accepted before the other's prompt.
//   Live only        Local Playback lists no folder of a camera that only played live.
//   Folder as store  a folder at a live store's name, found at the start or by the tile's play, is
//                    set aside with an alert that says which happened, and the tile then plays.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "link/path.h"
#include "link/share_data.h"
#include "media/frame_store.h"
#include "ostrel/gui/catalogue_server.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"
#include "peers/camera_codec.h"
#include "view/talk_back.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"

namespace {

namespace lk = ostrel::link;
using namespace viewer_roads;
using ostrel::view::kConnectButton;
using ostrel::view::kRecordButton;

// The boxes over the viewer's windows now: alerts, prompts and their forms.
std::vector<QDialog *> BoxesShown() {
  std::vector<QDialog *> shown;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<QDialog *>(w); d != nullptr && d->isVisible() && d->windowModality() != Qt::NonModal)
      shown.push_back(d);
  return shown;
}

// Where `label` draws its text, in `t`'s coordinates.
QRect DrawnText(QLabel *label, QWidget *t) {
  const QRect inLabel = QFontMetrics(label->font()).boundingRect(label->contentsRect(), static_cast<int>(label->alignment()),
                                                                 label->text());
  return inLabel.translated(label->mapTo(t, QPoint()));
}

// The notice of tile `t` that says `key`, when it is shown.
QLabel *TileNotice(PlayerView *t, const char *key) {
  for (QLabel *l : t->findChildren<QLabel *>())
    if (l->isVisible() && l->text() == localized(key)) return l;
  return nullptr;
}

// What keeps tile `t`'s notice `key` from being read whole, or nothing: its text whole inside the
// tile, clear of the name, the buttons and the picture.
std::string TileNoticeFault(PlayerView *t, const char *key = "sound unavailable") {
  QLabel *notice = TileNotice(t, key);
  if (!t->isVisible() || notice == nullptr) return "the notice is not shown";
  const QFontMetrics fm(notice->font());
  const QRect room = notice->contentsRect();
  const int needs = fm.horizontalAdvance(notice->text());
  if (needs > room.width())
    return "the notice needs " + std::to_string(needs) + " px and has " + std::to_string(room.width());
  if (fm.height() > room.height()) return "the notice's line is cut: " + std::to_string(room.height()) + " px high";
  const QRect text = DrawnText(notice, t);
  if (!t->rect().contains(text)) return "the notice runs out of the tile";
  if (text.intersects(DrawnText(t->labelCameraName(), t))) return "the notice runs into the name";
  for (int b = 0; b < 5; ++b) {
    QWidget *button = t->button(b);
    if (button->isVisible() && QRect(button->mapTo(t, QPoint()), button->size()).intersects(text))
      return "the notice lies under a button";
  }
  if (t->glView() == nullptr) return "no picture";
  const QRect picture(t->glView()->mapTo(t, QPoint()), t->glView()->size());
  if (picture.intersects(text)) return "the notice lies under the picture";
  if (picture.height() < t->height() / 2) return "the picture gave up more than a line";
  return {};
}

bool ExecSql(const QString &file, const char *sql) {
  sqlite3 *db = nullptr;
  const bool ok = sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// ---- The sound notice ----

TEST_F(ViewerRoads, WithoutASoundDeviceTheTilesNoticeShowsWholeInEveryLayout) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // OpenAL reads ALSOFT_DRIVERS once per process: the road runs in a fresh one.
  setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
        const QByteArray ts = MakeStream(dir_.path(), "g711", "320x240", 20);
        if (ts.size() <= 10000) _exit(2);
        streamSeconds_ = 20;
        StartCamera(StreamingCamera(ts), true);
        // A name as long as users give: the notice shows whole beside it all the same.
        if (!WriteCameraList({{"back garden", kCamId, kPassword, 5}}))
          _exit(3);
        StartViewer();
        auto layout = [&](int index) {
          QTest::mouseClick(window()->layoutButton(index), Qt::LeftButton);
          QCoreApplication::processEvents();
        };
        auto playOn = [&](PlayerView *t) {
          PlayFromCameraList(kCamId);
          if (!WaitFor([&] { return t->playingVideo() && t->soundNoticeText() == localized("sound unavailable"); }, 30000)) {
            fprintf(stderr, "tile %d: no picture or no notice; it says %s\n", t->channelNumber(),
                    t->statusText().toUtf8().constData());
            _exit(4);
          }
        };
        auto check = [&](PlayerView *t, const char *where) {
          QCoreApplication::processEvents();
          t->grab().save(QDir(xvfb_test::ArtifactDir()).filePath(QStringLiteral("tile-sound-notice-%1.png").arg(where)));
          const std::string fault = TileNoticeFault(t);
          if (!fault.empty()) {
            fprintf(stderr, "%s, tile %d (%dx%d): %s\n", where, t->channelNumber(), t->width(), t->height(), fault.c_str());
            _exit(5);
          }
        };
        layout(0);
        playOn(tile(0));
        check(tile(0), "layout1");
        layout(1);
        check(tile(0), "layout4");
        layout(2);
        check(tile(0), "layout6-large");
        // A small tile of the six: the camera moves there.
        QTest::mouseClick(tile(0)->button(kConnectButton), Qt::LeftButton);
        if (!WaitFor([&] { return !tile(0)->isPlaying(); }, 5000)) _exit(6);
        QTest::mouseClick(tile(4), Qt::LeftButton, {}, tile(4)->rect().center());
        if (wall()->selectedPlayerNumber() != 4) _exit(7);
        playOn(tile(4));
        check(tile(4), "layout6-small");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A machine that plays sound but has no microphone (OpenAL's null backend plays and cannot
// capture), and one with neither (no backend at all). The user plays a camera with a speaker and
// clicks the tile's microphone: talk-back cannot start, the microphone goes back off, and the tile
// says so on a line of its own, under the sound notice when that is shown too, each whole. The
// play's end takes the notice away.
TEST_F(ViewerRoads, WithoutAMicrophoneTheTileSaysTalkBackCannotStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char *drivers;
    bool sound;
  } machines[] = {{"null", true}, {"no-such-backend", false}};
  for (const auto &m : machines) {
    SCOPED_TRACE(m.drivers);
    // OpenAL reads ALSOFT_DRIVERS once per process: each machine is a fresh one.
    EXPECT_EXIT(
        {
          setenv("ALSOFT_DRIVERS", m.drivers, 1);
          const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 20);
          if (live.size() <= 10000) _exit(2);
          const peer::CameraKnobs k = FastCamera(live, 23);  // a camera with a speaker
          // The servers know it as what it is; the fixture's own would call it model 5.
          peer::CameraRegistration reg = peer::FakeCamera(k).registration();
          reg.function_bits[0] = 0x09;
          for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(reg, 1, 5)) {
            servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
            if (!servers_.back()->start()) _exit(3);
          }
          streamSeconds_ = 20;
          StartCamera(k, true);
          if (!WriteCameraList({{"porch", kCamId, kPassword, 23}})) _exit(4);
          // The test's own process keeps the shared model's reply listener bound from the roads before.
          settings_.set("reply_listener_port", "6139");
          StartViewer();
          // As a user would, once the list knows the camera (its model, from the servers).
          if (!WaitFor(
                  [] {
                    auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCamId));
                    return info && info->modelID() == 23;
                  },
                  30000))
            _exit(5);
          PlayFromCameraList(kCamId);
          PlayerView *t = tile(0);
          const QString sound = m.sound ? QString() : localized("sound unavailable");
          if (!WaitFor([&] { return t->playingVideo() && t->soundNoticeText() == sound; }, 30000)) {
            fprintf(stderr, "no picture, or the sound notice is \"%s\"; tile 0 says %s\n",
                    t->soundNoticeText().toUtf8().constData(), t->statusText().toUtf8().constData());
            _exit(6);
          }
          QAbstractButton *mic = t->button(ostrel::view::kMicrophoneButton);
          if (!mic->isEnabled()) _exit(7);
          QTest::mouseClick(mic, Qt::LeftButton);
          if (!WaitFor([&] { return t->micNoticeText() == localized("microphone unavailable"); }, 15000)) {
            fprintf(stderr, "no microphone notice; talk-back %s, microphone state %d\n",
                    ostrel::view::TalkBack::instance().running() ? "runs" : "does not run", t->micState());
            _exit(8);
          }
          if (ostrel::view::TalkBack::instance().running() || t->micState() != 0) _exit(9);
          if (t->button(ostrel::view::kMicrophoneButton)->toolTip() != localized("microphoneOn")) _exit(10);
          QCoreApplication::processEvents();
          const QString shot = QStringLiteral("tile-mic-notice-%1.png").arg(m.drivers);
          t->grab().save(QDir(xvfb_test::ArtifactDir()).filePath(shot));
          std::string fault = TileNoticeFault(t, "microphone unavailable");
          if (fault.empty() && !m.sound) fault = TileNoticeFault(t, "sound unavailable");
          if (!fault.empty()) {
            fprintf(stderr, "%s\n", fault.c_str());
            _exit(11);
          }
          if (!m.sound) {
            const QRect micLine = DrawnText(TileNotice(t, "microphone unavailable"), t);
            if (micLine.intersects(DrawnText(TileNotice(t, "sound unavailable"), t))) _exit(12);
          }
          QTest::mouseClick(t->button(kConnectButton), Qt::LeftButton);
          if (!WaitFor([&] { return !t->isPlaying() && t->micNoticeText().isEmpty(); }, 5000)) _exit(13);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---- Recordings ----

TEST_F(ViewerRoads, ARecordingStartedAfterABurstCamerasLastKeyFramePlaysFromLocalPlayback) {
  const QByteArray live = MakeStream(dir_.path(), "burst", "320x240", kBurstSeconds);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  // The whole stream at once, as some cameras send it: its last key frame is in before a user
  // can reach the record button.
  StartCamera(StreamingCamera(live));
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayFromCameraList(kCamId);
  PlayerView *t = tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 30000)) << "tile 0 says " << t->statusText().toStdString();
  // Every datagram of the burst taken in.
  QTest::qWait(1500);
  QTest::mouseClick(t->button(kRecordButton), Qt::LeftButton);
  ASSERT_TRUE(t->isRecording());
  const QString day = QFileInfo(t->recordingPath()).absolutePath();
  QTest::qWait(3200);  // a recording can be stopped by its button 3 s after it started
  QTest::mouseClick(t->button(kRecordButton), Qt::LeftButton);
  ASSERT_FALSE(t->isRecording());
  ASSERT_TRUE(t->lastRecordingError().isEmpty()) << t->lastRecordingError().toStdString();
  const QStringList made = QDir(day).entryList({QStringLiteral("??????.sdb")}, QDir::Files);
  ASSERT_EQ(made.size(), 1) << QDir(day).entryList().join(' ').toStdString();
  {
    ostrel::media::FrameStore rec;
    ASSERT_TRUE(rec.openRecording(QFile::encodeName(QDir(day).filePath(made[0])).toStdString()));
    ostrel::media::InfoRow info;
    ASSERT_TRUE(rec.readInfo(info)) << "the recording does not say what it holds";
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.isH264, 1);
    EXPECT_TRUE(rec.hasKeyVideoRow());
  }

  const QModelIndex dayRow = OpenLocalDay("porch");
  ASSERT_TRUE(dayRow.isValid());
  PlaybackListModel *model = playbackModel();
  ASSERT_EQ(model->rowCount(dayRow.parent()), 1);
  ASSERT_EQ(model->rowCount(dayRow), 1);
  DoubleClick(playbackList(), model->index(0, 0, dayRow));
  const Played played = PlayToTheEnd(30000);
  EXPECT_TRUE(played.started) << "tile 6 says " << tile(6)->statusText().toStdString() << "; alerts "
                              << Alerts().join('|').toStdString();
  EXPECT_TRUE(played.ended);
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
}

TEST_F(ViewerRoads, ARecordingThatCannotPlayEndsItsPlayWithAnAlertThePlaybackLayoutShows) {
  const QByteArray ts = MakeStream(dir_.path(), "rec", "320x240", 2);
  ASSERT_GT(ts.size(), 10000) << "ffmpeg made no stream";
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  const QString day = QFileInfo(lk::Path::RecordPathForCamID(kCamId, "porch", true)).absolutePath();
  ASSERT_FALSE(day.isEmpty());
  // A recording without its stream description and without a key frame to tell it (no picture of
  // it could ever be shown), and a file of that name that is no recording.
  ASSERT_TRUE(WriteRecording(day + "/130000.sdb", ts));
  ASSERT_TRUE(ExecSql(day + "/130000.sdb", "delete from Info; update ESFrame set IsKey = 0;"));
  {
    QFile junk(day + "/140000.sdb");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'z'));
  }
  // And one that goes once the list has been read.
  ASSERT_TRUE(WriteRecording(day + "/150000.sdb", ts));
  // A good one, played first: Play after a failed play must not fall back to it.
  ASSERT_TRUE(WriteRecording(day + "/120000.sdb", ts));

  const QModelIndex dayRow = OpenLocalDay("porch");
  ASSERT_TRUE(dayRow.isValid());
  ASSERT_EQ(wall()->channelNumber(), ostrel::view::LAYOUT_PLAYBACK);
  ASSERT_TRUE(QFile::remove(day + "/150000.sdb"));
  PlayerView *six = tile(6);
  DoubleClick(playbackList(), Row(dayRow, "12:00:00"));
  ASSERT_TRUE(WaitFor([&] { return six->playingVideo(); }, 20000)) << "tile 6 says " << six->statusText().toStdString();
  const struct {
    const char *row, *file;
  } cases[] = {{"13:00:00", "130000.sdb"}, {"14:00:00", "140000.sdb"}, {"15:00:00", "150000.sdb"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const QModelIndex recording = Row(dayRow, c.row);
    ASSERT_TRUE(recording.isValid());
    DoubleClick(playbackList(), recording);
    ASSERT_TRUE(WaitForAlert("file access failed", 10000)) << "alerts: " << Alerts().join('|').toStdString();
    EXPECT_TRUE(six->isVisible());
    EXPECT_EQ(six->glView(), nullptr);
    EXPECT_EQ(six->videoState(), ostrel::view::PLAYBACK_STATE_STOPPED);
    // The player's buttons say nothing plays: Play can be pressed again, Pause cannot.
    EXPECT_TRUE(window()->playButton()->isEnabled());
    EXPECT_FALSE(window()->pauseButton()->isEnabled());
    EXPECT_EQ(six->nameText(), QString::fromLatin1(c.file));
    EXPECT_FALSE(six->statusPanelShown()) << "a spinner is left waiting for nothing";
    DismissOnly("file access failed");
    // Play tries the file the bar names again, and says so again.
    QTest::mouseClick(window()->playButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForAlert("file access failed", 10000)) << "alerts: " << Alerts().join('|').toStdString();
    EXPECT_EQ(six->nameText(), QString::fromLatin1(c.file));
    EXPECT_EQ(six->glView(), nullptr);
    DismissOnly("file access failed");
  }
}

// A recording made before the cut wrote its Info row has none: Local Playback describes it from its
// own rows, as the cut and the crash store do, and it plays to its end like any other; the file
// is read, never changed.
TEST_F(ViewerRoads, ARecordingWithoutItsInfoRowPlaysFromLocalPlayback) {
  const QByteArray ts = MakeStream(dir_.path(), "rec", "320x240", 3);
  ASSERT_GT(ts.size(), 10000) << "ffmpeg made no stream";
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  const QString day = QFileInfo(lk::Path::RecordPathForCamID(kCamId, "porch", true)).absolutePath();
  ASSERT_FALSE(day.isEmpty());
  const QString file = day + "/130000.sdb";
  ASSERT_TRUE(WriteRecording(file, ts));
  ASSERT_TRUE(ExecSql(file, "delete from Info;"));

  const QModelIndex dayRow = OpenLocalDay("porch");
  ASSERT_TRUE(dayRow.isValid());
  const QModelIndex recording = Row(dayRow, "13:00:00");
  ASSERT_TRUE(recording.isValid());
  DoubleClick(playbackList(), recording);
  PlayerView *six = tile(6);
  QSize shown;
  ASSERT_TRUE(WaitFor([&] {
    if (six->glView() == nullptr || six->glView()->picturesDecoded() == 0) return false;
    shown = six->glView()->currentPicture().size();
    return true;
  }, 20000)) << "tile 6 says " << six->statusText().toStdString() << "; alerts " << Alerts().join('|').toStdString();
  EXPECT_EQ(shown, QSize(320, 240));
  EXPECT_EQ(six->nameText(), QStringLiteral("130000.sdb"));
  const Played played = PlayToTheEnd(30000);
  EXPECT_TRUE(played.ended) << "tile 6 says " << six->statusText().toStdString();
  EXPECT_GE(played.lastMs - played.firstMs, 1500) << "the recording played through, not only its first picture";
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join('|').toStdString();
  ostrel::media::FrameStore rec;
  ASSERT_TRUE(rec.openRecording(QFile::encodeName(file).toStdString()));
  ostrel::media::InfoRow info;
  EXPECT_FALSE(rec.readInfo(info)) << "playing it wrote into the recording";
}

// ---- No rendezvous server answers ----

TEST_F(ViewerRoads, WhenNoRendezvousServerAnswersTheFailedPlaySaysSo) {
  peer::CameraRegistration reg = peer::FakeCamera(StreamingCamera(QByteArray())).registration();
  for (peer::RendezvousKnobs knobs : peer::ThreeServers(reg, 1, 5)) {
    // They take every lookup and never answer one.
    knobs.lookup = peer::Answer::kRefuse;
    servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
    ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
  }
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayFromCameraList(kCamId);
  ExpectNoServerAnswered(tile(0));
}

// The settings name three servers and nothing at all listens at their addresses: the lookup goes
// unanswered, and so does each server's tunnel service after it. No server answered either.
TEST_F(ViewerRoads, WhenNothingListensAtTheServersTheFailedPlaySaysNoServerAnswered) {
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayFromCameraList(kCamId);
  ExpectNoServerAnswered(tile(0));
}

// ---- A camera ID the engine cannot use ----

// The lookups and port-information requests (opcodes 200 and 4) the servers took, by the camera ID
// bytes they name.
std::vector<std::array<uint8_t, 3>> LookedUp(const std::vector<std::unique_ptr<peer::FakeRendezvous>> &servers) {
  std::vector<std::array<uint8_t, 3>> ids;
  for (const auto &s : servers)
    for (const peer::Received &r : s->log().Snapshot())
      if (r.plain.size() >= 9 && (r.plain[3] == peer::kLocateReq || r.plain[3] == peer::kPortInfoReq))
        ids.push_back({r.plain[6], r.plain[7], r.plain[8]});
  return ids;
}

// A camera kept in the list under an ID the engine cannot put on the wire (group 999 has no byte),
// beside one it can. Its play ends at once with the tile and one alert saying what is wrong with
// the ID; no server and no camera hear anything for it. The tile then plays the other camera.
TEST_F(ViewerRoads, APlayOfAnIdTheEngineCannotUseEndsAtOnceSayingWhatIsWrongWithIt) {
  StartCamera(StreamingCamera(QByteArray()));
  ASSERT_TRUE(WriteCameraList({{"gate", "999888777", kPassword, 5}, {"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayerView *t = tile(0);
  PlayFromCameraList("999888777");
  // Far sooner than the tile's own 80 s watch would end a play that never hears back.
  ASSERT_TRUE(WaitForAlert("camera ID not valid", 30000))
      << "the tile says " << t->statusText().toStdString() << "; alerts " << Alerts().join('|').toStdString();
  EXPECT_EQ(t->statusText(), localized("camera ID not valid"));
  EXPECT_FALSE(t->isPlaying()) << "the tile stops";
  DismissOnly("camera ID not valid");
  const std::array<uint8_t, 3> porch = *peer::CameraIdToBytes(kCamId);
  for (const std::array<uint8_t, 3> &id : LookedUp(servers_))
    EXPECT_EQ(id, porch) << "a lookup named a camera the list does not hold";
  EXPECT_TRUE(camera_->log().Snapshot().empty()) << "the camera heard from the viewer";

  // The servers' logs see a play's lookup: the same tile plays the camera the engine can reach.
  PlayFromCameraList(kCamId);
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto ids = LookedUp(servers_);
        return std::find(ids.begin(), ids.end(), porch) != ids.end();
      },
      30000))
      << "no lookup for porch";
  EXPECT_NE(t->statusText(), localized("camera ID not valid"));
}

// ---- Firmware prompts ----

TEST_F(ViewerRoads, TwoCamerasOfferingFirmwareAtOncePromptOneAtATime) {
  gui_test::CatalogueServer catalogue(R"({"products":[{"model":"DQX510","version":40000,"devices":"*","source":"*",)"
                                      R"("url":"http://127.0.0.1:9/fw/fw.bin"}]})");
  ASSERT_TRUE(catalogue.listen());
  settings_.set("firmware_catalogue_url", catalogue.base().toStdString());
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 10);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  // Two cameras of the catalogue's model ("P1", its DQX510) with older firmware.
  std::vector<peer::CameraRegistration> regs;
  std::vector<std::unique_ptr<peer::FakeCamera>> cameras;
  for (const auto &[id, ip] : {std::pair{kCamId, "127.0.0.2"}, std::pair{"111222233", "127.0.0.3"}}) {
    const peer::CameraKnobs k = StreamingCamera(live, id, ip);
    cameras.push_back(std::make_unique<peer::FakeCamera>(k));
    ASSERT_TRUE(cameras.back()->start()) << "a camera cannot bind " << ip;
    peer::CameraRegistration reg = cameras.back()->registration();
    reg.model_id = 5;
    reg.function_bits[0] = 0x09;
    reg.fw_version = 30605;
    reg.client_model_id = {'P', '1', 0, 0};
    regs.push_back(reg);
  }
  for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(regs, 1, 5)) {
    servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
    ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
  }
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}, {"hall", "111222233", kPassword, 5}}));
  StartViewer();
  ASSERT_TRUE(WaitFor(
      [] {
        for (const char *id : {kCamId, "111222233"}) {
          const auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(id));
          if (!info || info->fw_version() != 30605) return false;
        }
        return !lk::ShareData::instance()->lastesVersionInfo_Dict_For_HTTP().isEmpty();
      },
      20000))
      << "no catalogue, or the servers' answers never named the cameras' firmware";

  PlayFromCameraList(kCamId);
  QTest::mouseClick(tile(1), Qt::LeftButton, {}, tile(1)->rect().center());
  ASSERT_EQ(wall()->selectedPlayerNumber(), 1);
  PlayFromCameraList("111222233");
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo() && tile(1)->playingVideo(); }, 30000))
      << "tile 0 says " << tile(0)->statusText().toStdString() << ", tile 1 " << tile(1)->statusText().toStdString();
  // Both prompts come 2 s after their tile's first picture; never two boxes at once.
  size_t most = 0;
  WaitFor(
      [&] {
        most = std::max(most, BoxesShown().size());
        return false;
      },
      4000);
  EXPECT_EQ(most, 1u) << "boxes stacked over the window";
  std::vector<QDialog *> boxes = BoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  auto *first = qobject_cast<QMessageBox *>(boxes[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), localized("new firmware available"));
  QWidget *firstTile = first->parentWidget();
  ASSERT_TRUE(firstTile == tile(0) || firstTile == tile(1));

  // Ok: its credentials come next, before the other camera's prompt.
  QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
  QDialog *credentials = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    boxes = BoxesShown();
    credentials = boxes.size() == 1 && qobject_cast<QMessageBox *>(boxes[0]) == nullptr ? boxes[0] : nullptr;
    return credentials != nullptr;
  }, 5000)) << BoxesShown().size() << " boxes";
  EXPECT_EQ(credentials->parentWidget(), firstTile);
  EXPECT_EQ(credentials->windowTitle(), localized("please enter your administrator username and password"));
  credentials->reject();

  // Then the other camera's prompt, alone.
  QMessageBox *second = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    boxes = BoxesShown();
    second = boxes.size() == 1 ? qobject_cast<QMessageBox *>(boxes[0]) : nullptr;
    return second != nullptr;
  }, 5000)) << BoxesShown().size() << " boxes";
  EXPECT_EQ(second->text(), localized("new firmware available"));
  EXPECT_NE(second->parentWidget(), firstTile);
  QTest::mouseClick(second->button(QMessageBox::Cancel), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([] { return BoxesShown().empty(); }, 5000));
  for (auto &c : cameras) c->stop();
}

// ---- Local Playback's folders ----

TEST_F(ViewerRoads, LocalPlaybackListsNoFolderOfACameraThatOnlyPlayedLive) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 4);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  StartCamera(StreamingCamera(live), true);
  streamSeconds_ = 4;
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}, {"hall", "111222233", "pw", 7}}));
  StartViewer();
  // Another camera's recording, so the list has something to show.
  const QString hallDay = QFileInfo(lk::Path::RecordPathForCamID("111222233", "hall", true)).absolutePath();
  ASSERT_TRUE(WriteRecording(hallDay + "/090000.sdb", live));
  PlayFromCameraList(kCamId);
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); }, 30000)) << "tile 0 says " << tile(0)->statusText().toStdString();
  ASSERT_TRUE(QFileInfo::exists(tile(0)->storePath())) << "the live store lies in the camera's day folder";

  PlaybackMenu("local");
  PlaybackListModel *model = playbackModel();
  const QModelIndex root = model->index(0, 0);
  QStringList rows;
  for (int i = 0; i < model->rowCount(root); ++i) rows << model->index(i, 0, root).data().toString();
  EXPECT_EQ(rows, QStringList{QStringLiteral("hall")});
}

// ---- A folder where a live store belongs ----

// Found at the start, before any tile plays, the folder goes aside and nothing has taken its name
// yet: the alert says a new store will be made when one is needed. Found by the play itself, it
// goes aside and the play starts a new store at once: the alert says so. Either way the alert
// names both places in their clean form, the tile then plays, and the folder went aside whole.
TEST_F(ViewerRoads, AFolderAtALiveStoresNameIsSetAsideWithAnAlertAndTheTilePlays) {
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", kBurstSeconds);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  StartCamera(StreamingCamera(live));
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  SetCurrentSettings(settings_);
  const QString store =
      QDir::cleanPath(lk::Path::TemplateFolderPath(QStringLiteral("temp-ch0.sdb"), kCamId, "porch", true));
  ASSERT_FALSE(store.isEmpty());
  auto folderAtTheStore = [&] {
    ASSERT_TRUE(QDir().mkpath(store));
    QFile mine(store + "/mine.txt");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("kept");
  };
  auto alertShown = [&] {
    QMessageBox *notice = nullptr;
    WaitFor([&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b != nullptr && b->isVisible()) notice = b;
      return notice != nullptr;
    }, 10000);
    return notice;
  };
  struct Row {
    const char *name;
    bool atStart;
    const char *words;  // the string-table text the alert is made of
  };
  const Row rows[] = {{"found at the start", true, "file set aside, new one when needed"},
                      {"found when the tile plays", false, "file set aside"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.atStart) {
      folderAtTheStore();
      StartViewer();
    } else {
      // The tile stopped, and a folder appears at its store's name before it plays again.
      QTest::mouseClick(tile(0)->button(kConnectButton), Qt::LeftButton);
      ASSERT_TRUE(WaitFor([&] { return !tile(0)->isPlaying() && !QFileInfo::exists(store); }, 10000))
          << "the stop leaves no store";
      folderAtTheStore();
      PlayFromCameraList(kCamId);
    }
    QMessageBox *notice = alertShown();
    ASSERT_NE(notice, nullptr) << "no alert";
    const QStringList aside = QFileInfo(store).dir().entryList({QStringLiteral("temp-ch0.sdb.corrupt-*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1) << QFileInfo(store).dir().entryList().join(' ').toStdString();
    const QString asidePath = QFileInfo(store).dir().filePath(aside[0]);
    // The alert's text around what the store was found to be: its words, with both paths as they
    // are, each once and clean.
    const QStringList around =
        localized(row.words)
            .arg(QDir::toNativeSeparators(store), QStringLiteral("\x01"), QDir::toNativeSeparators(asidePath))
            .split(QChar(1));
    ASSERT_EQ(around.size(), 2);
    const QString text = notice->text();
    EXPECT_TRUE(text.startsWith(around[0])) << text.toStdString();
    EXPECT_TRUE(text.endsWith(around[1])) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("//"))) << text.toStdString();
    QFile mine(asidePath + "/mine.txt");
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly)) << "the folder went aside whole";
    EXPECT_EQ(mine.readAll(), QByteArray("kept"));
    QTest::mouseClick(notice->buttons().first(), Qt::LeftButton);
    ASSERT_TRUE(QDir(asidePath).removeRecursively());

    if (row.atStart) PlayFromCameraList(kCamId);
    ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); }, 30000))
        << "tile 0 says " << tile(0)->statusText().toStdString();
    EXPECT_TRUE(QFileInfo(store).isFile()) << "the tile's store is a store again";
  }
}

}  // namespace
