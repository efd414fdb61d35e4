// The video view with its decode worker against the same view decoding on the GUI thread: the
// same statuses, first-picture events and pictures, in the same order and at the same ticks; a
// view stopped or released while its worker decodes tells nothing more and frees cleanly.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "live_rig.h"
#include "media/channel_state.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "ostrel/media_decode_rows.h"
#include "ostrel/media_test_util.h"
#include "view/eagl_view.h"

using namespace ostrel::view;
using gui_test::App;
using gui_test::WaitFor;
using view_test::LiveRig;

namespace {

// Every event the view gives its tile, as text; a shown picture by its hash.
class Recorder : public EaglViewDelegate {
 public:
  std::vector<std::string> log;
  EAGLView *view = nullptr;
  int tick = 0;
  void setProgress(uint8_t status, int channel) override {
    log.push_back(std::to_string(tick) + " status " + std::to_string(status) + " ch " + std::to_string(channel));
  }
  void HiddenProgress() override { log.push_back(std::to_string(tick) + " first picture"); }
  void UpdatePlayingState(bool playing) override {
    const QImage p = view != nullptr ? view->currentPicture() : QImage();
    const QByteArray md5 =
        QCryptographicHash::hash(QByteArrayView(p.constBits(), p.sizeInBytes()), QCryptographicHash::Md5).toHex();
    log.push_back(std::to_string(tick) + " playing " + std::to_string(playing) + " " + md5.left(12).toStdString());
  }
  void renderDataOver() override { log.push_back("over"); }
  void setDoubleValue(double) override {}
  void setSelection(int) override {}
};

std::vector<std::string> Play(DecodeThreading mode, int ticks, uint64_t *pictures) {
  LiveRig rig;
  Recorder rec;
  EAGLView view(3, QString(), &rec, rig.deps(mode));
  rec.view = &view;
  view.stopAnimation();  // the test is the timer
  EXPECT_EQ(view.decodesOnWorker(), mode == DecodeThreading::kWorker);
  for (int i = 0; i < ticks; ++i) {
    rec.tick = i;
    rig.beforeTick(i);
    view.drawView();
    // The tick is over only when the worker's part is: finish it before the next one starts.
    view.finishPendingTick();
    EXPECT_FALSE(view.tickOnWorker());
  }
  *pictures = view.picturesDecoded();
  view.release();
  return rec.log;
}

TEST(ViewDecodeWorker, SameEventsAndPicturesAtTheSameTicksAsOnTheGuiThread) {
  uint64_t onGui = 0, onWorker = 0;
  const std::vector<std::string> gui = Play(DecodeThreading::kGuiThread, 60, &onGui);
  const std::vector<std::string> worker = Play(DecodeThreading::kWorker, 60, &onWorker);
  EXPECT_GT(onGui, 10u) << "the stream plays";
  EXPECT_EQ(onWorker, onGui);
  EXPECT_EQ(worker, gui);
  ASSERT_GE(gui.size(), 5u);
  EXPECT_EQ(gui[0], "0 status 1 ch 3");
}

// Free-running timers: the worker's ticks finish whenever its results come in, and the order
// still holds: statuses in turn, the first picture told once and before any picture is shown.
TEST(ViewDecodeWorker, OnItsTimersTheOrderHolds) {
  LiveRig rig;
  rig.dropsAtTick40 = false;
  Recorder rec;
  auto *view = new EAGLView(3, QString(), &rec, rig.deps(DecodeThreading::kWorker));
  rec.view = view;
  int tick = 0;
  QTimer feed;
  QObject::connect(&feed, &QTimer::timeout, [&] {
    rig.beforeTick(tick);
    rec.tick = ++tick;
  });
  feed.start(16);
  ASSERT_TRUE(WaitFor([&] { return view->picturesDecoded() >= 15; }, 20000));
  feed.stop();
  view->release();
  const size_t told = rec.log.size();
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(rec.log.size(), told) << "nothing after release";
  delete view;

  std::vector<int> statuses;
  int firsts = 0;
  bool playingBeforeFirst = false;
  for (const std::string &line : rec.log) {
    if (line.find(" status ") != std::string::npos) statuses.push_back(std::stoi(line.substr(line.find("status") + 7)));
    if (line.find("first picture") != std::string::npos) ++firsts;
    if (line.find(" playing ") != std::string::npos && firsts == 0) playingBeforeFirst = true;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_FALSE(playingBeforeFirst);
  // The view samples the status at its own ticks, so a status held briefly may be passed over;
  // what it reports comes in the connection's order and ends at playing.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), 1);
  EXPECT_EQ(statuses.back(), 4);
  EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end()));
  EXPECT_EQ(std::adjacent_find(statuses.begin(), statuses.end()), statuses.end()) << "each change told once";
}

// Ticks until one leaves its decode on the worker; false when none does.
bool TickUntilOnWorker(EAGLView &view, LiveRig &rig, int &tick) {
  for (int i = 0; i < 300; ++i) {
    rig.beforeTick(tick++);
    view.drawView();
    if (view.tickOnWorker()) return true;
  }
  return false;
}

TEST(ViewDecodeWorker, StopWhileTheWorkerDecodesDropsThatTick) {
  LiveRig rig;
  Recorder rec;
  EAGLView view(3, QString(), &rec, rig.deps(DecodeThreading::kWorker));
  rec.view = &view;
  view.stopAnimation();
  int tick = 0;
  for (int shown = 0; shown < 3; ++shown) {
    ASSERT_TRUE(TickUntilOnWorker(view, rig, tick));
    view.finishPendingTick();
  }
  const uint64_t pictures = view.picturesDecoded();
  EXPECT_GT(pictures, 0u);
  ASSERT_TRUE(TickUntilOnWorker(view, rig, tick));
  const size_t told = rec.log.size();
  // Stopped in the middle of the tick: that tick's picture is never shown, even when the
  // worker's result comes in afterwards.
  view.stopAnimation();
  EXPECT_FALSE(view.tickOnWorker());
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(rec.log.size(), told);
  EXPECT_EQ(view.picturesDecoded(), pictures);
  view.renderTick();
  view.release();
}

TEST(ViewDecodeWorker, ReleasedWithATickOnTheWorker) {
  LiveRig rig;
  Recorder rec;
  auto *view = new EAGLView(3, QString(), &rec, rig.deps(DecodeThreading::kWorker));
  rec.view = view;
  view->stopAnimation();
  int tick = 0;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(TickUntilOnWorker(*view, rig, tick));
    const size_t told = rec.log.size();
    if (round < 9) {
      view->finishPendingTick();
      continue;
    }
    // The worker is joined before the decoder's buffers are freed, and nothing more is told.
    view->release();
    EXPECT_FALSE(view->tickOnWorker());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(rec.log.size(), told);
  }
  delete view;
  EXPECT_EQ(rig.decoder.displayWidth(), 0u) << "the picture buffers were given back";
}

}  // namespace
