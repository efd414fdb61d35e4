// The decode hand-off: a tick planned on one thread, decoded on the worker, finished on the first
// thread gives what the same tick gives in one piece (rows decoded, the skip to the next key row
// after an error, key references, trims, counters); the shown picture is never the one being
// written; a worker stopped while it decodes leaves the rest of its job undone and joins.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "media/channel_player.h"
#include "media/decode_worker.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "media_decode_rows.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

using decode_rows::RowStore;

// Frames carry their row ID in every byte; a listed ID fails to decode.
class ScriptedVideo : public VideoStage {
 public:
  std::vector<int64_t> decoded;
  std::set<int64_t> failing;
  DecodeResult decode(const uint8_t *frame, size_t, bool) override {
    decoded.push_back(frame[0]);
    return failing.count(frame[0]) ? DecodeResult::kError : DecodeResult::kPicture;
  }
};

class NoSound : public AudioStage {
 public:
  int do_audio_stream_decode(const uint8_t *, size_t, int64_t) override { return 0; }
  void audioBufUnqueue() override {}
};

// A live channel with sound, with rows of a 15 frames/s stream, key rows every fifth.
struct Rig {
  ChannelState state{2};
  RowStore store;
  ScriptedVideo video;
  NoSound audio;
  ManualClock clock;
  ChannelPlayer player{state, store, video, audio, clock.fn()};

  explicit Rig(std::set<int64_t> failing) {
    state.clock = clock.fn();
    state.wait4buf = false;
    state.ESFrame[0].isKey = true;
    state.renderLimitValue = 10;
    state.pacing.isPlaySound = 1;
    state.bufferSize = 40;
    player.view.hasAudio = true;
    for (int i = 0; i < 40; ++i) store.add(i % 5 == 0, 1000 + 66 * i);
    video.failing = std::move(failing);
  }
  void tickInputs(int tick) {
    state.frame_index = (state.display_index + 3) % kRingSlots;
    // The sound moves 200 ms per tick, so several rows fall due in most ticks.
    state.pacing.latest_played_audio_pts = 1000 + 200 * tick;
    state.pacing.audio_unqueue_system_time_ms = clock.now->load();
    clock.advance(16);
  }
};

struct Trace {
  std::vector<bool> results;
  std::vector<int64_t> decoded, trims, keyRefs, lastRows;
  std::vector<bool> waits;
  int32_t bufferSize = 0;
  bool operator==(const Trace &) const = default;
};

void Observe(Rig &r, bool result, Trace &t) {
  t.results.push_back(result);
  t.keyRefs.push_back(r.state.KeyRefID.load());
  t.lastRows.push_back(r.player.view.last_rendered_frame_rid);
  t.waits.push_back(r.player.view.waitNextIFrame);
}

Trace InOnePiece(const std::set<int64_t> &failing, int ticks) {
  Rig r(failing);
  Trace t;
  for (int i = 0; i < ticks; ++i) {
    r.tickInputs(i);
    Observe(r, r.player.videoDecode(), t);
  }
  t.decoded = r.video.decoded;
  t.trims = r.store.trims;
  t.bufferSize = r.state.bufferSize.load();
  return t;
}

Trace ThroughTheWorker(const std::set<int64_t> &failing, int ticks) {
  Rig r(failing);
  Trace t;
  int converts = 0;
  DecodeWorker worker(r.video, [&converts] { return ++converts, true; });
  for (int i = 0; i < ticks; ++i) {
    r.tickInputs(i);
    const DecodeJob &job = r.player.planDecode();
    EXPECT_TRUE(r.player.tickPending());
    if (job.empty()) {
      Observe(r, r.player.finishDecode(DecodeOutcome{}), t);
      continue;
    }
    EXPECT_TRUE(worker.submit(job));
    EXPECT_FALSE(worker.submit(job)) << "one job at a time";
    std::optional<DecodeWorkerResult> done = worker.wait();
    EXPECT_TRUE(done.has_value());
    const bool shown = r.player.finishDecode(done->outcome);
    EXPECT_EQ(done->converted, shown) << "only a picture the tick shows is converted";
    Observe(r, shown, t);
  }
  worker.stop();
  t.decoded = r.video.decoded;
  t.trims = r.store.trims;
  t.bufferSize = r.state.bufferSize.load();
  return t;
}

