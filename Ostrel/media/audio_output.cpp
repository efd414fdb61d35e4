#include "audio_output.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <algorithm>

#include "media_log.h"

namespace ostrel::media {

// ---- Circular queue ----

bool cbIsFull(const CircularBuffer &cb) { return cb.read == cb.write && cb.readWrap != cb.writeWrap; }
bool cbIsEmpty(const CircularBuffer &cb) { return cb.read == cb.write && cb.readWrap == cb.writeWrap; }

namespace {

void Advance(int32_t &index, int32_t &wrap, int32_t count, int n) {
  for (int i = 0; i < n; ++i) {
    if (++index >= count) {
      index = 0;
      wrap ^= 1;
    }
  }
}

}  // namespace

void cbIncr(CircularBuffer &cb) { Advance(cb.write, cb.writeWrap, cb.count, 1); }
void cbIncrMult(CircularBuffer &cb, int n) { Advance(cb.write, cb.writeWrap, cb.count, n); }
void cbRead(CircularBuffer &cb) { Advance(cb.read, cb.readWrap, cb.count, 1); }
void cbReadMult(CircularBuffer &cb, int n) { Advance(cb.read, cb.readWrap, cb.count, n); }

// ---- OpenAL ----

namespace {

class OpenAlLayer final : public AlLayer {
 public:
  ~OpenAlLayer() override { closeDevice(); }

  bool openDevice() override {
    if (context_ != nullptr) return true;
    device_ = alcOpenDevice(nullptr);
    if (device_ == nullptr) {
      MEDIA_ERR("\n No audio output device\n");
      return false;
    }
    // The sources play their channels as they are, through no effect: without the auxiliary
    // sends, each of the context's voices is smaller. It makes 256 of them however few sources
    // are asked for, about 8 MB in all; this saves 0.7 MB of it.
    const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, 0, 0};
    context_ = alcCreateContext(device_, attributes);
    if (context_ == nullptr || !alcMakeContextCurrent(context_)) {
      MEDIA_ERR("\n Cannot create the audio context\n");
      closeDevice();
      return false;
    }
    return true;
  }
  void closeDevice() override {
    if (context_ != nullptr) {
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context_);
      context_ = nullptr;
    }
    if (device_ != nullptr) {
      alcCloseDevice(device_);
      device_ = nullptr;
    }
  }
  bool genSource(uint32_t &source) override {
    alGetError();
    ALuint s = 0;
    alGenSources(1, &s);
    if (alGetError() != AL_NO_ERROR) return false;
    source = s;
    return true;
  }
  void deleteSource(uint32_t source) override {
    ALuint s = source;
    alDeleteSources(1, &s);
  }
  bool genBuffers(int n, uint32_t *names) override {
    alGetError();
    std::vector<ALuint> b(static_cast<size_t>(n));
    alGenBuffers(n, b.data());
    if (alGetError() != AL_NO_ERROR) return false;
    std::copy(b.begin(), b.end(), names);
    return true;
  }
  void deleteBuffers(int n, const uint32_t *names) override {
    std::vector<ALuint> b(names, names + n);
    alDeleteBuffers(n, b.data());
  }
  void bufferData(uint32_t buffer, const int16_t *pcm, size_t bytes, int frequency) override {
    alBufferData(buffer, AL_FORMAT_MONO16, pcm, static_cast<ALsizei>(bytes), frequency);
  }
  void queueBuffer(uint32_t source, uint32_t buffer) override {
    ALuint b = buffer;
    alSourceQueueBuffers(source, 1, &b);
  }
  void unqueueBuffers(uint32_t source, int n, uint32_t *names) override {
    std::vector<ALuint> b(static_cast<size_t>(n));
    alSourceUnqueueBuffers(source, n, b.data());
    std::copy(b.begin(), b.end(), names);
  }
  int processed(uint32_t source) override {
    ALint n = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &n);
    return n;
  }
  int playedIntoHeadMs(uint32_t source) override {
    alGetError();
    ALfloat seconds = 0;
    alGetSourcef(source, AL_SEC_OFFSET, &seconds);
    // One buffer holds 100 ms; anything beyond a second is not an offset into it.
    return alGetError() == AL_NO_ERROR && seconds > 0 && seconds < 1 ? static_cast<int>(seconds * 1000.0f) : 0;
  }
  int queued(uint32_t source) override {
    ALint n = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &n);
    return n;
  }
  SourceState state(uint32_t source) override {
    ALint s = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &s);
    switch (s) {
      case AL_INITIAL: return kInitial;
      case AL_PLAYING: return kPlaying;
      case AL_PAUSED: return kPaused;
      case AL_STOPPED: return kStopped;
      default: return kUnknown;
    }
  }
  void play(uint32_t source) override { alSourcePlay(source); }
  void stop(uint32_t source) override { alSourceStop(source); }
  void setGain(uint32_t source, float gain) override { alSourcef(source, AL_GAIN, gain); }
  void setPitch(uint32_t source, float pitch) override { alSourcef(source, AL_PITCH, pitch); }

 private:
  ALCdevice *device_ = nullptr;
  ALCcontext *context_ = nullptr;
};

}  // namespace

