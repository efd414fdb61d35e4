// The helpers of the viewer's end-to-end roads (viewer_roads.h).
#include "ostrel/gui/viewer_roads.h"

#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTcpSocket>

#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "peers/engine_replies.h"
#include "tree/camera_list_file.h"
#include "tree/tree_archive.h"

namespace viewer_roads {

namespace {

// The user's web browser at the Dropbox sign-in page: it follows the page's redirect back to the
// viewer. As browsers do, it also connects to the site ahead of need and leaves that connection
// idle (Qt's own network access sometimes does the same around the redirect), so the roads meet a
// server that must answer the page and the token exchange beside a connection that says nothing.
class Browser : public QObject {
  Q_OBJECT

 public slots:
  void open(const QUrl &url) {
    auto *ahead = new QTcpSocket(this);
    ahead->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    // Connected before the page is asked for, so the server has the idle connection first.
    ahead->waitForConnected(5000);
    QNetworkReply *r = net_.get(QNetworkRequest(url));
    connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
  }

 private:
  QNetworkAccessManager net_;
};

}  // namespace

// From the build's own record of the source tree: a compiler cache may leave __FILE__ relative to
// the build folder, which the test process does not run in.
std::string TestsDir() { return std::string(OSTREL_SOURCE_ROOT) + "/tests"; }

void ViewerRoads::ForgetTheLanSearch() {
  const peer::Bytes nothing = peer::replies::LanSearch({});
  ostrel::link::ShareData::instance()->handleDatagram(
      QByteArray(reinterpret_cast<const char *>(nothing.data()), static_cast<qsizetype>(nothing.size())));
}

std::string ViewerRoads::HostAddresses() {
  QStringList lines;
  for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
    lines << i.name();
    for (const QNetworkAddressEntry &e : i.addressEntries())
      if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) lines << i.name() + QLatin1Char(' ') + e.ip().toString();
  }
  lines.sort();
  return lines.join(QStringLiteral(", ")).toStdString();
}

void ViewerRoads::BecomeANewUser() {
  savedEnvironment_.clear();
  for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char *was = getenv(name);
    savedEnvironment_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
  }
  const QString home = dir_.filePath(QStringLiteral("home"));
  QDir().mkpath(home);
  setenv("HOME", home.toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit().constData(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").toLocal8Bit().constData(), 1);
}

void ViewerRoads::RestoreTheUser() {
  for (const auto &[name, value] : savedEnvironment_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  savedEnvironment_.clear();
}

QByteArray MakeStream(const QString &dir, const QString &name, const char *size, int seconds) {
  const QString ts = dir + "/" + name + ".ts";
  const QString cmd =
      QString("ffmpeg -v error -y -f lavfi -i testsrc2=size=%1:rate=15 -f lavfi -i sine=frequency=440:sample_rate=8000"
              " -t %2 -map 0:v -map 1:a -c:v libx264 -bf 0 -x264-params keyint=15:min-keyint=15:scenecut=0"
              " -bsf:v filter_units=remove_types=6 -c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800"
              " -f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 -omit_video_pes_length 0"
              " -pes_payload_size 0 '%3'")
          .arg(size)
          .arg(seconds)
          .arg(ts);
  const int st = system(cmd.toLocal8Bit().constData());
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
  QFile f(ts);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteRecording(const QString &path, const QByteArray &ts) {
  ostrel::media::FrameStore fs;
  if (!fs.openLive(QFile::encodeName(path).toStdString())) return false;
  ostrel::media::ChannelState state(2);
  state.database = &fs;
  state.gRecordingFlag = 1;
  const auto *b = reinterpret_cast<const uint8_t *>(ts.constData());
  for (qsizetype off = 0; off < ts.size(); off += 1316)
    ostrel::media::GoTSParser(state, b + off, static_cast<size_t>(std::min<qsizetype>(1316, ts.size() - off)));
  ostrel::media::finishStream(state);
  fs.close();
  return true;
}

peer::Bytes Unreadable() {
  peer::Bytes b(188 * 20, 0xA5);
  for (size_t at = 0; at < b.size(); at += 188) b[at] = 0x47;
  return b;
}

peer::Bytes StartTimes(std::initializer_list<uint32_t> times) {
  peer::Bytes list;
  for (uint32_t t : times)
    for (int k = 0; k < 4; ++k) list.push_back(static_cast<uint8_t>(t >> (8 * k)));
  list.resize((list.size() + 187) / 188 * 188, 0);
  return list;
}

bool WriteCameraList(const std::vector<ListedCamera> &cameras) {
  ostrel::tree::ArchivedNode list;
  list.name = "camera list";
  list.writeChildren = true;
  for (const ListedCamera &c : cameras) {
    ostrel::tree::ArchivedNode cam;
    cam.isFolder = false;
    cam.name = c.name;
    cam.camID = c.camID;
    cam.password = c.password;
    cam.modelID = c.model;
    list.children.push_back(cam);
  }
  return WriteCameraListOf(list);
}

bool WriteCameraListOf(const ostrel::tree::ArchivedNode &list) {
  ostrel::tree::ArchivedNode search;
  search.name = "auto search list";
  ostrel::tree::ArchivedNode root;
  root.name = "Name";
  root.writeChildren = true;
  root.children = {list, search};
  const auto bytes = ostrel::tree::EncodeCameraArchive(root);
  const QString path = ostrel::tree::CameraListFile::defaultPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return bytes && f.open(QIODevice::WriteOnly) &&
         f.write(reinterpret_cast<const char *>(bytes->data()), static_cast<qint64>(bytes->size())) ==
             static_cast<qint64>(bytes->size());
}

void ViewerRoads::OpenLinksInABrowser() {
  browser_ = std::make_unique<Browser>();
  QDesktopServices::setUrlHandler(QStringLiteral("http"), browser_.get(), "open");
}

}  // namespace viewer_roads

#include "viewer_roads.moc"
