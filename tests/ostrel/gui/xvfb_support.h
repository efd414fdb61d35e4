// What the screen tests on a virtual X server share: where the built viewer and the artifacts
// folder are, and mean colours of screen regions compared channel by channel.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace xvfb_test {

// The running test binary, and its folder.
inline QString SelfPath() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? QString::fromLocal8Bit(self, int(n)) : QString();
}
inline QString SelfDir() {
  const QString self = SelfPath();
  return self.isEmpty() ? QString() : QFileInfo(self).absolutePath();
}

// The build puts the viewer in Ostrel/ beside the tests folder.
inline QString ViewerBinary() { return QDir(SelfDir()).absoluteFilePath(QStringLiteral("../Ostrel/ostrel")); }

inline QString ArtifactDir() {
  const QString env = qEnvironmentVariable("OSTREL_ARTIFACT_DIR");
  const QString dir = env.isEmpty() ? SelfDir() + QStringLiteral("/artifacts") : env;
  QDir().mkpath(dir);
  return dir;
}

// A child run in a process group of its own and ended whole. The X server XRun() starts, and
// whatever its command starts (the viewer), are not children of this process: killing the runner
// alone (QProcess::kill, or QProcess's destructor on a test's failure) leaves them running. end(),
// and the destructor, send SIGTERM to the group, and SIGKILL to what is left after a few seconds.
class GroupProcess : public QProcess {
 public:
  GroupProcess() {
    setChildProcessModifier([] { setpgid(0, 0); });
  }
  ~GroupProcess() override { end(); }
  GroupProcess(const GroupProcess &) = delete;
  GroupProcess &operator=(const GroupProcess &) = delete;

  void startGroup(const QString &program, const QStringList &arguments) {
    start(program, arguments);
    if (waitForStarted(10000)) group_ = static_cast<pid_t>(processId());
  }

  void end() {
    if (group_ <= 0) return;
    if (::kill(-group_, SIGTERM) == 0) {
      waitForFinished(5000);
      QElapsedTimer t;
      t.start();
      while (::kill(-group_, 0) == 0 && t.elapsed() < 5000) QThread::msleep(20);
      ::kill(-group_, SIGKILL);
    }
    waitForFinished(2000);
    group_ = 0;
  }

 private:
  pid_t group_ = 0;
};

// A bash script for XRun(): starts $OSTREL_BIN (its output kept for a failure's message), waits
// for its main window to stand at its place showing its pane (viewer_window.sh's window_ready:
// the viewer's start with the pane's own ground below the camera list), defines fail(), sets $win,
// the window's X, Y, WIDTH and HEIGHT (also printed as "geometry ...") and its content's top-left
// corner on the screen ox, oy, then runs `steps`. The viewer is killed when the script ends.
//
// For the steps, `showing SHOT REGIONS` takes pictures of the screen into SHOT until every region
// of REGIONS (RegionColours' lines) shows its colour there, each channel within 24 (kSame), at most
// 30 s; it fails when that never came, the last picture kept for the test's own checks.
inline QString ViewerScript(const char *steps) {
  static const char kStart[] = R"sh(
set -euo pipefail
fail() { echo "FAIL: $*" >&2; cat "$log" >&2 || true; exit 1; }
log=$(mktemp)
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
"$OSTREL_BIN" >"$log" 2>&1 &
pid=$!
trap "kill -KILL $pid 2>/dev/null || true; rm -f $log" EXIT
source ")sh" OSTREL_PEERS_SOURCE_DIR R"sh(/../scripts_viewer/lib/viewer_window.sh"
win=$(main_window) || fail "no window"
window_ready "$win" || fail "the window never stood at one place showing its pane"
eval "$(xdotool getwindowgeometry --shell "$win")"
echo "geometry $X $Y $WIDTH $HEIGHT"
ox=$X; oy=$((Y + HEIGHT - 716))
shows() {
  local x y w h r g b got gr gg gb d
  while read -r x y w h r g b; do
    [[ -n $x ]] || continue
    got=$(convert "$1" -crop "${w}x${h}+$((ox + x))+$((oy + y))" +repage \
      -format "%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)]" info:) || return 1
    read -r gr gg gb <<<"$got"
    for d in $((gr - r)) $((gg - g)) $((gb - b)); do ((d <= 24 && d >= -24)) || return 1; done
  done <<<"$2"
}
showing() {
  local t
  for t in $(seq 60); do
    import -window root "$1" && shows "$1" "$2" && return 0
    sleep 0.5
  done
  return 1
}
)sh";
  return QString::fromLatin1(kStart) + QString::fromLatin1(steps);
}

// Runs a command on a virtual X screen of its own whose display the X server chooses itself, so
// runs side by side never share one: `XRun() -s "-screen 0 WxHxD" CMD...`.
inline QString XRun() { return QStringLiteral(OSTREL_SOURCE_ROOT "/tests/xvfb/run"); }

