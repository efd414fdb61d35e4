// The settings panel on a real X server: an Xvfb of its own (xvfb_test::XRun), the panel_gallery
// tool (built beside this binary) showing the real panel with one native X window per widget.
// Three checks that do not take Qt's word for anything:
//   - the window tree (xwininfo) puts a dozen controls where their bottom-left frames say, flipped
//     into X's top-left coordinates by this test's own arithmetic;
//   - clicks sent through the X server (xdotool) on a page item and a check box reach the handlers;
//   - pixels read back from the screen (ImageMagick's import): a bordered label's white frame, a
//     green page item, a grey not-supported schedule row, the blue start-time field.
// Only an X server that cannot start skips these tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/gui/xvfb_support.h"

namespace {

constexpr int kPanelHeight = 664;  // the panel's design height: frames are measured up from its bottom

using xvfb_test::SelfDir;

// One X server on a display number no other run has (xvfb_test::XRun). Its command says the
// display and then waits for its input to close: closing it ends the command, and with it the server.
class XServer {
 public:
  ~XServer() {
    if (x_.state() != QProcess::NotRunning) {
      x_.closeWriteChannel();
      x_.waitForFinished(10000);
    }
  }
  // Empty on success, else why the server did not come up.
  QString start() {
    x_.startGroup(xvfb_test::XRun(), {"-s", "-screen 0 1280x900x24", "sh", "-c", R"(echo "$DISPLAY"; exec cat >/dev/null)"});
    if (x_.state() == QProcess::NotRunning) return "the X server's runner cannot be started: " + x_.errorString();
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n') && t.elapsed() < 120000) {
      if (!x_.waitForReadyRead(200) && x_.state() == QProcess::NotRunning)
        return "the X server did not start: " + QString::fromLocal8Bit(x_.readAllStandardError().right(500));
      out += x_.readAllStandardOutput();
    }
    display_ = QString::fromLatin1(out.trimmed());
    if (!QRegularExpression(QStringLiteral("^:[0-9]+$")).match(display_).hasMatch()) return "no display was named: " + display_;
    return {};
  }
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DISPLAY", display_);
    e.remove("XAUTHORITY");
    return e;
  }
  // Runs an X client to its end; its standard output, or a failure.
  QByteArray run(const QString &program, const QStringList &args, bool *ok) const {
    QProcess p;
    p.setProcessEnvironment(env());
    p.start(program, args);
    *ok = p.waitForStarted(10000) && p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
          p.exitCode() == 0;
    const QByteArray out = p.readAllStandardOutput();
    if (!*ok) ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    return out;
  }

 private:
  xvfb_test::GroupProcess x_;
  QString display_;
};

// The panel_gallery tool in serve mode: "show <state>" lays a state out, "call ..." lines report
// the handlers the panel called.
class GalleryProcess {
 public:
  ~GalleryProcess() {
    if (p_.state() != QProcess::NotRunning) {
      p_.write("quit\n");
      if (!p_.waitForFinished(5000)) p_.kill();
      p_.waitForFinished(2000);
    }
  }
  bool start(const XServer &x, bool nativeWindows) {
    QProcessEnvironment env = x.env();
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (nativeWindows) env.insert("QT_USE_NATIVE_WINDOWS", "1");
    else env.remove("QT_USE_NATIVE_WINDOWS");
    p_.setProcessEnvironment(env);
    p_.start(SelfDir() + "/panel_gallery", {"--serve"});
    if (!p_.waitForStarted(10000)) {
      ADD_FAILURE() << "panel_gallery does not start from " << SelfDir().toStdString() << ": "
                    << p_.errorString().toStdString();
      return false;
    }
    return waitFor("ready");
  }
  bool show(const std::string &state) {
    p_.write(QByteArray::fromStdString("show " + state + "\n"));
    return waitFor("shown " + state);
  }
  bool sync() {
    p_.write("sync\n");
    return waitFor("synced");
  }
  // Waits (at most a minute) for an output line, reading past the lines already seen.
  bool waitFor(const std::string &line) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
      for (; next_ < lines_.size(); ++next_)
        if (lines_[next_] == line) {
          ++next_;
          return true;
        }
      if (!p_.waitForReadyRead(200) && p_.state() == QProcess::NotRunning) break;
      buffer_ += p_.readAllStandardOutput();
      for (qsizetype nl; (nl = buffer_.indexOf('\n')) >= 0; buffer_.remove(0, nl + 1))
        lines_.push_back(buffer_.left(nl).toStdString());
    }
    ADD_FAILURE() << "panel_gallery never said \"" << line << "\"; stderr: "
                  << p_.readAllStandardError().right(2000).toStdString();
    return false;
  }
  std::vector<std::string> callsSince(size_t from) const {
    std::vector<std::string> calls;
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].rfind("call ", 0) == 0) calls.push_back(lines_[i].substr(5));
    return calls;
  }
  size_t mark() const { return lines_.size(); }

 private:
  QProcess p_;
  QByteArray buffer_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

