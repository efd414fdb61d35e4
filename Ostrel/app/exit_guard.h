// The viewer's end when the process is ended by exit() instead of its quit: the toolkit calls
// exit(1) from the event loop when the display goes away (the X server ended, its connection
// broke), and static objects are then destroyed while the receive thread, the engine and the
// tiles' workers still run (an abort for a joinable thread, or a crash), the cameras go on
// streaming and a recording is left as a crash leaves it.
//
// While armed, such an exit() on the GUI thread first runs the quit without windows
// (Application::endWithoutWindows): the plays stopped at their cameras, recordings closed as
// recordings, the wall and the camera list saved, the link and the engine stopped. It then says
// why on one line and ends the process at once with status 1: what is left to destroy belongs to
// the windows and to the display, which are gone.
//
// A thread that finds the display connection broken inside Xlib (the wall's drawing thread) would
// call exit() itself, beside the GUI thread; it waits instead, and the GUI thread, which finds the
// break too, ends the viewer.
#pragma once

namespace ostrel::app {

class Application;

class ExitGuard {
 public:
  // Armed for `shell` from the calling thread, the GUI thread, on.
  explicit ExitGuard(Application &shell);
  // Disarmed: the viewer has ended its own way (its quit, or a failed start).
  ~ExitGuard();
  ExitGuard(const ExitGuard &) = delete;
  ExitGuard &operator=(const ExitGuard &) = delete;
};

}  // namespace ostrel::app
