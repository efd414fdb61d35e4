// What the widget tests share: one application object per test process and a
// wait that keeps the event loop turning until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

namespace gui_test {

// Turns the event loop until done() holds; false when limitMs passes first.
template <typename F>
bool WaitFor(F done, int limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
