// One video-settings request in flight at a time, for the whole application. The engine answers a
// video read with reply 12 into the one settings record and the link hands its result to the
// oldest wait for that reply, so a second read sent before the first is answered would take the
// first one's result (and a cancelled read's late answer would land in the next read). Every video
// read and write (panel, settings window, video settings window, camera list) therefore goes
// through this queue: a request is sent only once the wait of the one before has ended, by its
// result, by the link's time-out, or by the link dropping it unanswered (its stop).
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "settings/core/settings_link.h"

namespace ostrel::settings {

class VideoRequestQueue {
 public:
  VideoRequestQueue() = default;
  VideoRequestQueue(const VideoRequestQueue &) = delete;
  VideoRequestQueue &operator=(const VideoRequestQueue &) = delete;

  // The application's queue.
  static VideoRequestQueue &instance();

  // Queues `request` (GetVideoSettings or SetVideoSettings). When its turn comes, the wait for
  // its reply (12 or 14, settings window 6) is registered on `link`, then the request is sent;
  // `done` runs once with the wait's result, or -1 at once when the send failed (link down).
  // Returns a ticket for withdraw().
  uint64_t submit(SettingsLink &link, SettingsRequest request, std::function<void(int result)> done);
  // Takes back a request that has not been sent yet (its `done` never runs). False once it has
  // been sent: its wait then runs to its end and keeps the queue busy until then.
  bool withdraw(uint64_t ticket);

  // A request has been sent and its wait has not ended.
  bool busy() const { return busy_; }
  // Requests waiting for their turn.
  size_t queued() const { return queue_.size(); }

  // Forgets everything, without calling any `done` (tests; waits still registered stay so).
  void reset();

 private:
  struct Job {
    uint64_t ticket;
    SettingsLink *link;
    SettingsRequest request;
    std::function<void(int)> done;
  };
  void runNext();
  void release(uint64_t generation);

  std::deque<Job> queue_;
  bool busy_ = false;
  uint64_t next_ticket_ = 1;
  uint64_t generation_ = 0;  // bumped by reset(), so callbacks of forgotten waits change nothing
  // Held by the queue only: a wait outliving the queue sees it gone.
  std::shared_ptr<VideoRequestQueue *> self_ = std::make_shared<VideoRequestQueue *>(this);
};

}  // namespace ostrel::settings
