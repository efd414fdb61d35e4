// A live channel for video-view tests: fed from the fixture's video rows on a manual clock, with
// its own channel state, row store and video decoder, handed to a view through its dependencies.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include <cstdint>
#include <cstdlib>

#include "gui_test_support.h"
#include "media/channel_state.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "ostrel/media_decode_rows.h"
#include "ostrel/media_test_util.h"
#include "view/eagl_view.h"

namespace view_test {

// The fixture's video rows (six seconds, 15 frames/s) on a manual clock.
struct LiveRig {
  ostrel::media::ChannelState state;
  decode_rows::RowStore store;
  ostrel::media::VideoDecoder decoder;
  media_test::ManualClock clock;
  uint8_t status = 1;
  bool dropsAtTick40 = true;  // the connection fails (status 10) at tick 40

  explicit LiveRig(int channel = 3) : state(channel) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    gui_test::App();
    media_test::TestChannel ch;
    media_test::Bytes ts = media_test::LoadFixture("cam_h264_g711.ts");
    // Without it every tick waits for a first picture that never comes.
    EXPECT_FALSE(ts.empty()) << "the fixture stream " << media_test::FixturePath("cam_h264_g711.ts") << " is missing";
    ostrel::media::GoTSParser(ch.state, ts.data(), ts.size());
    // The one-second fixture six times over, each time starting at its key frame.
    for (int round = 0; round < 6; ++round)
      for (const ostrel::media::FrameRow &r : ch.sink.video()) store.add(r.isKey, r.ptsMs() + 1000 * round, r.frame);
    decoder.open();
    state.clock = clock.fn();
    state.stream.isH264Stream = true;
    state.wait4buf = false;
    state.ESFrame[0].isKey = true;
    state.renderLimitValue = 3;
    state.bufferSize = static_cast<int32_t>(store.rows.size());
  }
  ostrel::view::EaglViewDeps deps(ostrel::view::DecodeThreading mode) {
    ostrel::view::EaglViewDeps d;
    d.threading = mode;
    d.state = &state;
    d.store = &store;
    d.video = &decoder;
    d.clock = clock.fn();
    d.status = [this] { return status; };
    return d;
  }
  // New frames keep arriving in the ring; the connection goes through its statuses.
  void beforeTick(int tick) {
    {
      // As the demultiplexer does: a worker's tick may be moving the display index meanwhile.
      std::lock_guard<std::mutex> ring(state.index_rw_mutex);
      state.frame_index = (state.display_index + 3) % ostrel::media::kRingSlots;
      // A writer that went past the ring's end marks it, as the demultiplexer does, so the
      // display index may follow it round.
      state.index_reversal = state.frame_index < state.display_index;
    }
    clock.advance(16);
    if (tick == 2) status = 2;
    if (tick == 4) status = 3;
    if (tick == 7) status = 4;
    if (tick == 40 && dropsAtTick40) status = 10;
  }
};

}  // namespace view_test
