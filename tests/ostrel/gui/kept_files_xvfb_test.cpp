// The real viewer on a virtual X screen with one of its kept files replaced, in turn, by a FIFO, a
// link to /dev/zero, a folder, a file its user cannot read, a 100 MB file and random bytes. Every
// row: the main window appears within 30 s, exactly one alert tells which file was set aside and
// where it went, peak memory stays under 300 MB, SIGTERM ends the viewer with status 0, and what
// was set aside is still there as it was (a FIFO, the link, the folder with its file, the bytes).
// The settings file ostrel.conf is the user's own and is never moved: the viewer says in its log
// why it is not used and starts with the defaults.
//
// The viewer runs as an unprivileged user (nobody) with a HOME of its own, so a file of mode 000 is
// really unreadable to it; the checks afterwards run as the test's own user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <map>
#include <ostream>
#include <string>

#include "link/plist_file.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/xvfb_support.h"
#include "tree/camera_tree.h"
#include "tree/tree_archive.h"
#include "view/channel_data_store.h"

namespace {

// Starts the viewer as $KEPT_UID with the folders under $KEPT_ROOT, waits (at most a minute) for its
// window; then, when an alert about set-aside files is expected, for that alert (at most a minute),
// else until the window stands showing its pane (an alert of the start comes up with the window).
// The alerts are counted once their number has held still for 2 s (at most a minute more). Then
// it reads the viewer's peak memory and ends it with SIGTERM. Prints key=value lines for the test.
const char kRowScript[] = R"sh(
set -uo pipefail
root="$KEPT_ROOT"
log="$root/viewer.log"
as_user=()
[[ -n "$KEPT_UID" ]] && as_user=(setpriv --reuid="$KEPT_UID" --regid="$KEPT_UID" --clear-groups --)
"${as_user[@]}" env HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" QT_QPA_PLATFORM=xcb \
  LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=null "$OSTREL_BIN" >"$log" 2>&1 &
pid=$!
trap 'kill -KILL $pid 2>/dev/null || true' EXIT
source ")sh" OSTREL_PEERS_SOURCE_DIR R"sh(/../scripts_viewer/lib/viewer_window.sh"
win=$(main_window || true)
echo "window=$([[ -n "$win" ]] && echo 1 || echo 0)"
count_alerts() { xdotool search --onlyvisible --name 'a file was set aside' 2>/dev/null | wc -l; }
if [[ "$KEPT_EXPECT_ALERT" == 1 ]]; then
  for i in $(seq 1 300); do [[ $(count_alerts) -gt 0 ]] && break; sleep 0.2; done
elif [[ -n "$win" ]]; then
  echo "drawn=$(window_ready "$win" && echo 1 || echo 0)"
fi
# The same count in 10 looks in a row, 0.2 s apart: a second alert would come right behind the first.
alerts=-1 still=0
for i in $(seq 1 300); do
  now=$(count_alerts)
  if [[ $now == "$alerts" ]]; then still=$((still + 1)); else alerts=$now still=0; fi
  [[ $still -ge 10 ]] && break
  sleep 0.2
done
echo "alerts=$alerts"
echo "alerts_settled=$([[ $still -ge 10 ]] && echo 1 || echo 0)"
echo "hwm_kb=$(awk '/^VmHWM/ {print $2}' /proc/$pid/status 2>/dev/null || echo 0)"
kill -TERM $pid
for i in $(seq 1 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
wait $pid
echo "rc=$?"
)sh";

enum class Kind { Fifo, DevZero, Folder, Unreadable, Huge, Random };

struct Row {
  const char *file;  // below the data folder ("Ostrel/...") or the config folder ("ostrel/...")
  Kind kind;
};

const char *KindName(Kind k) {
  switch (k) {
    case Kind::Fifo: return "Fifo";
    case Kind::DevZero: return "LinkToDevZero";
    case Kind::Folder: return "Folder";
    case Kind::Unreadable: return "Unreadable";
    case Kind::Huge: return "Huge";
    case Kind::Random: return "RandomBytes";
  }
  return "?";
}

// The test's name says the row; ctest's list shows this too.
void PrintTo(const Row &row, std::ostream *os) { *os << row.file << " as " << KindName(row.kind); }

constexpr qint64 kHugeBytes = 100LL << 20;
constexpr char kFolderInside[] = "inside.txt";

// The bytes a row's file starts with (the huge file: these, then zeros up to 100 MB).
QByteArray Content(Kind kind) {
  if (kind == Kind::Random || kind == Kind::Huge) {
    QRandomGenerator gen(0x5eed);
    QByteArray b(64 * 1024, '\0');
    gen.fillRange(reinterpret_cast<quint32 *>(b.data()), b.size() / 4);
    return b;
  }
  return QByteArray("kept bytes of a file the viewer cannot read\n");
}

std::string Native(const QString &p) { return QFile::encodeName(p).toStdString(); }

// The viewer's user, its folders, its start and end.
class ViewerRig : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::App();
    const QString missing = xvfb_test::MissingScreenTool();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " missing (scripts/install-deps)";
    ASSERT_FALSE(QStandardPaths::findExecutable("setpriv").isEmpty()) << "setpriv missing (util-linux)";
    viewer_ = xvfb_test::ViewerBinary();
    ASSERT_TRUE(QFileInfo(viewer_).isExecutable()) << viewer_.toStdString();
    if (const QString why = xvfb_test::XvfbUnavailable(); !why.isEmpty())
      GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();
    // As root the viewer runs as nobody, whom mode 000 really keeps out; as anyone else it runs as
    // that user, for whom it does too.
    if (geteuid() == 0) {
      const passwd *pw = getpwnam("nobody");
      ASSERT_NE(pw, nullptr) << "no user nobody";
      uid_ = static_cast<int>(pw->pw_uid);
      gid_ = static_cast<int>(pw->pw_gid);
    }
    // mkdtemp makes it 0700 in /tmp, which the viewer's user can reach once it owns it.
    QByteArray tmpl = QFile::encodeName(QDir::tempPath() + "/ostrel-kept-XXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = QFile::decodeName(tmpl);
    for (const char *d : {"home", "config/ostrel", "data/Ostrel/documents", "cache", "runtime"})
      ASSERT_TRUE(QDir().mkpath(root_ + "/" + d));
    ASSERT_EQ(chmod(Native(root_ + "/runtime").c_str(), 0700), 0);
  }
  void TearDown() override {
    if (!root_.isEmpty()) QDir(root_).removeRecursively();
  }

