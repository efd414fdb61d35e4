// A playing channel's decode worker: the GUI thread's pacing decides which rows are due, this
// thread decodes them and converts the newest picture into the back frame of the display buffer,
// and the GUI thread takes the result to finish the tick (events, the picture swap, the upload).
//
// One job at a time: a tick whose job is still being decoded is not over, so the view starts no
// other tick until it has taken the result. The thread is started with the worker and joined by
// stop() (or the destructor) before anything it uses is freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "channel_player.h"

namespace ostrel::media {

struct DecodeWorkerResult {
  DecodeOutcome outcome;
  bool converted = false;  // the newest picture waits in the back frame
};

class DecodeWorker {
 public:
  // convert turns the newest decoded picture into the back frame (false when it cannot); done is
  // called on the worker thread, without the worker's lock, each time a result is ready.
  DecodeWorker(VideoStage &video, std::function<bool()> convert, std::function<void()> done = {});
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker &) = delete;
  DecodeWorker &operator=(const DecodeWorker &) = delete;

  // Hands a job over. False while another job is in hand (not yet taken) or after stop().
  bool submit(const DecodeJob &job);
  // A job has been handed over and its result not yet taken.
  bool inHand() const;
  // The result, once it is ready; nothing while the job is still being decoded.
  std::optional<DecodeWorkerResult> take();
  // Waits for the job in hand and takes its result; nothing when no job is in hand.
  std::optional<DecodeWorkerResult> wait();
  // Asks the job in hand to stop after the row being decoded (its result is then cancelled).
  void cancel();
  // Cancels, ends the thread and joins it. Idempotent.
  void stop();

 private:
  enum class Stage { kIdle, kQueued, kDecoding, kDone };
  void run();

  VideoStage &video_;
  std::function<bool()> convert_;
  std::function<void()> done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Stage stage_ = Stage::kIdle;
  bool quit_ = false;
  DecodeJob job_;
  DecodeWorkerResult result_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace ostrel::media
