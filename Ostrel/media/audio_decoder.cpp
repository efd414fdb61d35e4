/*
 * Turns one stored audio frame into 16-bit mono PCM through one of two decoders, a mu-law one
 * fixed at mono 8000 Hz and an MPEG audio one, picked by each decode call. open must succeed
 * before decode does anything; once both contexts exist it returns at once. decode copies the
 * frame into a zero-padded scratch buffer, sends it as one packet and drains every frame it
 * yields. It keeps only the first channel, and with soundSpeed it thins the result through
 * DropOneSampleIn.
 */
#include "audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>

#include "codec_log.h"
#include "media_log.h"

namespace ostrel::media {

namespace {

constexpr size_t kG711Block = 20;
constexpr size_t kMpegBlock = 32;
// The largest audio frame a camera sends is well below this; a bigger "frame" is damage.
constexpr size_t kMaxAudioFrame = 64 * 1024;

}  // namespace

// Example: n = 45, block = 20 gives two whole blocks of 19 kept samples each (38), then the 5 left
// over, so 43 samples are returned. With block below 2 every sample is copied.
size_t DropOneSampleIn(const int16_t *in, size_t n, size_t block, int16_t *out) {
  size_t w = 0, i = 0;
  if (block >= 2) {
    for (; i + block <= n; i += block) {
      std::memmove(out + w, in + i, (block - 1) * sizeof(int16_t));
      w += block - 1;
    }
  }
  for (; i < n; ++i) out[w++] = in[i];
  return w;
}

AudioDecoder::AudioDecoder() = default;

AudioDecoder::~AudioDecoder() {
  avcodec_free_context(&g711_);
  avcodec_free_context(&mpeg_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

bool AudioDecoder::open() {
  RouteCodecLog();
  if (g711_ != nullptr && mpeg_ != nullptr) return true;
  const AVCodec *mulaw = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
  if (mulaw == nullptr) {
    MEDIA_ERR("\n failed to find decoder for CODEC_ID_PCM_MULAW\n");
    return false;
  }
  g711_ = avcodec_alloc_context3(mulaw);
  if (g711_ == nullptr) return false;
  // The raw mu-law decoder has nothing to learn the layout from: it must be told before opening.
  av_channel_layout_uninit(&g711_->ch_layout);
  // Mono at 8000 Hz matches the 800-byte, 100 ms camera frames.
  av_channel_layout_default(&g711_->ch_layout, 1);
  g711_->sample_rate = 8000;
  if (avcodec_open2(g711_, mulaw, nullptr) < 0) {
    MEDIA_ERR("\n could not open codec context for G.711 mulaw\n");
    avcodec_free_context(&g711_);
    return false;
  }
  // The fixed-point decoder gives 16-bit samples and takes layer II frames as well as layer III.
  const AVCodec *mp3 = avcodec_find_decoder_by_name("mp3");
  if (mp3 == nullptr) {
    MEDIA_ERR("codec not found \n");
    return false;
  }
  mpeg_ = avcodec_alloc_context3(mp3);
  if (mpeg_ == nullptr || avcodec_open2(mpeg_, mp3, nullptr) < 0) {
    MEDIA_ERR("could not open codec\n");
    avcodec_free_context(&mpeg_);
    return false;
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  return packet_ != nullptr && frame_ != nullptr;
}

void AudioDecoder::flush() {
  if (g711_ != nullptr) avcodec_flush_buffers(g711_);
  if (mpeg_ != nullptr) avcodec_flush_buffers(mpeg_);
}

int AudioDecoder::decode(const uint8_t *data, size_t length, bool g711, bool soundSpeed, std::vector<int16_t> &pcm) {
  pcm.clear();
  AVCodecContext *ctx = g711 ? g711_ : mpeg_;
  if (ctx == nullptr || packet_ == nullptr || data == nullptr || length == 0 || length > kMaxAudioFrame) return -1;
  // The decoders may read past the end of a packet, so the bytes after the frame must exist and be
  // zero.
  padded_.assign(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded_.data(), data, length);
  packet_->data = padded_.data();
  packet_->size = static_cast<int>(length);
  int rc = avcodec_send_packet(ctx, packet_);
  // The packet only borrows padded_, which the next call reallocates; clearing it leaves no stale
  // pointer.
  packet_->data = nullptr;
  packet_->size = 0;
  if (rc < 0) {
    MEDIA_BAD_INPUT("\n audio frame of %zu bytes not decodable (%d)\n", length, rc);
    return -1;
  }
  int rate = -1;
  decoded_.clear();
  // One packet may give no frames, one frame or several; all of their samples are appended in
  // order.
  while (avcodec_receive_frame(ctx, frame_) == 0) {
    const auto fmt = static_cast<AVSampleFormat>(frame_->format);
    if ((fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P) && frame_->nb_samples > 0) {
      // Mono output: the first channel (planar or interleaved).
      const int channels = frame_->ch_layout.nb_channels > 0 ? frame_->ch_layout.nb_channels : 1;
      const int16_t *s = reinterpret_cast<const int16_t *>(frame_->data[0]);
      // Interleaved stereo takes s[0], s[2], s[4]…; for planar data, data[0] already holds only
      // the first channel.
      const size_t step = fmt == AV_SAMPLE_FMT_S16 ? static_cast<size_t>(channels) : 1;
      for (int i = 0; i < frame_->nb_samples; ++i) decoded_.push_back(s[i * step]);
      rate = frame_->sample_rate;
    }
    av_frame_unref(frame_);
  }
  // No frame in a 16-bit format means no samples and no rate, which counts as a failed decode.
  if (rate <= 0) return -1;
  pcm.resize(decoded_.size());
  if (soundSpeed) {
    pcm.resize(DropOneSampleIn(decoded_.data(), decoded_.size(), g711 ? kG711Block : kMpegBlock, pcm.data()));
  } else {
    std::memcpy(pcm.data(), decoded_.data(), decoded_.size() * sizeof(int16_t));
  }
  return rate;
}

}  // namespace ostrel::media
