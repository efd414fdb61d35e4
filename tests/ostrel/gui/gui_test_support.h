// What the widget tests share: one application object per test process and a
// wait that keeps the event loop turning until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace gui_test {

// Turns the event loop until done() holds; false when limitMs passes first.
//
// Between looks the loop sleeps until an event comes, or the next beat 5 ms on: done() may hang
// on what another thread or process changes without posting an event (a camera's datagrams, a
// decoder's counters), and the beat looks at it again soon enough. Spinning instead would hold a
// core for the whole wait, the core the engine, the simulated peers and the test run beside this
// one need on a machine of two.
template <typename F>
bool WaitFor(F done, int limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.start(5);
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The process's application object, made on first use (each test runs in a process of its own).
inline QApplication *App() {
  static int argc = 1;
  static char name[] = "ostrel_gui_test";
  static char *argv[] = {name, nullptr};
  if (auto *a = qobject_cast<QApplication *>(QCoreApplication::instance())) return a;
  return new QApplication(argc, argv);
}

}  // namespace gui_test
