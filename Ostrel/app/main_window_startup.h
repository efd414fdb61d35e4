// The main window's own start-up steps, placed into the shell's list by name: the pan/tilt panel
// with its patrol window (after the wall, whose selected tile the panel serves) and the View menu
// (after the menu bar has been filled).
#pragma once

#include <functional>

namespace ostrel::app {

class MainWindow;
class PanTiltController;
class StartupSequence;

// Step names added.
inline constexpr const char *kPanTiltStep = "pan/tilt panel";
inline constexpr const char *kViewMenuStep = "view menu";

// Adds the steps after "wall" and "menu"; false when an anchor is missing (nothing is then
// added for it). `window` is asked when a step runs, so the window may be made by an earlier step.
bool insertMainWindowSteps(StartupSequence &sequence, std::function<MainWindow *()> window);

// The panel and its controller, wired to the engine link and the shared model, given to the
// window. The controller is a child of the window.
PanTiltController *buildPanTilt(MainWindow *window);

}  // namespace ostrel::app