  QString Path(const char *file) const {
    const QString f = QString::fromLatin1(file);
    return root_ + (f.startsWith("ostrel/") ? "/config/" : "/data/") + f;
  }

  // Gives everything below the root to the viewer's user (links themselves, not their targets).
  void GiveAway() {
    if (uid_ < 0) return;
    QDirIterator it(root_, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    ASSERT_EQ(lchown(Native(root_).c_str(), uid_, gid_), 0);
    while (it.hasNext()) ASSERT_EQ(lchown(Native(it.next()).c_str(), uid_, gid_), 0) << it.filePath().toStdString();
  }

  void Plant(const QString &path, Kind kind) {
    const std::string p = Native(path);
    switch (kind) {
      case Kind::Fifo:
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        break;
      case Kind::DevZero:
        ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0);
        break;
      case Kind::Folder: {
        ASSERT_TRUE(QDir().mkpath(path));
        QFile f(path + "/" + kFolderInside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Content(kind));
        break;
      }
      case Kind::Unreadable:
      case Kind::Random:
      case Kind::Huge: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(Content(kind)), Content(kind).size());
        // Sparse past the random head: 100 MB by the file's size, a few blocks on the disk.
        if (kind == Kind::Huge) {
          ASSERT_TRUE(f.resize(kHugeBytes));
        }
        break;
      }
    }
  }

  // The row's file set aside as it was.
  void ExpectSameAsPlanted(const QString &path, Kind kind) {
    struct stat st {};
    ASSERT_EQ(lstat(Native(path).c_str(), &st), 0) << path.toStdString();
    switch (kind) {
      case Kind::Fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        return;
      case Kind::DevZero:
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(QFileInfo(path).symLinkTarget(), "/dev/zero");
        return;
      case Kind::Folder: {
        ASSERT_TRUE(S_ISDIR(st.st_mode));
        QFile f(path + "/" + kFolderInside);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), Content(kind));
        return;
      }
      case Kind::Unreadable:
      case Kind::Random:
      case Kind::Huge: {
        ASSERT_TRUE(S_ISREG(st.st_mode));
        if (kind == Kind::Unreadable) {
          EXPECT_EQ(st.st_mode & 07777, 0u) << "the mode is left as it was";
        }
        const QByteArray head = Content(kind);
        EXPECT_EQ(st.st_size, kind == Kind::Huge ? kHugeBytes : head.size());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(head.size()), head);
        // The rest of the huge file: zeros, a megabyte at a time.
        const QByteArray zeros(1 << 20, '\0');
        for (qint64 left = st.st_size - head.size(); left > 0;) {
          const QByteArray chunk = f.read(std::min<qint64>(left, zeros.size()));
          ASSERT_EQ(chunk, zeros.left(chunk.size()));
          ASSERT_FALSE(chunk.isEmpty());
          left -= chunk.size();
        }
        return;
      }
    }
  }

  std::map<std::string, std::string> Run(bool expectAlert) {
    xvfb_test::GroupProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OSTREL_BIN", viewer_);
    env.insert("KEPT_ROOT", root_);
    env.insert("KEPT_UID", uid_ < 0 ? QString() : QString::number(uid_));
    env.insert("KEPT_EXPECT_ALERT", expectAlert ? "1" : "0");
    p.setProcessEnvironment(env);
    p.startGroup(xvfb_test::XRun(), {"-s", "-ac -screen 0 1280x800x24", "bash", "-c", kRowScript});
    EXPECT_TRUE(p.waitForFinished(300000));
    std::map<std::string, std::string> out;
    for (const QString &line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n')) {
      const int eq = line.indexOf('=');
      if (eq > 0) out[line.left(eq).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    QFile log(root_ + "/viewer.log");
    if (log.open(QIODevice::ReadOnly)) log_ = QString::fromLocal8Bit(log.readAll());
    // What the alerts were counted after: with none expected, the window drawn; either way, a
    // count that held still.
    if (!expectAlert && out["window"] == "1") {
      EXPECT_EQ(out["drawn"], "1") << "the main window never stood showing its pane\n" << log_.toStdString();
    }
    EXPECT_EQ(out["alerts_settled"], "1") << "the number of alerts never held still for 2 s\n" << log_.toStdString();
    return out;
  }

  QString viewer_, root_, log_;
  int uid_ = -1, gid_ = -1;
};

class KeptFiles : public ViewerRig, public ::testing::WithParamInterface<Row> {};

TEST_P(KeptFiles, TheViewerStartsTellsAndKeepsWhatItSetAside) {
  const Row row = GetParam();
  const QString path = Path(row.file);
  const bool userConfig = QString::fromLatin1(row.file).startsWith("ostrel/");
  Plant(path, row.kind);
  GiveAway();
  if (row.kind == Kind::Unreadable) {
    ASSERT_EQ(chmod(Native(path).c_str(), 0), 0);
  }

  std::map<std::string, std::string> r = Run(!userConfig);
  const std::string log = log_.toStdString();
  EXPECT_EQ(r["window"], "1") << "no main window within a minute\n" << log;
  EXPECT_EQ(r["rc"], "0") << "SIGTERM did not end the viewer with status 0\n" << log;
  ASSERT_FALSE(r["hwm_kb"].empty());
  EXPECT_LT(std::stol(r["hwm_kb"]), 300L * 1024) << "peak memory " << r["hwm_kb"] << " kB";

  const QFileInfo info(path);
  QStringList asides = info.dir().entryList({info.fileName() + ".corrupt-*"},
                                            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  if (userConfig) {
    EXPECT_EQ(r["alerts"], "0") << log;
    EXPECT_TRUE(asides.isEmpty()) << "the user's own settings file is never moved";
    // Random bytes are read as lines, and each line that is no setting is logged as such.
    const QString said = row.kind == Kind::Random ? QStringLiteral("settings: line ") : "settings: " + path;
    EXPECT_TRUE(log_.contains(said)) << "nothing logged about " << path.toStdString() << "\n" << log;
    ExpectSameAsPlanted(path, row.kind);
    return;
  }
  EXPECT_EQ(r["alerts"], "1") << "one alert tells about the file\n" << log;
  ASSERT_EQ(asides.size(), 1) << asides.join(' ').toStdString() << "\n" << log;
  const QString aside = info.dir().filePath(asides[0]);
  // What the alert says is logged with it: the file and where it went.
  EXPECT_TRUE(log_.contains("the user is told: " + path + " set aside as " + aside)) << log;
  ExpectSameAsPlanted(aside, row.kind);
}

// Files that hold passwords are 0600 after the viewer saved them, whatever mode they had; the
// recording and snapshot folders the viewer makes at its first start are 0700.
TEST_F(ViewerRig, SavedPasswordFilesArePrivateAndNewPictureFoldersTooWhateverTheUmask) {
  const QString list = Path("Ostrel/cameraList.data");
  const QString wall = Path("Ostrel/channelData.data");
  {
    ostrel::tree::CameraTree t(QStringLiteral("camera list"), QStringLiteral("auto search list"));
    ostrel::tree::SimpleNodeData cam = ostrel::tree::SimpleNodeData::nodeDataWithName(QStringLiteral("Door"));
    cam.container = false;
    cam.camID = QStringLiteral("123456789");
    cam.password = QStringLiteral("door-secret");
    t.insert({t.cameraList(), 0}, cam);
    const std::optional<std::vector<uint8_t>> bytes = ostrel::tree::EncodeCameraArchive(t.toArchive());
    ASSERT_TRUE(bytes);
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char *>(bytes->data()), static_cast<qint64>(bytes->size()));
  }
  {
    ostrel::view::ChannelDataStore store(wall);
    ostrel::view::WallRecords records;
    ASSERT_EQ(store.load(records), ostrel::view::ChannelDataStore::LoadResult::kCreated);
    records[0] = {QStringLiteral("Door"), QStringLiteral("123456789"), QStringLiteral("door-secret"), false, false};
    ASSERT_TRUE(store.save(records));
  }
  GiveAway();
  ASSERT_EQ(chmod(Native(list).c_str(), 0644), 0);
  ASSERT_EQ(chmod(Native(wall).c_str(), 0666), 0);

  std::map<std::string, std::string> r = Run(false);
  const std::string log = log_.toStdString();
  ASSERT_EQ(r["window"], "1") << log;
  EXPECT_EQ(r["alerts"], "0") << "nothing was set aside\n" << log;
  EXPECT_EQ(r["rc"], "0") << log;
  auto mode = [](const QString &p) {
    struct stat st {};
    return lstat(Native(p).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  EXPECT_EQ(mode(list), 0600u);
  EXPECT_EQ(mode(wall), 0600u);
  EXPECT_EQ(mode(Path("Ostrel")), 0700u);

  // The base folders the first start made, as the settings file names them.
  const ostrel::plist::ReadResult info = ostrel::plist::readFile(Path("Ostrel/ostrel_Info.plist"));
  ASSERT_EQ(info.status, ostrel::plist::ReadStatus::Ok) << info.error.toStdString();
  for (const char *key : {"recordingbookmark", "snapshotbookmark"}) {
    const ostrel::plist::Value *v = info.value->find(key);
    ASSERT_TRUE(v != nullptr && v->asData() != nullptr) << key;
    const QString folder = QString::fromUtf8(reinterpret_cast<const char *>(v->asData()->data()),
                                             static_cast<qsizetype>(v->asData()->size()));
    ASSERT_TRUE(folder.startsWith(root_ + "/home/")) << folder.toStdString();
    EXPECT_EQ(mode(folder), 0700u) << folder.toStdString();
    // and every folder the viewer made on the way there
    QDir up(folder);
    for (int depth = 0; depth < 8 && up.absolutePath() != root_ + "/home"; ++depth, up.cdUp())
      EXPECT_EQ(mode(up.absolutePath()), 0700u) << up.absolutePath().toStdString();
  }
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const char *file : {"Ostrel/cameraList.data", "Ostrel/channelData.data", "Ostrel/ostrel_Info.plist",
                           "Ostrel/dropbox_token", "Ostrel/documents/id_array.plist",
                           "Ostrel/documents/id_dictionary.plist", "ostrel/ostrel.conf"})
    for (Kind k : {Kind::Fifo, Kind::DevZero, Kind::Folder, Kind::Unreadable, Kind::Huge, Kind::Random})
      rows.push_back({file, k});
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  QString f = QFileInfo(QString::fromLatin1(info.param.file)).fileName();
  f.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
  return f.toStdString() + "_" + KindName(info.param.kind);
}

INSTANTIATE_TEST_SUITE_P(EachKeptFileEachWay, KeptFiles, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