struct Frame {
  int x, y, w, h;  // bottom-left origin, in the panel
};

class PanelOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString why = x_.start();
    if (!why.isEmpty()) GTEST_SKIP() << "no X server for the screen checks: " << why.toStdString();
    ASSERT_TRUE(QFileInfo::exists(SelfDir() + "/panel_gallery")) << "panel_gallery is built beside the tests";
    ASSERT_TRUE(gallery_.start(x_, nativeWindows()));
  }
  // One X window per widget, so the window tree shows every control. Their contents are not
  // composed into one picture on a server without a compositor, so the pixel checks use the
  // usual single window.
  virtual bool nativeWindows() const { return true; }

  // Absolute X geometry of every window in the tree, by name. Native children without a name of
  // their own carry their top level's, and Qt adds a 1x1 leader window of that name too: of
  // several windows with one name the largest stands for it.
  std::map<std::string, QRect> windowTree() {
    bool ok = false;
    const QString tree = QString::fromLocal8Bit(x_.run("xwininfo", {"-root", "-tree"}, &ok));
    std::map<std::string, QRect> windows;
    static const QRegularExpression line(
        R"re("([^"]*)"[^\n]*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    for (auto match = line.globalMatch(tree); match.hasNext();) {
      const auto m = match.next();
      const QRect r(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
      auto [it, fresh] = windows.emplace(m.captured(1).toStdString(), r);
      if (!fresh && r.width() * r.height() > it->second.width() * it->second.height()) it->second = r;
    }
    return windows;
  }
  // Where the panel's top-left corner is on the screen.
  QPoint panelOrigin() {
    const auto tree = windowTree();
    auto it = tree.find("panel_gallery");
    EXPECT_NE(it, tree.end()) << "the panel's window is not in the tree";
    return it == tree.end() ? QPoint() : it->second.topLeft();
  }
  // A frame flipped into screen coordinates.
  static QRect onScreen(QPoint origin, Frame f) {
    return QRect(origin.x() + f.x, origin.y() + kPanelHeight - f.y - f.h, f.w, f.h);
  }
  QImage screenshot() {
    bool ok = false;
    const QByteArray png = x_.run("import", {"-window", "root", "png:-"}, &ok);
    QImage img;
    EXPECT_TRUE(img.loadFromData(png, "PNG")) << "import gave no PNG";
    return img.convertToFormat(QImage::Format_RGB32);
  }
  void click(QPoint at) {
    bool ok = false;
    x_.run("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"}, &ok);
  }

  XServer x_;
  GalleryProcess gallery_;
};

bool anyPixel(const QImage &img, const QRect &r, const std::function<bool(QColor)> &pred) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (img.rect().contains(x, y) && pred(img.pixelColor(x, y))) return true;
  return false;
}
bool isGreen(QColor c) { return c.green() > 200 && c.red() < 80 && c.blue() < 80; }
bool isGrey(QColor c) {
  return std::abs(c.red() - 128) < 20 && std::abs(c.green() - 128) < 20 && std::abs(c.blue() - 128) < 20;
}
// The chosen time's light blue (the panel's chosen-text colour), told apart from white text and grey
// edges by its red well below its blue.
bool isBlue(QColor c) { return c.blue() > 200 && c.red() < 170 && c.green() > 140 && c.green() < 215; }

// The e-mail alarm page with the schedule group of the page list open (a camera with a speaker,
// no cloud recording): frames as the construction and the page list give them.
const std::map<std::string, Frame> kEmailPageFrames = {
    {"updateButton", {655, 570, 55, 34}},
    {"cameraSettingTitle", {377, 560, 200, 50}},
    {"header0", {30, 500, 200, 40}},
    {"header2", {30, 420, 200, 40}},
    {"item13", {30, 380, 200, 40}},
    {"item16", {30, 260, 200, 40}},
    {"email0", {275, 500, 420, 40}},
    {"email2", {275, 430, 420, 40}},
    {"email3", {510, 430, 180, 40}},
    {"email10", {275, 210, 420, 40}},
    {"email15", {510, 100, 180, 40}},
    {"emailTriggerCheckButton", {620, 500, 90, 40}},
    {"sendEmailCheckButton", {620, 210, 90, 40}},
};

TEST_F(PanelOnXvfb, NativeWindowsStandWhereTheirFramesSay) {
  ASSERT_TRUE(gallery_.show("page_email_alarm"));
  const auto tree = windowTree();
  auto panel = tree.find("panel_gallery");
  ASSERT_NE(panel, tree.end());
  EXPECT_EQ(panel->second.size(), QSize(725, kPanelHeight));
  for (const auto &[name, frame] : kEmailPageFrames) {
    auto it = tree.find("panel_gallery." + name);
    ASSERT_NE(it, tree.end()) << name << " has no named window";
    const QRect want = onScreen(panel->second.topLeft(), frame), got = it->second;
    EXPECT_LE(std::abs(got.x() - want.x()), 1) << name;
    EXPECT_LE(std::abs(got.y() - want.y()), 1) << name;
    EXPECT_LE(std::abs(got.width() - want.width()), 1) << name;
    EXPECT_LE(std::abs(got.height() - want.height()), 1) << name;
  }
}

TEST_F(PanelOnXvfb, ClicksThroughTheServerReachTheHandlers) {
  ASSERT_TRUE(gallery_.show("page_email_alarm"));
  const QPoint origin = panelOrigin();
  const size_t from = gallery_.mark();
  click(onScreen(origin, kEmailPageFrames.at("item13")).center());
  ASSERT_TRUE(gallery_.waitFor("call textFiledClicked 13"));
  // A check box takes its click at the middle of its frame, where its indicator is.
  click(onScreen(origin, kEmailPageFrames.at("emailTriggerCheckButton")).center());
  ASSERT_TRUE(gallery_.waitFor("call checkButtonClicked emailTriggerCheckButton"));
  // A bordered label without a handler stays silent.
  click(onScreen(origin, {300, 500, 100, 40}).center());
  ASSERT_TRUE(gallery_.sync());
  EXPECT_EQ(gallery_.callsSince(from),
            std::vector<std::string>({"textFiledClicked 13", "checkButtonClicked emailTriggerCheckButton"}));
}

class PanelOnXvfbScreen : public PanelOnXvfb {
 protected:
  bool nativeWindows() const override { return false; }
};

TEST_F(PanelOnXvfbScreen, ScreenPixelsShowFramesAndTextColours) {
  ASSERT_TRUE(gallery_.show("page_email_alarm"));
  QPoint origin = panelOrigin();
  QImage img = screenshot();
  ASSERT_FALSE(img.isNull());
  const QRect header = onScreen(origin, {30, 500, 200, 40});
  EXPECT_EQ(img.pixelColor(header.center().x(), header.top()), QColor(Qt::white)) << "top edge of a header";
  EXPECT_EQ(img.pixelColor(header.left(), header.center().y()), QColor(Qt::white)) << "left edge of a header";
  EXPECT_TRUE(anyPixel(img, onScreen(origin, {30, 380, 200, 40}).adjusted(2, 2, -2, -2), isGreen)) << "page item";
  EXPECT_FALSE(anyPixel(img, header.adjusted(2, 2, -2, -2), isGreen)) << "a header is white, not green";

  // Every schedule flag off: the e-mail section's not-supported row is the first under its
  // header, at 900 in the 980-high document whose top shows in the scroll view at (270, 40, 455, 500).
  ASSERT_TRUE(gallery_.show("scheduling_all_off"));
  img = screenshot();
  const int documentTop = kPanelHeight - 540;
  const QRect notSupported(origin.x() + 270 + 10, origin.y() + documentTop + (980 - 900 - 40), 420, 40);
  EXPECT_TRUE(anyPixel(img, notSupported.adjusted(2, 2, -2, -2), isGrey)) << "not-supported row";

  ASSERT_TRUE(gallery_.show("page_scheduling_times"));
  img = screenshot();
  EXPECT_TRUE(anyPixel(img, onScreen(origin, {350, 500, 250, 40}).adjusted(2, 2, -2, -2), isBlue)) << "start time";
  EXPECT_FALSE(anyPixel(img, onScreen(origin, {350, 460, 250, 40}).adjusted(2, 2, -2, -2), isBlue)) << "end time";
}

}  // namespace