std::unique_ptr<AlLayer> MakeOpenAlLayer() { return std::make_unique<OpenAlLayer>(); }

// ---- Output ----

AudioOutput::AudioOutput(AlLayer &al, MediaClock clock) : al_(al), clock_(std::move(clock)) {}

AudioOutput::~AudioOutput() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (int c = 0; c < kMediaChannels; ++c) closeAudioDevice(c);
  if (deviceOpen_) al_.closeDevice();
}

void AudioOutput::bindChannel(int channel, SharedPacing *pacing) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (valid(channel)) ch_[channel].pacing = pacing ? pacing : &ch_[channel].own;
}

bool AudioOutput::hasSource(int channel) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return valid(channel) && ch_[channel].sourceOpen;
}
bool AudioOutput::soundUnavailable(int channel) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return valid(channel) && ch_[channel].openFailed;
}
float AudioOutput::volume() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return volume_;
}
AlLayer::SourceState AudioOutput::sourceState(int channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return hasSource(channel) ? al_.state(ch_[channel].source) : AlLayer::kUnknown;
}

const CircularBuffer &AudioOutput::queue(int channel) const { return ch_[valid(channel) ? channel : 0].acb; }

int AudioOutput::openAudioDevice(int channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid(channel)) return -1;
  Channel &c = ch_[channel];
  if (!deviceOpen_) deviceOpen_ = al_.openDevice();
  c.openFailed = !deviceOpen_;
  if (!deviceOpen_) return -1;
  // One device and context serve every channel; a channel that has its source keeps it.
  if (c.sourceOpen) return 0;
  if (!al_.genSource(c.source)) {
    MEDIA_ERR("\n Gen Source error!");
    c.openFailed = true;
    return -1;
  }
  c.sourceOpen = true;
  al_.setPitch(c.source, 1.0f);
  al_.setGain(c.source, gainFor(c));
  return 0;
}

void AudioOutput::closeAudioDevice(int channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid(channel)) return;
  Channel &c = ch_[channel];
  clearPlayedAudioBuffer(channel);
  if (c.sourceOpen) {
    al_.deleteSource(c.source);
    c.sourceOpen = false;
  }
  if (c.buffersMade) {
    al_.deleteBuffers(kAudioBuffers, c.bufID.data());
    c.buffersMade = false;
  }
  bool anyone = std::any_of(ch_.begin(), ch_.end(), [](const Channel &x) { return x.sourceOpen || x.buffersMade; });
  if (!anyone && deviceOpen_) {
    al_.closeDevice();
    deviceOpen_ = false;
  }
}