TEST(MediaDecodeWorker, ATickThroughTheWorkerEqualsTheTickInOnePiece) {
  // Failures: none; the very first row (second try); mid-batch just before a key row (whose key
  // reference and trim must not land); the last row of a batch; two groups in a row.
  const std::set<int64_t> cases[] = {{}, {1}, {5}, {9}, {7, 12}, {1, 2, 3}};
  for (const auto &failing : cases) {
    const Trace whole = InOnePiece(failing, 20);
    const Trace split = ThroughTheWorker(failing, 20);
    std::string name;
    for (int64_t f : failing) name += std::to_string(f) + " ";
    EXPECT_EQ(split.decoded, whole.decoded) << "failing: " << name;
    EXPECT_EQ(split.results, whole.results) << "failing: " << name;
    EXPECT_EQ(split.keyRefs, whole.keyRefs) << "failing: " << name;
    EXPECT_EQ(split.lastRows, whole.lastRows) << "failing: " << name;
    EXPECT_EQ(split.waits, whole.waits) << "failing: " << name;
    EXPECT_EQ(split.trims, whole.trims) << "failing: " << name;
    EXPECT_EQ(split.bufferSize, whole.bufferSize) << "failing: " << name;
  }
}

TEST(MediaDecodeWorker, AnErrorStopsTheTickAtItsRow) {
  Rig r({5});
  r.tickInputs(0);
  r.player.videoDecode();  // the first picture, row 1, and row 2 within 100 ms of it
  ASSERT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2}));
  r.state.pacing.latest_played_audio_pts = 9000;  // rows 3-12 all due
  r.state.frame_index = (r.state.display_index + 3) % kRingSlots;
  const DecodeJob &job = r.player.planDecode();
  ASSERT_EQ(job.rows.size(), 10u) << "planned as if every decode succeeds";
  DecodeOutcome out = RunDecodeJob(r.video, job);
  EXPECT_EQ(out.decoded, 3u);
  EXPECT_TRUE(out.failed);
  EXPECT_FALSE(r.player.finishDecode(out));
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2, 3, 4, 5})) << "nothing after the failing row";
  EXPECT_EQ(r.player.view.last_rendered_frame_rid, 5);
  EXPECT_TRUE(r.player.view.waitNextIFrame);
  EXPECT_EQ(r.state.KeyRefID.load(), 1) << "key row 6 was never reached";
  EXPECT_TRUE(r.store.trims.empty());
  EXPECT_EQ(r.state.bufferSize.load(), 35);
}

TEST(MediaDecodeWorker, ADroppedTickConsumesNothing) {
  Rig r({});
  r.tickInputs(0);
  r.player.videoDecode();
  r.state.pacing.latest_played_audio_pts = 9000;
  r.state.frame_index = (r.state.display_index + 3) % kRingSlots;
  const int64_t last = r.player.view.last_rendered_frame_rid;
  const uint64_t serial = r.player.view.render_data_index_value;
  const DecodeJob &job = r.player.planDecode();
  ASSERT_FALSE(job.empty());
  DecodeOutcome cancelled;
  cancelled.cancelled = true;
  EXPECT_FALSE(r.player.finishDecode(cancelled));
  EXPECT_FALSE(r.player.tickPending());
  EXPECT_EQ(r.player.view.last_rendered_frame_rid, last);
  EXPECT_EQ(r.player.view.render_data_index_value, serial);
  EXPECT_EQ(r.state.bufferSize.load(), 38) << "rows 1 and 2 only";
  // Nor does an outcome that stops short of the job without an error.
  ASSERT_GT(r.player.planDecode().rows.size(), 1u);
  DecodeOutcome shortOfTheJob;
  shortOfTheJob.decoded = 1;
  shortOfTheJob.picture = true;
  EXPECT_FALSE(r.player.finishDecode(shortOfTheJob));
  EXPECT_EQ(r.player.view.last_rendered_frame_rid, last);
  // The next tick finds the same rows due.
  EXPECT_EQ(r.player.planDecode().rows.front().id, last + 1);
  EXPECT_TRUE(r.player.finishDecode(RunDecodeJob(r.video, r.player.planDecode())));
  EXPECT_GT(r.player.view.last_rendered_frame_rid, last);
}

// Decodes only when the test lets it.
class GatedVideo : public VideoStage {
 public:
  std::mutex m;
  std::condition_variable cv;
  int allowed = 0;
  int started = 0;
  std::vector<int64_t> decoded;
  DecodeResult decode(const uint8_t *frame, size_t, bool) override {
    std::unique_lock<std::mutex> lock(m);
    ++started;
    cv.notify_all();
    cv.wait(lock, [this] { return allowed > 0; });
    --allowed;
    decoded.push_back(frame[0]);
    return DecodeResult::kPicture;
  }
  void allow(int n) {
    std::lock_guard<std::mutex> lock(m);
    allowed += n;
    cv.notify_all();
  }
  void waitStarted(int n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return started >= n; });
  }
};

DecodeJob JobOf(int rows) {
  DecodeJob job;
  for (int i = 1; i <= rows; ++i) {
    FrameRow r;
    r.id = i;
    r.frame.assign(8, static_cast<uint8_t>(i));
    job.rows.push_back(r);
    job.retryOnError.push_back(false);
  }
  return job;
}

