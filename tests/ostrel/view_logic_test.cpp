// The wall's and the tiles' logic without widgets: layouts, the status table and its 80 s watch,
// the duplicate rule, the record button, file names, mu-law and the wall-state store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "view/channel_data_store.h"
#include "view/mulaw.h"
#include "view/tile_recording.h"
#include "view/tile_status.h"
#include "view/wall_geometry.h"

using namespace ostrel::view;

namespace {

// A clock the test moves by hand. fn returns a function that reads now on each call, so adding to
// now after fn is handed out changes what the watched object sees. The function holds this, so the
// FakeClock must outlive it. The units are milliseconds, as the 80 s and 3 s tests step it by
// 80'000 and 3'000.
struct FakeClock {
  uint64_t now = 1'000'000;
  std::function<uint64_t()> fn() {
    return [this] { return now; };
  }
};

// ---- Geometry ----

struct RectCase {
  // A layout value, a wall of W by H, a tile index and the rectangle that tile is expected to get.
  int layout, W, H, tile;
  SpecRect want;
};

// Spec rectangles count y upward from the bottom. In the 900x600 six-tile wall, tile 0 is the
// 600x400 block at y 200, the upper left, and tiles 3 to 5 form the bottom row. A tile index the
// layout lacks gives an empty rectangle: index 6 in layout 6, index 1 in layout 1, and index 0 in
// layout 7, which puts tile 6 over the whole wall. A width of 1001 leaves the last column of
// pixels outside the two 500-wide tiles.
TEST(ViewGeometry, TilesFallIntoTheirCells) {
  const RectCase cases[] = {
      {6, 900, 600, 0, {0, 200, 600, 400}}, {6, 900, 600, 1, {600, 400, 300, 200}},
      {6, 900, 600, 2, {600, 200, 300, 200}}, {6, 900, 600, 3, {0, 0, 300, 200}},
      {6, 900, 600, 4, {300, 0, 300, 200}},  {6, 900, 600, 5, {600, 0, 300, 200}},
      {6, 900, 600, 6, {}},                  {4, 1001, 600, 0, {0, 300, 500, 300}},
      {4, 1001, 600, 1, {500, 300, 500, 300}}, {4, 1001, 600, 2, {0, 0, 500, 300}},
      {4, 1001, 600, 3, {500, 0, 500, 300}}, {4, 1001, 600, 4, {}},
      {1, 800, 601, 0, {0, 0, 800, 601}},    {1, 800, 600, 1, {}},
      {7, 800, 600, 6, {0, 0, 800, 600}},    {7, 800, 600, 0, {}},
      // The rounding strip of an odd height lies at the top.
      {4, 800, 601, 0, {0, 300, 400, 300}},
  };
  // The message names the failing case, since a table row carries no name of its own.
  for (const RectCase &c : cases)
    EXPECT_EQ(countPlayerViewRect(c.layout, c.W, c.H, c.tile), c.want)
        << "layout " << c.layout << " " << c.W << "x" << c.H << " tile " << c.tile;
}

// Any value other than 1, 4, 6 or 7 is laid out as 4. Layout 3 on a 1000x600 wall therefore puts
// tile 3 at the lower right, at (500, 0, 500, 300).
TEST(ViewGeometry, UndefinedLayoutValuesAreTheFourTileWall) {
  for (int v : {0, 2, 3, 5, -1, 8, 1000}) EXPECT_EQ(NormalizeLayout(v), 4) << v;
  for (int v : {1, 4, 6, 7}) EXPECT_EQ(NormalizeLayout(v), v);
  EXPECT_EQ(countPlayerViewRect(3, 1000, 600, 3), (SpecRect{500, 0, 500, 300}));
}

// fromSpecRect turns a bottom-up spec rectangle into Qt's top-down form with y = H - y - h. The
// name bar at y 260, 35 high, in a 300-high tile comes to 300 - 260 - 35 = 5. A 400-high block at
// y 200 in a 600-high wall comes to 0.
TEST(ViewGeometry, TilePartsAndTheQtForm) {
  const TileParts p = TilePartsFor(400, 300);
  EXPECT_EQ(p.statusPanel, (SpecRect{2, 2, 396, 260}));
  EXPECT_EQ(p.statusText, (SpecRect{2, 112, 392, 35}));
  EXPECT_EQ(p.spinner, (SpecRect{182, 157, 32, 32}));
  EXPECT_EQ(p.nameBar, (SpecRect{2, 260, 396, 35}));
  EXPECT_EQ(p.buttons[kFolderButton].x, 396 - 35);
  EXPECT_EQ(p.buttons[kConnectButton].x, 396 - 155);
  EXPECT_EQ(fromSpecRect(300, p.nameBar), QRectF(2, 5, 396, 35));
  EXPECT_EQ(fromSpecRect(600, 0, 200, 600, 400), QRectF(0, 0, 600, 400));
}

// ---- Status ----

struct StatusCase {
  // status is the code reported for a tile, and sd and quiet are the two flags passed with it.
  // text and alert are the expected strings, with nullptr for none.
  uint8_t status;
  bool sd, quiet;
  bool known;
  const char *text, *alert;
  bool stop;
};

// Codes outside the table's known ones, such as 0, 10, 14, 30 and 234, give known false and no
// text or stop. Code 1 is known but shows nothing. Code 6 keeps its text, and only its alert
// follows the flags: "retrieve failed" with sd, and none with quiet.
TEST(ViewStatus, TableOfReactions) {
  const StatusCase cases[] = {
      {1, false, false, true, nullptr, nullptr, false},
      {2, false, false, true, "handshaking", nullptr, false},
      {3, false, false, true, "handshaking#2", nullptr, false},
      {4, false, false, true, "loadingVideo", nullptr, false},
      {5, false, false, true, "connection failed", "connection failed", true},
      {6, false, false, true, "disconnected", "disconnected", true},
      {6, true, false, true, "disconnected", "retrieve failed", true},
      {6, false, true, true, "disconnected", nullptr, true},
      {7, false, false, true, "wait timeout", "wait timeout", true},
      {11, false, false, true, "password error", "password error", true},
      {17, false, false, true, "reject", "reject", true},
      {21, false, false, true, "camera ID not valid", "camera ID not valid", true},
      {24, false, false, true, "error", "error", true},
      {37, false, false, true, "access denied", "access denied", true},
      {29, false, false, true, "storage unavailable", "storage unavailable", true},
      {33, false, false, true, "camera offline", "camera offline", true},
      {34, false, false, true, "no rendezvous server answered", "no rendezvous server answered", true},
      {235, false, false, true, "file finished", "file finished", true},
      {10, false, false, false, nullptr, nullptr, false},
      {14, false, false, false, nullptr, nullptr, false},
      {30, false, false, false, nullptr, nullptr, false},
      {234, false, false, false, nullptr, nullptr, false},
      {0, false, false, false, nullptr, nullptr, false},
  };
  for (const StatusCase &c : cases) {
    const StatusReaction r = ReactionFor(c.status, c.sd, c.quiet);
    SCOPED_TRACE(int(c.status));
    EXPECT_EQ(r.known, c.known);
    // A null is compared as "", so a reaction with no text also matches one with an empty text.
    EXPECT_STREQ(r.text ? r.text : "", c.text ? c.text : "");
    EXPECT_STREQ(r.alert ? r.alert : "", c.alert ? c.alert : "");
    EXPECT_EQ(r.stop, c.stop);
    // Only code 4 marks the tile as playing.
    EXPECT_EQ(r.playing, c.status == 4);
  }
  // The progress flag is checked for one code of each kind: 13 clears after the stop, 33 before
  // it, and 2 sets the progress.
  EXPECT_EQ(ReactionFor(13, false, false).flag, ProgressFlag::kClearAfterStop);
  EXPECT_EQ(ReactionFor(33, false, false).flag, ProgressFlag::kClearBeforeStop);
  EXPECT_EQ(ReactionFor(2, false, false).flag, ProgressFlag::kSet);
}

// tick reports a status only when it differs from the last one, and a first 0 reports nothing.
// Each change starts an 80 s deadline. After 2 at 1'050'000, a tick at 1'129'999 still gives
// nothing, and at 1'130'000 it gives 7, the wait timeout. After that the watch reports nothing,
// even the change to 4.
TEST(ViewStatus, EightySecondsBelowPlayingIsAWaitTimeout) {
  FakeClock clock;
  StatusWatch w(clock.fn());
  EXPECT_EQ(w.tick(0), std::nullopt) << "nothing asked yet";
  EXPECT_EQ(w.tick(1), std::optional<uint8_t>(1));
  clock.now += 50'000;
  EXPECT_EQ(w.tick(2), std::optional<uint8_t>(2)) << "a change sets a new deadline";
  clock.now += 79'999;
  EXPECT_EQ(w.tick(2), std::nullopt);
  clock.now += 1;
  EXPECT_EQ(w.tick(2), std::optional<uint8_t>(7));
  EXPECT_TRUE(w.timedOut());
  clock.now += 10;
  EXPECT_EQ(w.tick(4), std::nullopt) << "the view has stopped watching";
}

// Codes 4 and 6 set no deadline: 500 s later neither watch reports anything. A first tick of 6 on
// a fresh watch is still reported as a change.
TEST(ViewStatus, PlayingAndDisconnectedNeverTimeOut) {
  FakeClock clock;
  StatusWatch playing(clock.fn());
  playing.tick(1);
  playing.tick(4);
  clock.now += 500'000;
  EXPECT_EQ(playing.tick(4), std::nullopt);
  StatusWatch six(clock.fn());
  EXPECT_EQ(six.tick(6), std::optional<uint8_t>(6));
  clock.now += 500'000;
  EXPECT_EQ(six.tick(6), std::nullopt);
  EXPECT_FALSE(six.timedOut());
}

// Seven tiles, one per wall position, with only tile 1 live on 123456789. The same ID counts as a
// duplicate only against a live tile other than the asking one. It is never a duplicate for
// SD-card playback, when the last argument is true, or for a tile index past the list, 9 here.
TEST(ViewStatus, DuplicateRule) {
  std::vector<TileIdentity> t(7);
  t[1] = {true, "123456789", false};
  EXPECT_TRUE(CheckIDRePlay(t, "123456789", 0, false)) << "the same camera live twice";
  EXPECT_FALSE(CheckIDRePlay(t, "123456789", 1, false)) << "its own tile is not a duplicate";
  EXPECT_FALSE(CheckIDRePlay(t, "987654321", 0, false));
  t[6].sdPlaying = true;
  EXPECT_FALSE(CheckIDRePlay(t, "123456789", 6, false)) << "live and SD-card playback may run together";
  t[1].isPlaying = false;
  EXPECT_FALSE(CheckIDRePlay(t, "123456789", 0, false)) << "a stopped tile";
  t[1].isPlaying = true;
  EXPECT_FALSE(CheckIDRePlay(t, "123456789", 0, true)) << "Dropbox playback";
  EXPECT_FALSE(CheckIDRePlay(t, "123456789", 9, false));
}

// ---- Recording ----

TEST(ViewRecording, TheButtonGuardsThreeSecondsAfterAStart) {
  // A start arms a 3 s guard in which clicks are ignored and the recording stays wanted. The first
  // click at 3'000 ms or later stops it. A stop arms nothing, so the next click starts again at
  // once.
  FakeClock clock;
  RecordButton b(clock.fn());
  EXPECT_EQ(b.click(), RecordButton::Click::kStart);
  EXPECT_TRUE(b.wanted());
  clock.now += 2'999;
  EXPECT_EQ(b.click(), RecordButton::Click::kIgnored);
  EXPECT_TRUE(b.wanted());
  clock.now += 1;
  EXPECT_EQ(b.click(), RecordButton::Click::kStop);
  EXPECT_FALSE(b.wanted());
  EXPECT_EQ(b.click(), RecordButton::Click::kStart) << "a stop sets no guard";
}

// The first free name is taken by adding -1, -2 and so on before the extension. Each QFile opened
// here creates an empty file that closes when the temporary goes.
TEST(ViewRecording, SameSecondNamesDoNotOverwrite) {
  QTemporaryDir dir;
  const QString p = dir.filePath("120000.sdb");
  EXPECT_EQ(UniqueFilePath(p), p);
  QFile(p).open(QIODevice::WriteOnly);
  EXPECT_EQ(UniqueFilePath(p), dir.filePath("120000-1.sdb"));
  QFile(dir.filePath("120000-1.sdb")).open(QIODevice::WriteOnly);
  EXPECT_EQ(UniqueFilePath(p), dir.filePath("120000-2.sdb"));
}

// ---- mu-law ----

TEST(ViewMuLaw, KnownCodes) {
  // 0 encodes as 0xFF, the largest sample as 0x80 and the smallest as 0x00. For each of the 256
  // codes, decoding, encoding and decoding again gives the same sample.
  EXPECT_EQ(LinearToMuLaw(0), 0xFF);
  EXPECT_EQ(LinearToMuLaw(32767), 0x80);
  EXPECT_EQ(LinearToMuLaw(-32768), 0x00);
  for (int c = 0; c < 256; ++c) {
    const int lin = MuLawToLinear(static_cast<uint8_t>(c));
    EXPECT_EQ(MuLawToLinear(LinearToMuLaw(static_cast<int16_t>(lin))), lin) << c;
  }
}

// ffmpeg must be on the PATH. Every 16-bit sample, plus a short tone, is encoded both by ffmpeg's
// mulaw muxer and by EncodeMuLaw. The byte counts must match one per sample, and diff counts the
// bytes that differ.
TEST(ViewMuLaw, SameBytesAsFfmpeg) {
  QTemporaryDir dir;
  std::vector<int16_t> in(65536);
  for (int i = 0; i < 65536; ++i) in[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
  // And a sine at 8 kHz, as talk-back sends it.
  for (int i = 0; i < 800; ++i) in.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
  QFile raw(dir.filePath("in.raw"));
  ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
  raw.write(reinterpret_cast<const char *>(in.data()), static_cast<qint64>(in.size() * 2));
  raw.close();
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i", raw.fileName(), "-f", "mulaw",
                      "-"});
  ASSERT_TRUE(ff.waitForFinished(60'000));
  const QByteArray want = ff.readAllStandardOutput();
  ASSERT_EQ(static_cast<size_t>(want.size()), in.size()) << ff.readAllStandardError().constData();
  std::vector<uint8_t> got(in.size());
  EncodeMuLaw(in.data(), in.size(), got.data());
  size_t diff = 0;
  for (size_t i = 0; i < in.size(); ++i) diff += got[i] != static_cast<uint8_t>(want[static_cast<qsizetype>(i)]);
  EXPECT_EQ(diff, 0u);
}

// ---- Wall-state store ----

std::string &CapturedLog() {
  // A function-local static, so the log sink's lambda can append to it without capturing anything.
  static std::string text;
  return text;
}

// Runs the sqlite3 command-line tool on the file and returns its output trimmed. The result of the
// 30 s wait is not checked, so a missing tool shows up as an empty answer in the comparison.
std::string Sqlite(const QString &file, const char *sql) {
  QProcess p;
  p.start("sqlite3", {file, sql});
  p.waitForFinished(30'000);
  return p.readAllStandardOutput().trimmed().toStdString();
}

// The first load creates the table with channels 0 to 6, each with a null name, and leaves the
// file at 0600. A second load restores seven empty tiles from those rows.
TEST(ViewChannelData, FirstStartMakesSevenRowsPrivately) {
  QTemporaryDir dir;
  ChannelDataStore store(dir.filePath(kChannelDataFile));
  WallRecords r;
  ASSERT_EQ(store.load(r), ChannelDataStore::LoadResult::kCreated);
  EXPECT_EQ(r, WallRecords{});
  // SQLite keeps the statement as given, apart from writing its first two words in capitals.
  EXPECT_EQ(Sqlite(store.path(), ".schema"), "CREATE TABLE" + std::string(kChannelDataSchema).substr(12) + ";");
  EXPECT_EQ(Sqlite(store.path(), "select group_concat(ChannelNumber) from ChannelData"), "0,1,2,3,4,5,6");
  EXPECT_EQ(Sqlite(store.path(), "select count(*) from ChannelData where CameraName is null"), "7");
  struct stat st{};
  ASSERT_EQ(stat(QFile::encodeName(store.path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(store.load(r), ChannelDataStore::LoadResult::kRestored);
  EXPECT_EQ(r, WallRecords{}) << "rows with no name restore empty tiles";
}

// Quotes, apostrophes and commas in names and passwords must survive a save and load. A tile with
// no camera is written as "(null)" in all three texts, yet a password that is literally "(null)"
// comes back as that text.
TEST(ViewChannelData, QuotesNullTextsAndPasswordsRoundTrip) {
  QTemporaryDir dir;
  ChannelDataStore store(dir.filePath(kChannelDataFile));
  WallRecords r;
  store.load(r);
  r[0] = {QString("Bob's \"door\""), QString("123456789"), QString("pa'ss,wd"), true, false};
  r[2] = {QString("yard"), QString("234567891"), QString("(null)"), true, true};
  // r[1] has no camera: stored as "(null)" texts.
  ASSERT_TRUE(store.save(r));
  EXPECT_EQ(Sqlite(store.path(), "select CameraName||'|'||CameraID||'|'||CameraPassword from ChannelData where "
                                 "ChannelNumber=1"),
            "(null)|(null)|(null)");
  WallRecords back;
  ASSERT_EQ(store.load(back), ChannelDataStore::LoadResult::kRestored);
  EXPECT_EQ(back[0], r[0]);
  EXPECT_EQ(back[2], r[2]) << "a password that reads \"(null)\" is kept as text";
  EXPECT_EQ(back[1], TileRecord{});
}

// IDs of eight and ten digits are saved, but read back as empty tiles. The missing store's folder
// does not exist, and the save fails rather than creating it.
TEST(ViewChannelData, BadRowsAndBadFiles) {
  QTemporaryDir dir;
  ChannelDataStore store(dir.filePath(kChannelDataFile));
  WallRecords r;
  store.load(r);
  r[3] = {QString("x"), QString("12345678"), QString("p"), true, true};  // eight digits
  r[4] = {QString("y"), QString("1234567890"), QString("p"), true, false};
  ASSERT_TRUE(store.save(r));
  WallRecords back;
  ASSERT_EQ(store.load(back), ChannelDataStore::LoadResult::kRestored);
  EXPECT_EQ(back[3], TileRecord{});
  EXPECT_EQ(back[4], TileRecord{});

  ChannelDataStore missing(dir.filePath("nowhere/channelData.data"));
  EXPECT_FALSE(missing.save(r)) << "a save never creates the store";
}

// Every unusable store is set aside under a name of its own: two bad ones in a row leave two
// copies, each as it was, and a fresh store each time.
TEST(ViewChannelData, TwoBadStoresInARowLeaveTwoCopies) {
  // The first file is not SQLite at all. The second starts with the SQLite header string followed
  // by 101 zero bytes. Each load sets the bad file aside under a name ending in .corrupt- and
  // something after it, then creates a fresh seven-row store.
  QTemporaryDir dir;
  ChannelDataStore store(dir.filePath(kChannelDataFile));
  const QByteArray bad[] = {QByteArray(4096, 'x'), QByteArray("SQLite format 3") + QByteArray(101, '\0')};
  for (const QByteArray &bytes : bad) {
    QFile f(store.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    WallRecords back;
    ASSERT_EQ(store.load(back), ChannelDataStore::LoadResult::kCreated);
    EXPECT_EQ(Sqlite(store.path(), "select count(*) from ChannelData"), "7");
  }
  const QStringList asides = QDir(dir.path()).entryList({QString(kChannelDataFile) + ".corrupt-*"}, QDir::Files);
  ASSERT_EQ(asides.size(), 2) << asides.join(' ').toStdString();
  QList<QByteArray> kept;
  for (const QString &name : asides) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    kept << f.readAll();
  }
  EXPECT_TRUE(kept.contains(bad[0]) && kept.contains(bad[1]));
}

// A store that cannot be moved aside (its set-aside name would be too long for the file system)
// stays where it is, byte for byte, and no save writes into it; the log does not claim otherwise.
TEST(ViewChannelData, AStoreThatCannotBeMovedAsideStaysUntouched) {
  // A 245-character name, so adding the set-aside suffix passes the 255-byte name limit of common
  // Linux file systems.
  QTemporaryDir dir;
  const QString path = dir.filePath(QString(240, 'c') + ".data");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'z'));
  }
  ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0644), 0);
  // Filled only after the sink is removed, so it holds exactly the lines written while this store
  // was loaded and saved.
  std::string logged;
  SetLogSink([](const char *line, size_t n) { CapturedLog().append(line, n); });
  CapturedLog().clear();
  ChannelDataStore store(path);
  WallRecords r;
  EXPECT_EQ(store.load(r), ChannelDataStore::LoadResult::kFailed);
  r[0] = {QString("door"), QString("123456789"), QString("pw"), true, false};
  EXPECT_FALSE(ChannelDataStore(path).save(r)) << "the wall's save at quit goes through a store of its own";
  // The sink is cleared before the capture is read, so no later log line lands in the static.
  SetLogSink(nullptr);
  logged = CapturedLog();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(8192, 'z'));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(logged.find("set aside as"), std::string::npos) << logged;
  EXPECT_NE(logged.find("left in place"), std::string::npos) << logged;
}

// The store holds passwords: whatever mode it was given, a save leaves it 0600.
TEST(ViewChannelData, ASaveMakesTheStorePrivateAgain) {
  QTemporaryDir dir;
  ChannelDataStore store(dir.filePath(kChannelDataFile));
  WallRecords r;
  ASSERT_EQ(store.load(r), ChannelDataStore::LoadResult::kCreated);
  // Each mode is set by hand, and the save that follows returns the file to 0600. Even the
  // read-only 0400 does not stop the save.
  for (mode_t mode : {0644, 0666, 0400}) {
    ASSERT_EQ(chmod(QFile::encodeName(store.path()).constData(), mode), 0);
    r[1] = {QString("yard"), QString("234567891"), QString("pw"), false, false};
    ASSERT_TRUE(store.save(r)) << std::oct << mode;
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(store.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "was " << std::oct << mode;
  }
}

}  // namespace
