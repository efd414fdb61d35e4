// A playing channel's decode worker. The view hands it a whole tick (run): the pacing reads the
// due rows from the frame store on this thread, decodes them, finishes the tick (the trim of the
// live store) and leaves the newest picture in the back frame; the GUI thread only takes the
// result (events, the picture swap) and draws. submit hands over rows already chosen instead.
//
// One task at a time: a tick still on the worker is not over, so the view starts no other tick
// until it has taken the result. The thread is started with the worker and joined by stop() (or
// the destructor) before anything it uses is freed.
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
  bool finished = false;   // the task finished the player's tick itself (run)
  bool picture = false;    // then: the tick's result, a picture to show
};

class DecodeWorker {
 public:
  // convert turns the newest decoded picture into the back frame (false when it cannot); done is
  // called on the worker thread, without the worker's lock, each time a result is ready.
  DecodeWorker(VideoStage &video, std::function<bool()> convert, std::function<void()> done = {});
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker &) = delete;
  DecodeWorker &operator=(const DecodeWorker &) = delete;

  // A task run on the worker's thread; cancel is set when the view stops meanwhile.
  using Task = std::function<DecodeWorkerResult(const std::atomic<bool> &cancel)>;

  // Hands a task over. False while another is in hand (not yet taken) or after stop().
  bool run(Task task);
  // Hands over a job of rows already chosen: the worker decodes them and converts the picture.
  bool submit(DecodeJob job);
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
  Task task_;
  DecodeWorkerResult result_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace ostrel::media
