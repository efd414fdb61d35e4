#include "settings/core/video_request_queue.h"

#include <algorithm>

#include "link/link_state.h"
#include "log.h"

namespace ostrel::settings {

namespace {

constexpr int kSettingsWindow = 6;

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

void VideoRequestQueue::runNext() {
  while (!busy_ && !queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const uint64_t generation = generation_;
    auto ended = std::make_shared<bool>(false);
    // The wait goes in first: the answer can come back before send() has returned.
    const uint64_t wait = job.link->waitForResult(
        {ReplyOf(job.request)}, kSettingsWindow, [this, generation, ended, done = job.done](int result) {
          if (*ended) return;
          *ended = true;
          if (generation == generation_) busy_ = false;
          if (done) done(result);
          if (generation == generation_) runNext();
        });
    const int sent = job.link->send(job.request);
    if (sent < 0 && !*ended) {
      // Nothing went out, so nothing will answer: end the wait here rather than hold the queue
      // until the link's time-out (there is none while the link is down).
      job.link->cancelWait(wait);
      *ended = true;
      busy_ = false;
      if (LogOn(LOG_ERR)) link::print_log1("\nvideo settings %s not sent\n", job.request.describe().c_str());
      if (job.done) job.done(-1);
    }
  }
}

}  // namespace ostrel::settings
