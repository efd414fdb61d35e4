// OpenAL as far as the sound output uses it, for the media tests: sources with a queue whose
// front buffers a test marks as played.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "media/audio_output.h"

namespace media_test {

// Records calls in maps instead of playing sound; source and buffer names come from one counter,
// next, which starts at 1, so no two names are ever equal.
class FakeAl : public ostrel::media::AlLayer {
 public:
  // processed counts how many buffers at the front of queue count as played; only that many may be
  // unqueued.
  struct Source {
    SourceState state = kInitial;
    std::deque<uint32_t> queue;
    int processed = 0;
    int playedIntoHeadMs = 0;
    float gain = 1, pitch = 1;
  };
  std::map<uint32_t, Source> sources;
  std::map<uint32_t, std::pair<size_t, int>> data;  // buffer -> bytes, frequency
  // Counters a test can check for balance: opened against closed devices, and generated against
  // deleted buffers.
  int devicesOpen = 0, buffersLive = 0, sourcesMade = 0;
  uint32_t next = 1;
  bool noDevice = false, noSources = false;  // a machine without sound; one out of sources

  bool openDevice() override {
    if (noDevice) return false;
    ++devicesOpen;
    return true;
  }
  void closeDevice() override { --devicesOpen; }
  bool genSource(uint32_t &s) override {
    if (noSources) return false;
    s = next++;
    sources[s] = Source{};
    ++sourcesMade;
    return true;
  }
  void deleteSource(uint32_t s) override { sources.erase(s); }
  // Never fails, so a test can only run out of sources, never buffers.
  bool genBuffers(int n, uint32_t *names) override {
    for (int i = 0; i < n; ++i) names[i] = next++;
    buffersLive += n;
    return true;
  }
  void deleteBuffers(int n, const uint32_t *) override { buffersLive -= n; }
  void bufferData(uint32_t b, const int16_t *, size_t bytes, int f) override { data[b] = {bytes, f}; }
  void queueBuffer(uint32_t s, uint32_t b) override { sources[s].queue.push_back(b); }
  // Takes names from the front of the queue, the order in which buffers play; the ASSERT fails the
  // test if more are unqueued than are marked played.
  void unqueueBuffers(uint32_t s, int n, uint32_t *names) override {
    Source &src = sources[s];
    ASSERT_LE(n, src.processed) << "only finished buffers can be unqueued";
    for (int i = 0; i < n; ++i) {
      names[i] = src.queue.front();
      src.queue.pop_front();
    }
    src.processed -= n;
  }
  // Queries on an unknown source create a default entry through map::operator[]: state kInitial,
  // an empty queue and 0 processed.
  int processed(uint32_t s) override { return sources[s].processed; }
  int playedIntoHeadMs(uint32_t s) override { return sources[s].playedIntoHeadMs; }
  int queued(uint32_t s) override { return static_cast<int>(sources[s].queue.size()); }
  SourceState state(uint32_t s) override { return sources[s].state; }
  void play(uint32_t s) override { sources[s].state = kPlaying; }
  // Stopping marks every queued buffer played, so all of them can then be unqueued.
  void stop(uint32_t s) override {
    sources[s].state = kStopped;
    sources[s].processed = static_cast<int>(sources[s].queue.size());
  }
  void setGain(uint32_t s, float g) override { sources[s].gain = g; }
  void setPitch(uint32_t s, float p) override { sources[s].pitch = p; }

  // The source plays n more buffers; with nothing left it stops (runs dry).
  void finish(uint32_t s, int n) {
    Source &src = sources[s];
    // Clamped to the queue length: with 3 queued and 2 processed, finish(s, 5) gives 3, and the
    // source stops.
    src.processed = std::min<int>(src.processed + n, static_cast<int>(src.queue.size()));
    if (src.processed == static_cast<int>(src.queue.size())) src.state = kStopped;
  }
};

}  // namespace media_test
