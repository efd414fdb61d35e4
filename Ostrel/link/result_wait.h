// The wait for a request answered as one number (video and mobile-stream settings reads and
// writes, play and playback): in-process and asynchronous. The caller registers the wait before
// its request goes out, naming the reply types and the window that answer it; the link completes
// the oldest matching wait when such a reply has been applied. A wait ends once: with the
// reply's value, or with -1 when nothing came within the time-out. Nothing blocks.
//
// Values a wait ends with:
//    1          the reply reported success (result 0)
//   -1          the reply reported failure without a reason, or the time-out
//   -(10 + r)   a settings write failed with reason r (-36: wrong admin user name or password)
//    0          a play, playback or settings-read reply without a result
//
// Waits are registered, completed and timed out on the GUI thread in the viewer; the registry
// takes a lock anyway, so a caller on another thread cannot corrupt it. `done` runs outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace ostrel::link {

// Runs `fire` once after `ms` milliseconds, on the thread that owns the waits (the GUI thread's
// event loop in the viewer, a hand-driven clock in tests).
class WaitTimer {
 public:
  virtual ~WaitTimer() = default;
  virtual void start(uint32_t ms, std::function<void()> fire) = 0;
};

using WaitDone = std::function<void(int value)>;

// A wait for a settings result: the engine answers those on the window it ran the job on, which
// need not be the one the request named.
inline constexpr int kAnyWindow = -1;

// Registers a wait for one of `replyTypes` on `window` (or kAnyWindow) and returns its id (never
// 0). Without a timer the wait can end only by its reply or CancelWait.
uint64_t InternalSignalReceiver(std::initializer_list<uint8_t> replyTypes, int window, WaitDone done);
uint64_t InternalSignalReceiver(const std::vector<uint8_t> &replyTypes, int window, WaitDone done);

// Ends the oldest wait registered for `type` on `window` or on any window with `value`. Returns
// 0, or -1 when no wait matched (the value is dropped; the reply itself has been applied).
int InternalSignalSender(uint8_t type, int window, int value);

// Ends a wait without calling its `done` (its caller went away). False when it had ended.
bool CancelWait(uint64_t id);

size_t PendingWaits();

// The timer and time-out new waits use (the link installs them when it starts).
void SetWaitTimer(std::shared_ptr<WaitTimer> timer);
void SetWaitTimeout(uint32_t ms);
uint32_t WaitTimeout();

// Drops every wait unfinished, without calling them (tests, and the link's stop).
void ResetWaits();

}  // namespace ostrel::link
