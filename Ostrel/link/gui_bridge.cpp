#include "gui_bridge.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <mutex>

namespace ostrel::link {

namespace {

// The GUI thread's queue of posted tasks. A task goes into this queue under its lock and one
// call by name wakes the GUI thread for it: the call event is Qt's own and carries nothing made
// on the posting thread, and the lock hands the task over (visibly to the thread checker too).
// One wake-up per task, each taking the oldest task, keeps the tasks in the order they came and
// each behind what was queued before it.
class TaskQueue : public QObject {
  Q_OBJECT

 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    static const QMetaMethod run = staticMetaObject.method(staticMetaObject.indexOfMethod("runOne()"));
    run.invoke(this, Qt::QueuedConnection);
  }

 private:
  Q_INVOKABLE void runOne() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task) task();
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Lives on the thread that first asked for it and is never deleted: tasks posted late in the
// process's life must still find a receiver.
TaskQueue *Context() {
  thread_local TaskQueue *context = new TaskQueue;
  return context;
}

class QtTimer final : public WaitTimer {
 public:
  explicit QtTimer(TaskQueue *context) : context_(context) {}
  void start(uint32_t ms, std::function<void()> fire) override {
    TaskQueue *context = context_.data();
    if (context == nullptr) return;
    // Queued onto the context's thread first, so a wait registered elsewhere still times out
    // there, on the thread that completes waits.
    context->post([context, ms, fire = std::move(fire)] { QTimer::singleShot(static_cast<int>(ms), context, fire); });
  }

 private:
  QPointer<TaskQueue> context_;
};

}  // namespace

std::function<void(std::function<void()>)> QtGuiPoster() {
  QPointer<TaskQueue> context = Context();
  return [context](std::function<void()> task) {
    if (TaskQueue *c = context.data()) c->post(std::move(task));
  };
}

std::shared_ptr<WaitTimer> QtWaitTimer() { return std::make_shared<QtTimer>(Context()); }

}  // namespace ostrel::link

#include "gui_bridge.moc"
