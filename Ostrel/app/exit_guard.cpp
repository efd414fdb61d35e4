#include "app/exit_guard.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/application.h"
#include "ui/strings.h"

namespace ostrel::app {

namespace {

// The armed shell, and the GUI thread it was armed on.
std::atomic<Application *> g_guarded{nullptr};
std::thread::id g_gui_thread;

// The X libraries are the platform plugin's, loaded by the toolkit (not linked here): they are
// looked up only where they are loaded already, and without them there is no X display to lose.
void *LoadedSymbol(const char *library, const char *name) {
  void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void *symbol = dlsym(handle, name);
  dlclose(handle);
  return symbol;
}

bool DisplayConnectionBroken() {
#if QT_CONFIG(xcb)
  auto *x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  using HasError = int (*)(void *);
  auto has_error = reinterpret_cast<HasError>(LoadedSymbol("libxcb.so.1", "xcb_connection_has_error"));
  return has_error != nullptr && has_error(x11->connection()) != 0;
#else
  return false;
#endif
}

// The line the end writes: why the viewer ends without its quit.
QString EndReason() {
  return ui::localized(DisplayConnectionBroken() ? "display went away" : "ended without its quit");
}

// Xlib's handler for a broken display connection; Xlib ends the process with exit() after it.
using IOErrorHandler = int (*)(void *display);
using UnlockDisplay = void (*)(void *display);
IOErrorHandler g_toolkit_io_handler = nullptr;
UnlockDisplay g_unlock_display = nullptr;

int OnDisplayConnectionLost(void *display) {
  if (g_guarded.load() != nullptr && std::this_thread::get_id() != g_gui_thread) {
    // Not this thread's to end the process: the GUI thread ends the viewer, and this one (the
    // wall's drawing thread, in a drawing call) waits for the end without touching anything.
    // Xlib calls this handler holding the display's lock for it; let go, the GUI thread's next
    // Xlib call would wait for it for ever instead of finding the connection broken.
    if (g_unlock_display != nullptr) g_unlock_display(display);
    for (;;) pause();
  }
  return g_toolkit_io_handler != nullptr ? g_toolkit_io_handler(display) : 0;
}

void TakeDisplayConnectionErrors() {
  using SetHandler = IOErrorHandler (*)(IOErrorHandler);
  auto set = reinterpret_cast<SetHandler>(LoadedSymbol("libX11.so.6", "XSetIOErrorHandler"));
  if (set == nullptr) return;
  g_unlock_display = reinterpret_cast<UnlockDisplay>(LoadedSymbol("libX11.so.6", "XUnlockDisplay"));
  IOErrorHandler before = set(&OnDisplayConnectionLost);
  if (before != &OnDisplayConnectionLost) g_toolkit_io_handler = before;
}

// Destroyed on the GUI thread when that thread calls exit(): before any static object is destroyed
// and before any function registered with atexit runs, while everything the quit needs is whole.
struct EndAtExit {
  bool touched = false;
  ~EndAtExit() {
    // Left armed meanwhile: a drawing thread that meets the broken connection during the end
    // still waits instead of ending the process under it.
    Application *shell = g_guarded.load();
    if (shell == nullptr || !shell->endWithoutWindows()) return;
    std::fprintf(stderr, "%s\n", EndReason().toLocal8Bit().constData());
    std::fflush(nullptr);
    // What is left to destroy belongs to the windows and the display, and threads of the display's
    // libraries may still be inside it: the process ends here.
    _exit(1);
  }
};
thread_local EndAtExit t_end_at_exit;

}  // namespace

ExitGuard::ExitGuard(Application &shell) {
  g_gui_thread = std::this_thread::get_id();
  // Made here, on the GUI thread: its destructor is then this thread's to run at exit().
  t_end_at_exit.touched = true;
  g_guarded.store(&shell);
  TakeDisplayConnectionErrors();
}

ExitGuard::~ExitGuard() { g_guarded.store(nullptr); }

}  // namespace ostrel::app
