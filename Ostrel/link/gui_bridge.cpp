#include "gui_bridge.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace ostrel::link {

namespace {

// Lives on the thread that first asked for it and is never deleted: tasks posted late in the
// process's life must still find a receiver.
QObject *Context() {
  thread_local QObject *context = new QObject;
  return context;
}

class QtTimer final : public WaitTimer {
 public:
  explicit QtTimer(QObject *context) : context_(context) {}
  void start(uint32_t ms, std::function<void()> fire) override {
    QObject *context = context_.data();
    if (context == nullptr) return;
    // Queued onto the context's thread first, so a wait registered elsewhere still times out
    // there, on the thread that completes waits.
    QMetaObject::invokeMethod(
        context, [context, ms, fire = std::move(fire)] { QTimer::singleShot(static_cast<int>(ms), context, fire); },
        Qt::QueuedConnection);
  }

 private:
  QPointer<QObject> context_;
};

}  // namespace

std::function<void(std::function<void()>)> QtGuiPoster() {
  QPointer<QObject> context = Context();
  return [context](std::function<void()> task) {
    if (QObject *c = context.data()) QMetaObject::invokeMethod(c, std::move(task), Qt::QueuedConnection);
  };
}

std::shared_ptr<WaitTimer> QtWaitTimer() { return std::make_shared<QtTimer>(Context()); }

}  // namespace ostrel::link