TEST(MediaDecodeWorker, StopWhileDecodingLeavesTheRestAndJoins) {
  GatedVideo video;
  int converts = 0;
  std::atomic<int> dones{0};
  auto worker = std::make_unique<DecodeWorker>(video, [&] { return ++converts, true; }, [&] { ++dones; });
  ASSERT_TRUE(worker->submit(JobOf(5)));
  video.waitStarted(1);  // the worker is inside the first decode
  EXPECT_TRUE(worker->inHand());
  EXPECT_FALSE(worker->take().has_value()) << "not ready while decoding";
  worker->cancel();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    worker->stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopped.load()) << "stop() joins: it cannot return while the decode it interrupts runs";
  video.allow(1);
  stopper.join();
  EXPECT_EQ(video.decoded, (std::vector<int64_t>{1})) << "the rows after the current one are left";
  std::optional<DecodeWorkerResult> r = worker->take();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->outcome.cancelled);
  EXPECT_FALSE(r->converted);
  EXPECT_EQ(converts, 0);
  EXPECT_EQ(dones.load(), 1);
  EXPECT_FALSE(worker->submit(JobOf(1))) << "a stopped worker takes no job";
  worker.reset();  // a second stop is harmless
}

TEST(MediaDecodeWorker, StopWithNoJobAndWaitWithNothingInHand) {
  GatedVideo video;
  DecodeWorker worker(video, {});
  EXPECT_FALSE(worker.wait().has_value());
  worker.stop();
  EXPECT_FALSE(worker.inHand());
  EXPECT_EQ(video.started, 0);
}

// The shown picture stays whole while the worker converts the next one: every byte of the front
// frame, and the time it was published with, keep their values from the moment it was published
// until the next publish.
TEST(MediaDecodeWorker, TheShownPictureIsNeverTheOneBeingWritten) {
  TestChannel ch;
  Bytes ts = LoadFixture("cam_h264_g711.ts");
  GoTSParser(ch.state, ts.data(), ts.size());
  std::vector<FrameRow> video = ch.sink.video();
  ASSERT_GT(video.size(), 10u);
  VideoDecoder decoder;
  ASSERT_TRUE(decoder.open());
  DecodeWorker worker(decoder, [&decoder] { return decoder.convertPicture(); });
  std::vector<uint8_t> shown;
  int64_t shownTime = -1;
  uint64_t published = decoder.publishedPictures();
  size_t checks = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    DecodeJob job;
    job.rows.push_back(video[i]);
    job.retryOnError.push_back(i == 0);
    ASSERT_TRUE(worker.submit(job));
    // While the worker decodes and converts, read the front frame again and again.
    for (;;) {
      const bool inFlight = !worker.take().has_value();
      if (!shown.empty()) {
        std::lock_guard<std::mutex> lock(decoder.displayMutex());
        const size_t bytes = decoder.lineSize() * decoder.displayHeight();
        ASSERT_EQ(bytes, shown.size());
        ASSERT_EQ(std::memcmp(decoder.displayBuffer(), shown.data(), bytes), 0) << "front frame changed, row " << i;
        ASSERT_EQ(decoder.shownTime(), shownTime) << "the shown picture's time changed, row " << i;
        ++checks;
      }
      if (!inFlight) break;
    }
    // Row i's time; a publish with nothing new converted shows what it showed, at its time.
    decoder.publishPicture(1000 + static_cast<int64_t>(i) * 40);
    std::lock_guard<std::mutex> lock(decoder.displayMutex());
    if (decoder.publishedPictures() != published) {
      published = decoder.publishedPictures();
      EXPECT_EQ(decoder.shownTime(), 1000 + static_cast<int64_t>(i) * 40);
      shownTime = decoder.shownTime();
      shown.assign(decoder.displayBuffer(), decoder.displayBuffer() + decoder.lineSize() * decoder.displayHeight());
    }
  }
  worker.stop();
  EXPECT_GT(published, 5u);
  EXPECT_GT(checks, video.size());
  // Nothing new converted: a publish changes neither the picture nor its time.
  decoder.publishPicture(-5);
  EXPECT_EQ(decoder.publishedPictures(), published);
  EXPECT_EQ(decoder.shownTime(), shownTime);
  // The last published picture is the decoder's last picture, whole.
  std::lock_guard<std::mutex> lock(decoder.displayMutex());
  VideoDecoder reference;
  ASSERT_TRUE(reference.open());
  for (size_t i = 0; i < video.size(); ++i)
    reference.decode(video[i].frame.data(), video[i].frame.size(), true);
  ASSERT_TRUE(reference.do_yuv2rgb());
  ASSERT_EQ(reference.lineSize(), decoder.lineSize());
  EXPECT_EQ(std::memcmp(reference.displayBuffer(), decoder.displayBuffer(), decoder.lineSize() * decoder.displayHeight()),
            0);
}

}  // namespace
