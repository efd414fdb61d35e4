// The decoder stage for sound: one stored audio frame (G.711 mu-law or MPEG audio) in, 16-bit mono
// PCM out, optionally with one sample in every 20 (G.711) or 32 (MPEG audio) left out so that a
// backlog plays about 5 % or 3 % faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ostrel::media {

// Leaves out the last sample of every whole block of `block` samples; a part block at the end is
// kept whole. Returns the samples written to out (which may alias nothing in in).
size_t DropOneSampleIn(const int16_t *in, size_t samples, size_t block, int16_t *out);

class AudioDecoder {
 public:
  AudioDecoder();
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder &) = delete;
  AudioDecoder &operator=(const AudioDecoder &) = delete;

  // Opens the G.711 mu-law (mono, 8000 Hz) and MPEG audio decoders.
  bool open();

  // Decodes one frame into pcm (replacing its contents) and returns the sample rate, or -1 when
  // the frame could not be decoded. With soundSpeed the dropping above is applied.
  int decode(const uint8_t *frame, size_t length, bool g711, bool soundSpeed, std::vector<int16_t> &pcm);

  void flush();

 private:
  AVCodecContext *g711_ = nullptr;
  AVCodecContext *mpeg_ = nullptr;
  AVPacket *packet_ = nullptr;
  AVFrame *frame_ = nullptr;
  std::vector<uint8_t> padded_;
  std::vector<int16_t> decoded_;
};

}  // namespace ostrel::media
