// The main window's start-up steps land at their places in the shell's list and build what
// they name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>

#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "app/pan_tilt_panel.h"
#include "app/startup_sequence.h"
#include "ostrel/gui/gui_test_support.h"

namespace ostrel::app {
namespace {

using gui_test::App;

// The five base steps stand for the shell's list; insertMainWindowSteps has to put the pan/tilt
// step after "wall" and the view-menu step after "menu", as the expected names show.
TEST(MainwinStartup, StepsJoinTheShellsList) {
  App();
  std::unique_ptr<MainWindow> win;
  StartupSequence seq;
  seq.append(QStringLiteral("main window"), [&] {
    win = std::make_unique<MainWindow>();
    return true;
  });
  seq.append(QStringLiteral("wall"), [] { return true; });
  seq.append(QStringLiteral("sound"), [] { return true; });
  seq.append(QStringLiteral("menu"), [] { return true; });
  seq.append(QStringLiteral("splash"), [] { return true; });
  // win is still null here and is only built when the first step runs, so the inserted steps get a
  // getter for the window rather than the pointer itself.
  ASSERT_TRUE(insertMainWindowSteps(seq, [&] { return win.get(); }));
  EXPECT_EQ(seq.names(), (QStringList{"main window", "wall", kPanTiltStep, "sound", "menu", kViewMenuStep, "splash"}));
  ASSERT_TRUE(seq.run());
  auto *panel = qobject_cast<PanTiltPanel *>(win->panTiltWidget());
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->controlsEnabled());
  win->updatePanTileControlViewStatus(true);
  EXPECT_TRUE(panel->controlsEnabled());
  ASSERT_EQ(win->menuBar()->actions().size(), 1);

  StartupSequence bare;
  // With no window and an empty sequence, insertion reports failure and adds no step.
  EXPECT_FALSE(insertMainWindowSteps(bare, [] { return nullptr; }));
  EXPECT_TRUE(bare.names().isEmpty());
}

}  // namespace
}  // namespace ostrel::app