void AudioOutput::cbInit(Channel &c) {
  c.acb = CircularBuffer{};
  if (!c.buffersMade) {
    if (!al_.genBuffers(kAudioBuffers, c.bufID.data())) {
      MEDIA_ERR("\n Gen buffers error!");
      return;
    }
    c.buffersMade = true;
  }
  c.acb.names = c.bufID;
  c.is_init_audio_buf = 1;
}

void AudioOutput::unqueue(Channel &c, int n) {
  if (n <= 0) return;
  n = std::min(n, kAudioBuffers);
  CircularBuffer &cb = c.acb;
  // In two parts when the finished buffers run past the end of the ring.
  int first = std::min(n, cb.count - cb.read);
  al_.unqueueBuffers(c.source, first, cb.names.data() + cb.read);
  if (n > first) al_.unqueueBuffers(c.source, n - first, cb.names.data());
  int last = (cb.read + n - 1) % cb.count;
  c.pacing->latest_played_audio_pts = cb.pts[last];
  // Stamped with when the last of them ended, not when the finish is noticed: that is up to a
  // sound tick later, a lag that varies from one move to the next. Pictures paced by the clock
  // would then fall due in bursts, several in one tick, of which only the last is shown.
  const uint64_t now = clock_();
  const uint64_t into = static_cast<uint64_t>(std::max(0, al_.playedIntoHeadMs(c.source)));
  c.pacing->audio_unqueue_system_time_ms = now > into ? now - into : now;
  cbReadMult(cb, n);
}

void AudioOutput::cbReInit(Channel &c) {
  unqueue(c, std::min(al_.queued(c.source), kAudioBuffers));
  CircularBuffer &cb = c.acb;
  cb.read = cb.write = cb.readWrap = cb.writeWrap = 0;
  cb.pts.fill(0);
  cb.names = c.bufID;
}

int AudioOutput::cbWrite(Channel &c, const int16_t *pcm, size_t bytes, int frequency, int64_t pts) {
  CircularBuffer &cb = c.acb;
  if (cbIsFull(cb)) {
    int n = al_.processed(c.source);
    if (n < 1 || al_.state(c.source) != AlLayer::kPlaying) return -2;
    unqueue(c, n);
  }
  al_.bufferData(cb.names[cb.write], pcm, bytes, frequency);
  al_.queueBuffer(c.source, cb.names[cb.write]);
  cb.pts[cb.write] = pts;
  cbIncr(cb);
  return 0;
}

int AudioOutput::playsound(const int16_t *pcm, size_t bytes, int frequency, int channel, int64_t pts) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid(channel) || pcm == nullptr || bytes == 0 || frequency <= 0) return 0;
  Channel &c = ch_[channel];
  if (!c.sourceOpen) return 0;
  SharedPacing &p = *c.pacing;
  if (!c.isReIntiAudioBuf) {
    switch (al_.state(c.source)) {
      case AlLayer::kStopped:
        // The source ran dry: buffer up again before the sound restarts, and a little more each
        // time it happens on a live channel.
        MEDIA_INFO("\nYoff ~ State Stopped , channel : %d\n", channel);
        cbReInit(c);
        c.isReIntiAudioBuf = 1;
        p.isPlaySound = 0;
        p.isSoundSpeed = 0;
        if (c.isAddExtendBuf) {
          c.isAddExtendBuf = 0;
          if (channel != 6 && p.extendBufferSeconds.load() <= 9999) p.extendBufferSeconds += 1000;
        }
        break;
      case AlLayer::kPlaying: {
        int r = cbWrite(c, pcm, bytes, frequency, pts);
        audioBufUnqueue(channel);
        c.isAddExtendBuf = 1;
        return r;
      }
      case AlLayer::kInitial:
        break;
      default:
        return 0;
    }
  }
  if (!c.is_init_audio_buf) {
    cbInit(c);
    c.isAddExtendBuf = 1;
  }
  if (!c.buffersMade) return 0;
  int r = cbWrite(c, pcm, bytes, frequency, pts);
  if (p.isPlaySound.load()) startSound(c);
  return r;
}

