/*
 * Holds every pending wait in one process-wide registry, oldest first, each with its reply types,
 * its window and its callback. Registering a wait appends it under the lock and, when a timer is
 * installed, arms a time-out that takes the wait by id and calls it with -1. A reply takes the
 * first wait matching its type and window and calls it with the reply's value. Whichever of reply,
 * time-out, CancelWait or ResetWaits removes a wait first ends it, and the others then find
 * nothing. Callbacks run only after the lock is released.
 */
#include "result_wait.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "link_state.h"

namespace ostrel::link {

namespace {

struct Wait {
  uint64_t id = 0;
  std::vector<uint8_t> types;
  int window = -1;
  WaitDone done;
};

// next_id starts at 1, so no wait gets id 0; the mutex guards every field.
struct Registry {
  std::mutex mutex;
  std::vector<Wait> waits;  // oldest first
  uint64_t next_id = 1;
  std::shared_ptr<WaitTimer> timer;
  uint32_t timeout_ms = 5000;
};

Registry &registry() {
  static Registry r;
  return r;
}

// Takes the wait out of the registry; an empty function when it had ended already.
WaitDone Take(uint64_t id) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = std::find_if(r.waits.begin(), r.waits.end(), [id](const Wait &w) { return w.id == id; });
  if (it == r.waits.end()) return {};
  WaitDone done = std::move(it->done);
  r.waits.erase(it);
  return done;
}

}  // namespace

uint64_t InternalSignalReceiver(std::initializer_list<uint8_t> replyTypes, int window, WaitDone done) {
  return InternalSignalReceiver(std::vector<uint8_t>(replyTypes), window, std::move(done));
}

uint64_t InternalSignalReceiver(const std::vector<uint8_t> &replyTypes, int window, WaitDone done) {
  Registry &r = registry();
  uint64_t id = 0;
  std::shared_ptr<WaitTimer> timer;
  uint32_t timeout = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    id = r.next_id++;
    r.waits.push_back(Wait{id, replyTypes, window, std::move(done)});
    // The timer and time-out are copied under the lock, but the timer is started outside it: a
    // timer that fired at once would reach Take, which locks the same non-recursive mutex.
    timer = r.timer;
    timeout = r.timeout_ms;
  }
  if (timer) {
    timer->start(timeout, [id] {
      WaitDone done = Take(id);
      if (!done) return;
      print_log1("\nInternal signal receiver wait timeout!");
      done(-1);
    });
  }
  return id;
}

int InternalSignalSender(uint8_t type, int window, int value) {
  WaitDone done;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Waits are appended, so the first match is the oldest; a wait registered on kAnyWindow
    // matches a reply on any window.
    auto it = std::find_if(r.waits.begin(), r.waits.end(), [&](const Wait &w) {
      return (w.window == kAnyWindow || w.window == window) &&
             std::find(w.types.begin(), w.types.end(), type) != w.types.end();
    });
    if (it == r.waits.end()) return -1;
    done = std::move(it->done);
    r.waits.erase(it);
  }
  // Called after the lock is released, so the callback may itself register or cancel waits.
  if (done) done(value);
  return 0;
}

bool CancelWait(uint64_t id) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = std::find_if(r.waits.begin(), r.waits.end(), [id](const Wait &w) { return w.id == id; });
  if (it == r.waits.end()) return false;
  r.waits.erase(it);
  return true;
}

size_t PendingWaits() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.waits.size();
}

void SetWaitTimer(std::shared_ptr<WaitTimer> timer) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.timer = std::move(timer);
}

void SetWaitTimeout(uint32_t ms) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.timeout_ms = ms;
}

uint32_t WaitTimeout() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.timeout_ms;
}

void ResetWaits() {
  std::vector<Wait> dropped;
  Registry &r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    dropped.swap(r.waits);
  }
  // The callbacks are destroyed outside the lock: they may own objects that register again.
}

}  // namespace ostrel::link
