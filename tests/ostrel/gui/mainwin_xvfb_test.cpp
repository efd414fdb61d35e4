// The real viewer on a virtual X screen of its own: a screenshot in the camera-list mode, then
// Ctrl+P (xdotool) and a screenshot in local playback; both are kept as artifacts. The exact
// rectangles come from an in-process grab() of the same two states of the main window; the
// screenshots are sampled only as colour regions inside those rectangles: the three mode buttons
// at x 250/310/370 in the camera-list mode and 20/80/140 in playback, and the pan/tilt panel at
// the bottom of the left pane with its strip on top.
// Only an X server that cannot start skips the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "pictures/image_button.h"
#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "app/pan_tilt_panel.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/xvfb_support.h"

namespace {

using ostrel::app::MainWindow;

using xvfb_test::ArtifactDir;
using xvfb_test::Describe;
using xvfb_test::Distance;
using xvfb_test::kSame;
using xvfb_test::Mean;
using xvfb_test::MeanOf;
using xvfb_test::ViewerBinary;

// The rectangles and the grab of one state, in the coordinates of the window's content (the top
// bar's top-left corner), which the screenshot finds below the menu bar.
struct State {
  std::array<QRect, 3> modeButtons;  // playback, camera list, LAN search
  QRect panTilt, strip;
  QImage grab;
};

State Capture(MainWindow &w) {
  State s;
  QWidget *content = w.centralWidget();
  auto rectOf = [content](QWidget *child) { return QRect(child->mapTo(content, QPoint(0, 0)), child->size()); };
  s.modeButtons = {rectOf(w.playBackMenuButton()), rectOf(w.cameraListButton()), rectOf(w.localSearchListButton())};
  auto *panel = qobject_cast<ostrel::app::PanTiltPanel *>(w.panTiltWidget());
  if (panel != nullptr && panel->isVisible()) {
    s.panTilt = rectOf(panel);
    s.strip = rectOf(panel->hideButton());
  }
  s.grab = content->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return s;
}

// The steps after the viewer's start (ViewerScript): the first picture once the screen shows the
// camera-list mode's regions as the grab does (at most 30 s), Ctrl+P, then pictures until the
// playback menu button's corner changes (at most 30 s), then until the screen shows the playback
// mode's regions as its grab does (at most 30 s), the last one kept. The test's own checks judge
// the pictures kept; a wait that ran out says so on stderr.
const char kSteps[] = R"sh(
showing "$SHOT_LIST" "$LIST_REGIONS" || echo "the screen never showed the camera-list mode as grabbed" >&2
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
before=$(pixel "$SHOT_LIST" $((ox + 40)) $((oy + 26)))
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+p
for i in $(seq 1 60); do
  sleep 0.5
  import -window root "$SHOT_PLAY"
  if [[ $(pixel "$SHOT_PLAY" $((ox + 40)) $((oy + 26))) != "$before" ]]; then
    echo "switched"
    showing "$SHOT_PLAY" "$PLAY_REGIONS" || echo "the screen never showed the playback mode as grabbed" >&2
    break
  fi
done
kill -TERM $pid
wait $pid || true
)sh";

// The regions the test compares in one state: its mode buttons and, when shown, the pan/tilt
// panel's body below its strip and the strip, each shrunk as the comparison reads it.
std::vector<QRect> Regions(const State &s) {
  std::vector<QRect> regions(s.modeButtons.begin(), s.modeButtons.end());
  if (!s.panTilt.isEmpty()) {
    regions.push_back(s.panTilt.adjusted(0, 10, 0, 0));
    regions.push_back(s.strip);
  }
  for (QRect &r : regions) r = r.adjusted(3, 2, -3, -2);
  return regions;
}

