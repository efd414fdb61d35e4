#include "settings/core/video_request_queue.h"

#include <algorithm>

#include "link/link_state.h"
#include "link/result_wait.h"
#include "base/log.h"

namespace ostrel::settings {

namespace {

// The engine answers every settings job on its own job window, not on the window the request
// named, and the replies carry no camera ID: the wait takes the result of its type whatever the
// window, which is sound because this queue lets one video request out at a time.
constexpr int kSettingsWindow = link::kAnyWindow;

uint8_t ReplyOf(const SettingsRequest &r) { return static_cast<uint8_t>(std::max(0, r.replyType())); }

}  // namespace

VideoRequestQueue &VideoRequestQueue::instance() {
  static VideoRequestQueue queue;
  return queue;
}

uint64_t VideoRequestQueue::submit(SettingsLink &link, SettingsRequest request, std::function<void(int)> done) {
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(Job{ticket, &link, std::move(request), std::move(done)});
  if (!busy_) runNext();
  return ticket;
}

bool VideoRequestQueue::withdraw(uint64_t ticket) {
  auto it = std::find_if(queue_.begin(), queue_.end(), [ticket](const Job &j) { return j.ticket == ticket; });
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void VideoRequestQueue::reset() {
  queue_.clear();
  busy_ = false;
  ++generation_;
}

namespace {

// Rides along with a wait's callback. The link may drop a wait without calling it (its stop
// drops every wait); the callback's last copy then dies unrun, and this tells the queue, so one
// lost answer never holds every later video request.
struct WaitEnd {
  bool ran = false;
  std::function<void()> dropped;
  ~WaitEnd() {
    if (!ran && dropped) dropped();
  }
};

}  // namespace

void VideoRequestQueue::release(uint64_t generation) {
  if (generation != generation_ || !busy_) return;
  busy_ = false;
  runNext();
}

void VideoRequestQueue::runNext() {
  while (!busy_ && !queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const uint64_t generation = generation_;
    const std::weak_ptr<VideoRequestQueue *> self = self_;
    auto end = std::make_shared<WaitEnd>();
    end->dropped = [self, generation, what = job.request.describe()] {
      if (LogOn(LOG_STATE)) link::print_log1("\nvideo settings %s: wait dropped unanswered\n", what.c_str());
      if (auto q = self.lock()) (*q)->release(generation);
    };
    // The wait goes in first: the answer can come back before send() has returned.
    const uint64_t wait = job.link->waitForResult(
        {ReplyOf(job.request)}, kSettingsWindow, [self, generation, end, done = job.done](int result) {
          if (end->ran) return;
          end->ran = true;
          if (done) done(result);
          if (auto q = self.lock()) (*q)->release(generation);
        });
    const int sent = job.link->send(job.request);
    if (sent < 0 && !end->ran) {
      // Nothing went out, so nothing will answer: end the wait here rather than hold the queue
      // until the link's time-out (there is none while the link is down).
      end->ran = true;
      job.link->cancelWait(wait);
      busy_ = false;
      if (LogOn(LOG_ERR)) link::print_log1("\nvideo settings %s not sent\n", job.request.describe().c_str());
      if (job.done) job.done(-1);
    }
  }
}

}  // namespace ostrel::settings