void AudioOutput::startSound(Channel &c) {
  al_.play(c.source);
  c.isReIntiAudioBuf = 0;
  MEDIA_INFO("===== Start Play Sound =====");
}

void AudioOutput::audioBufUnqueue(int channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid(channel)) return;
  Channel &c = ch_[channel];
  if (!c.sourceOpen || !c.is_init_audio_buf) return;
  // Sound queued while the player was still buffering starts once the player allows it, also
  // when no further frame comes to start it: a recording whose every sound frame was queued
  // during the buffering (a short one, or one whose last part came late) would otherwise stay
  // silent, and its pictures, paced by the sound, would stop.
  // A playing source (the usual case, once a frame) costs one state query here.
  if (c.pacing->isPlaySound.load()) {
    const AlLayer::SourceState state = al_.state(c.source);
    if ((state == AlLayer::kInitial || (state == AlLayer::kStopped && c.isReIntiAudioBuf)) && al_.queued(c.source) > 0)
      startSound(c);
  }
  int n = al_.processed(c.source);
  if (n <= 0) return;
  c.pacing->isWaitUpdateUnqueueSystime = false;
  unqueue(c, n);
}

int AudioOutput::clearPlayedAudioBuffer(int channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid(channel)) return 0;
  Channel &c = ch_[channel];
  if (c.is_init_audio_buf && c.sourceOpen) {
    al_.stop(c.source);
    int q = std::min(al_.queued(c.source), kAudioBuffers);
    if (q > 0) {
      std::array<uint32_t, kAudioBuffers> names{};
      al_.unqueueBuffers(c.source, q, names.data());
    }
    al_.deleteSource(c.source);
    c.sourceOpen = false;
  }
  c.is_init_audio_buf = 0;
  c.isReIntiAudioBuf = 0;
  c.acb = CircularBuffer{};
  return 0;
}

void AudioOutput::toggleMuteChannel(int channel, int mute) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid(channel)) return;
  Channel &c = ch_[channel];
  c.muted = (mute & 1) != 0;
  if (c.sourceOpen) al_.setGain(c.source, gainFor(c));
}

void AudioOutput::changeVolume(int volume) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  volume_ = static_cast<float>(std::clamp(volume, 0, 100)) / 100.0f;
  for (Channel &c : ch_)
    if (c.sourceOpen) al_.setGain(c.source, gainFor(c));
}

// ---- Decoder to output ----

ChannelSound::ChannelSound(ChannelState &state, AudioDecoder &decoder, AudioOutput &output)
    : state_(state), decoder_(decoder), output_(output) {
  output_.bindChannel(state_.channel, &state_.pacing);
}

int ChannelSound::do_audio_stream_decode(const uint8_t *frame, size_t length, int64_t pts) {
  if (frame == nullptr) {
    MEDIA_ERR("\n[Orlet] inbuf = null");
    return 0;
  }
  if (length == 0) {
    MEDIA_ERR("\n[Orlet] inbuf_len = 0");
    return 0;
  }
  // A camera's G.711 frames are 800 bytes (100 ms); that length alone also marks them.
  const bool g711 = state_.stream.isG711mu.load() || length == 800;
  int rate = decoder_.decode(frame, length, g711, state_.pacing.isSoundSpeed.load() != 0, pcm_);
  if (rate <= 0) return -1;
  return output_.playsound(pcm_.data(), pcm_.size() * sizeof(int16_t), rate, state_.channel, pts);
}

void ChannelSound::audioBufUnqueue() { output_.audioBufUnqueue(state_.channel); }

bool ChannelSound::canPlay() const { return !output_.soundUnavailable(state_.channel); }

}  // namespace ostrel::media