// The first of the screen tools the viewer's screen tests drive that is not installed; empty when
// all are.
inline QString MissingScreenTool() {
  for (const char *tool : {"Xvfb", "xdotool", "import", "convert"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return QString::fromLatin1(tool);
  return QString();
}

// Why no virtual X server can start here (the only reason these tests skip); empty when one can.
inline QString XvfbUnavailable() {
  GroupProcess probe;
  probe.startGroup(XRun(), {"-s", "-screen 0 1280x800x24", "true"});
  if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
    const QString why = QString::fromLocal8Bit(probe.readAllStandardError().right(500));
    return why.isEmpty() ? QStringLiteral("the X server did not start") : why;
  }
  return QString();
}

// The environment for this test binary run again for some of its own tests: the shard this
// process runs is not the child's (a child told "shard 3 of 3" of a one-test filter runs nothing).
inline QProcessEnvironment ChildTestEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *key : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
    env.remove(QString::fromLatin1(key));
  return env;
}

// True in the process InOwnProcess starts for a test.
inline bool InsideOwnProcess() { return qEnvironmentVariableIsSet("OSTREL_TEST_OWN_PROCESS"); }

// True inside a process of its own for the running test, started with `extra` added to its
// environment; outside it, runs the binary again for this one test, adds the child's failures here
// and returns false (the caller then returns). For what a process reads once, such as OpenAL its
// sound drivers, when an earlier test of the suite may already have read it. Given a `screen` (such
// as "1280x800x24"), that process runs under XRun() on a screen of that size with the xcb
// platform: a test that makes its application object on a screen of its own needs the screen to
// outlive the application, which lives as long as the process.
inline bool InOwnProcess(const QProcessEnvironment &extra, const QString &screen = QString()) {
  if (InsideOwnProcess()) return true;
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
  QProcessEnvironment env = ChildTestEnvironment();
  for (const QString &key : extra.keys()) env.insert(key, extra.value(key));
  env.insert(QStringLiteral("OSTREL_TEST_OWN_PROCESS"), QStringLiteral("1"));
  QStringList run{SelfPath(), QStringLiteral("--gtest_filter=") + name};
  if (!screen.isEmpty()) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run = QStringList{XRun(), QStringLiteral("-s"), QStringLiteral("-screen 0 ") + screen} + run;
  }
  GroupProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.startGroup(run.first(), run.mid(1));
  const bool finished = child.waitForFinished(240000);
  const QString out = QString::fromLocal8Bit(child.readAll());
  EXPECT_TRUE(finished) << "the test's own process did not end\n" << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
  return false;
}

// The mean colour of a rectangle; invalid when it leaves the image.
struct Mean {
  double r = 0, g = 0, b = 0;
  bool valid = false;
};
inline Mean MeanOf(const QImage &img, QRect rect) {
  Mean m;
  if (rect.isEmpty() || !img.rect().contains(rect)) return m;
  double n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      m.r += qRed(p), m.g += qGreen(p), m.b += qBlue(p);
      ++n;
    }
  m.r /= n, m.g /= n, m.b /= n;
  m.valid = true;
  return m;
}
inline double Distance(const Mean &a, const Mean &b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}
inline std::string Describe(const Mean &m) {
  if (!m.valid) return "outside";
  return "(" + std::to_string(int(m.r)) + "," + std::to_string(int(m.g)) + "," + std::to_string(int(m.b)) + ")";
}

// REGIONS for ViewerScript's `showing`: a line "x y w h r g b" per region (in the window's content,
// as the test's own checks read it) with its mean colour in `grab`, rounded.
inline QString RegionColours(const QImage &grab, const std::vector<QRect> &regions) {
  QString lines;
  for (const QRect &r : regions) {
    const Mean m = MeanOf(grab, r);
    lines += QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                 .arg(r.x())
                 .arg(r.y())
                 .arg(r.width())
                 .arg(r.height())
                 .arg(std::lround(m.r))
                 .arg(std::lround(m.g))
                 .arg(std::lround(m.b));
  }
  return lines;
}

// The share of the pixels of two equally large regions that differ by more than `levels` in some
// channel; 0 when a region leaves its image.
inline double DifferingShare(const QImage &a, QRect ra, const QImage &b, QRect rb, int levels = 24) {
  if (ra.size() != rb.size() || ra.isEmpty() || !a.rect().contains(ra) || !b.rect().contains(rb)) return 0;
  int differ = 0;
  for (int y = 0; y < ra.height(); ++y)
    for (int x = 0; x < ra.width(); ++x) {
      const QRgb p = a.pixel(ra.x() + x, ra.y() + y), q = b.pixel(rb.x() + x, rb.y() + y);
      differ += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > levels;
    }
  return double(differ) / (ra.width() * ra.height());
}

// True when the X screen shows, at the place of `rect` of `w` (in w's own coordinates), what `w`
// draws there: at most 2 % of the pixels differ by more than 24 levels in a channel. A window not
// yet mapped, not yet drawn, or not standing where Qt placed it shows something else there.
inline bool ScreenShows(QWidget *w, const QRect &rect) {
  QScreen *screen = w != nullptr ? w->screen() : nullptr;
  if (screen == nullptr || rect.isEmpty()) return false;
  const QImage drawn = w->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = w->mapToGlobal(rect.topLeft());
  const QImage shown =
      screen->grabWindow(0, at.x(), at.y(), rect.width(), rect.height()).toImage().convertToFormat(QImage::Format_RGB32);
  if (drawn.isNull() || shown.size() != drawn.size()) return false;
  return DifferingShare(drawn, drawn.rect(), shown, shown.rect()) <= 0.02;
}

// Two regions agree when their mean colours are within this of each other in every channel;
// regions told apart must be further apart than twice that.
inline constexpr double kSame = 24;

}  // namespace xvfb_test
