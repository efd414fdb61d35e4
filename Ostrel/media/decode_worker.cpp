#include "decode_worker.h"

#include <utility>

namespace ostrel::media {

DecodeWorker::DecodeWorker(VideoStage &video, std::function<bool()> convert, std::function<void()> done)
    : video_(video), convert_(std::move(convert)), done_(std::move(done)) {
  thread_ = std::thread([this] { run(); });
}

DecodeWorker::~DecodeWorker() { stop(); }

bool DecodeWorker::submit(DecodeJob job) {
  // The rows move into the task: a tick's frames are never copied on their way to the decoder.
  return run([this, job = std::move(job)](const std::atomic<bool> &cancel) {
    DecodeWorkerResult result;
    result.outcome = RunDecodeJob(video_, job, &cancel);
    // Only a picture the tick will show is converted: the view's last picture stays in front.
    if (!result.outcome.cancelled && !result.outcome.failed && result.outcome.picture && convert_)
      result.converted = convert_();
    return result;
  });
}

bool DecodeWorker::run(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_ || stage_ != Stage::kIdle) return false;
    task_ = std::move(task);
    result_ = DecodeWorkerResult{};
    cancel_ = false;
    stage_ = Stage::kQueued;
  }
  wake_.notify_all();
  return true;
}

bool DecodeWorker::inHand() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stage_ != Stage::kIdle;
}

std::optional<DecodeWorkerResult> DecodeWorker::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kDone) return std::nullopt;
  stage_ = Stage::kIdle;
  return std::move(result_);
}

std::optional<DecodeWorkerResult> DecodeWorker::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stage_ == Stage::kIdle) return std::nullopt;
  wake_.wait(lock, [this] { return stage_ == Stage::kDone; });
  stage_ = Stage::kIdle;
  return std::move(result_);
}

void DecodeWorker::cancel() { cancel_ = true; }

void DecodeWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    cancel_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DecodeWorker::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || stage_ == Stage::kQueued; });
      if (stage_ != Stage::kQueued) return;  // quit with nothing to do
      stage_ = Stage::kDecoding;
    }
    // The task is this thread's alone while it runs: run refuses until its result has been taken.
    DecodeWorkerResult result = task_(cancel_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = nullptr;  // what it holds (the rows) goes here, not on the GUI thread
      result_ = std::move(result);
      stage_ = Stage::kDone;
    }
    wake_.notify_all();
    if (done_) done_();
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return;
  }
}

}  // namespace ostrel::media