TEST(MainwinXvfb, ModeButtonsAndPanTiltPanelOnTheScreen) {
  gui_test::App();
  const QString missing = xvfb_test::MissingScreenTool();
  ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " missing (scripts/install-deps)";
  const QString viewer = ViewerBinary();
  ASSERT_TRUE(QFileInfo(viewer).isExecutable()) << "the viewer is not built at " << viewer.toStdString();

  // Xvfb itself: the only reason to skip.
  if (const QString why = xvfb_test::XvfbUnavailable(); !why.isEmpty())
    GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();

  // The same two states in process: the window as the viewer builds it, with its pan/tilt panel.
  MainWindow window;
  ostrel::app::buildPanTilt(&window);
  window.buildViewMenu();
  window.show();
  QCoreApplication::processEvents();
  const State list = Capture(window);
  window.showPlayBackListScrollView();
  QCoreApplication::processEvents();
  const State play = Capture(window);
  const int pane = MainWindow::kPaneHeight;
  const int bar = ostrel::app::UpView::kHeight;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.modeButtons[i], QRect(250 + 60 * i, 6, 40, 40)) << "camera-list mode button " << i;
    EXPECT_EQ(play.modeButtons[i], QRect(20 + 60 * i, 6, 40, 40)) << "playback mode button " << i;
  }
  ASSERT_FALSE(list.panTilt.isEmpty());
  EXPECT_EQ(list.panTilt, QRect(2, bar + pane - 140, 226, 140)) << "at the bottom of the left pane";
  EXPECT_EQ(list.strip, QRect(2, list.panTilt.top(), 226, 10)) << "its strip on top";
  EXPECT_TRUE(play.panTilt.isEmpty()) << "the playback list fills the pane";

  const QString shots = ArtifactDir();
  const QString shotList = shots + QStringLiteral("/mainwin-camera-list.png");
  const QString shotPlay = shots + QStringLiteral("/mainwin-local-playback.png");
  QFile::remove(shotList);
  QFile::remove(shotPlay);
  xvfb_test::GroupProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OSTREL_BIN"), viewer);
  env.insert(QStringLiteral("SHOT_LIST"), shotList);
  env.insert(QStringLiteral("SHOT_PLAY"), shotPlay);
  env.insert(QStringLiteral("LIST_REGIONS"), xvfb_test::RegionColours(list.grab, Regions(list)));
  env.insert(QStringLiteral("PLAY_REGIONS"), xvfb_test::RegionColours(play.grab, Regions(play)));
  run.setProcessEnvironment(env);
  run.startGroup(xvfb_test::XRun(),
                 {"-s", "-screen 0 1280x800x24", "bash", "-c", xvfb_test::ViewerScript(kSteps)});
  ASSERT_TRUE(run.waitForFinished(300000)) << "the viewer run did not end";
  const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
  const std::string err = run.readAllStandardError().right(3000).toStdString();
  ASSERT_EQ(run.exitCode(), 0) << out.toStdString() << err;
  ASSERT_TRUE(out.contains(QStringLiteral("switched"))) << "Ctrl+P changed nothing on the screen\n" << err;
  const QRegularExpressionMatch g = QRegularExpression(QStringLiteral("geometry (\\d+) (\\d+) (\\d+) (\\d+)")).match(out);
  ASSERT_TRUE(g.hasMatch()) << out.toStdString();
  const int x = g.captured(1).toInt(), y = g.captured(2).toInt(), height = g.captured(4).toInt();
  ASSERT_EQ(g.captured(3).toInt(), MainWindow::kWidth);
  // The content is 716 high; a menu bar drawn in the window sits above it.
  const QPoint origin(x, y + height - MainWindow::kHeight);

  struct Shot {
    const char *name;
    const State &state;
    QImage screen;
  };
  const Shot shotsTaken[] = {{"camera list", list, QImage(shotList).convertToFormat(QImage::Format_RGB32)},
                             {"local playback", play, QImage(shotPlay).convertToFormat(QImage::Format_RGB32)}};
  for (const Shot &s : shotsTaken) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.screen.isNull());
    for (const QRect &inner : Regions(s.state)) {
      const Mean want = MeanOf(s.state.grab, inner);
      const Mean got = MeanOf(s.screen, inner.translated(origin));
      ASSERT_TRUE(want.valid && got.valid);
      EXPECT_LE(Distance(want, got), kSame) << "region " << inner.x() << "," << inner.y() << " " << inner.width()
                                            << "x" << inner.height() << " (inside): grab " << Describe(want)
                                            << ", screen " << Describe(got);
    }
  }
  // A wait of the script that ran out said so there.
  if (::testing::Test::HasFailure()) std::cerr << "the viewer run's errors:\n" << err << "\n";
  // The mode buttons' regions tell the two modes apart: where the camera-list mode shows its
  // buttons, the playback mode shows something else, on the screen as in the grab. Both modes
  // show button plates of one look there, so the pictures are told apart pixel by pixel.
  for (int i = 0; i < 3; ++i) {
    const QRect inner = list.modeButtons[i].adjusted(3, 2, -3, -2);
    ASSERT_GT(xvfb_test::DifferingShare(list.grab, inner, play.grab, inner), 0.15) << "button " << i;
    EXPECT_GT(xvfb_test::DifferingShare(shotsTaken[0].screen, inner.translated(origin), shotsTaken[1].screen,
                                        inner.translated(origin)),
              0.1)
        << "button " << i;
  }
}

}  // namespace
