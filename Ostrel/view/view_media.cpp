/*
 * Keeps one frame store per media channel and opens, swaps or closes it under that channel's store
 * lock, salvaging a live store left by a crash before a new play. The sound output and the
 * decoders are set up on first call and shared afterwards.
 */
#include "view/view_media.h"

#include <QFile>
#include <array>
#include <memory>
#include <mutex>

#include "media/channel_state.h"
#include "media/media_codecs.h"
#include "view/tile_recording.h"
#include "view/view_log.h"

namespace ostrel::view {

using media::AlLayer;
using media::AudioOutput;
using media::ChannelState;
using media::DefaultMediaClock;
using media::FrameStore;
using media::MakeOpenAlLayer;
using media::MediaChannel;
using media::initCodec;
using media::kMediaChannels;

namespace {
// Out-of-range channels fall onto the nearest end: -3 gives 0, and kMediaChannels or more gives
// the last channel.
int Clamp(int channel) { return channel < 0 ? 0 : (channel >= kMediaChannels ? kMediaChannels - 1 : channel); }
}  // namespace

FrameStore &ChannelStore(int channel) {
  static std::array<FrameStore, kMediaChannels> stores;
  return stores[static_cast<size_t>(Clamp(channel))];
}

static bool OpenWith(int channel, const QString &path, bool recording) {
  ChannelState &state = MediaChannel(Clamp(channel));
  FrameStore &store = ChannelStore(channel);
  std::lock_guard<std::mutex> lock(state.db_mutex);
  // The pointer is cleared before the store closes, so the demultiplexer is not left holding a
  // closed store; a failed open below leaves both cleared.
  state.database = nullptr;
  store.close();
  const std::string native = QFile::encodeName(path).toStdString();
  // A live store still there was left by a crash: its committed rows become a recording before
  // this play starts afresh. One that can be neither kept nor set aside is not played over.
  if (!recording && channel < 6 && KeepLeftoverStore(path) == Leftover::kLeftInPlace) {
    VIEW_ERR("store of channel %d left in place; the channel plays without one\n", channel);
    return false;
  }
  const bool ok = recording ? store.openRecording(native) : store.openLive(native);
  if (!ok) {
    VIEW_ERR("store of channel %d cannot be opened\n", channel);
    return false;
  }
  // A recording is read, never written: the demultiplexer gets no sink for it.
  if (!recording) state.database = &store;
  VIEW_INFO("\n open 1 database_ipad[%d] = %p\n", channel, static_cast<void *>(&store));
  return true;
}

bool OpenChannelStore(int channel, const QString &path) { return OpenWith(channel, path, false); }
bool OpenChannelRecording(int channel, const QString &path) { return OpenWith(channel, path, true); }

void CloseChannelStore(int channel) {
  ChannelState &state = MediaChannel(Clamp(channel));
  std::lock_guard<std::mutex> lock(state.db_mutex);
  state.database = nullptr;
  FrameStore &store = ChannelStore(channel);
  if (store.isOpen()) {
    VIEW_INFO("\n close 2 database_ipad[%d] %p\n", channel, static_cast<void *>(&store));
    store.close();
  }
}

AudioOutput &SoundOutput() {
  static std::unique_ptr<AlLayer> layer = MakeOpenAlLayer();
  static AudioOutput output(*layer, DefaultMediaClock());
  // Binds every channel's pacing once, after the output exists; the static flag keeps later calls
  // from binding again.
  static const bool bound = [] {
    for (int c = 0; c < kMediaChannels; ++c) output.bindChannel(c, &MediaChannel(c).pacing);
    return true;
  }();
  (void)bound;
  return output;
}

bool EnsureCodecs() {
  // initCodec runs once; a failure is remembered and not retried.
  static const bool ok = initCodec() == 1;
  return ok;
}

}  // namespace ostrel::view
