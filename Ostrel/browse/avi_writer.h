// The AVI file the export writes: a fixed header template, the chunks in row order, an idx1 index.
//
//   RIFF <size> "AVI "
//     LIST <8908|4660> "hdrl"
//       avih(56)                                         at 24
//       LIST 4316 "strl"  strh(56) "vids" "MP42"         at 88 / 100
//                         strf(40) BITMAPINFOHEADER      at 164
//                         JUNK(4116)                     at 212
//                         vprp(68)                       at 4336
//       LIST 4240 "strl"  strh(56) "auds"                at 4412 / 4424   (with audio only)
//                         strf(40) WAVEFORMATEX          at 4488
//                         JUNK(4116)                     at 4536
//     JUNK(260)                                          at 8660 | 4412
//     LIST 24 "INFO" ISFT(12) "Lavf52.39.0"             at 8928 | 4680
//     JUNK(1016)                                         at 8960 | 4712
//     LIST <size> "movi"                                 at 9984 | 5736  (header ends 9996 | 5748)
//       { "00dc"|"01wb" <size> data [pad] }*
//   "idx1" <16 x chunks> { id flags offset size }*     offsets from the "movi" identifier
//
// All integers little-endian. Every offset of the template is fixed, so players that expect this
// layout and our own reader agree byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::browse {

constexpr size_t kAviHeaderSizeAudio = 9996;
constexpr size_t kAviHeaderSizeNoAudio = 5748;
constexpr size_t kAviMoviSizeOffsetAudio = 9988;
constexpr size_t kAviMoviSizeOffsetNoAudio = 5740;
constexpr uint32_t kAviIndexKeyFlag = 16;  // AVIIF_KEYFRAME

enum class AviAudio {
  kNone,
  kMpeg,   // MPEG audio frames at 32 kHz, 1152 samples each: one chunk per frame, rate 250/9
  kMulaw,  // G.711 mu-law at 8 kHz: one byte per sample
};

struct AviHeaderParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t videoFrames = 0;  // V
  uint32_t fps = 1;          // F, at least 1
  AviAudio audio = AviAudio::kNone;
  uint32_t audioLength = 0;  // MPEG: frames (A); mu-law: samples (bytes)
};

// Size of the header template for the audio kind.
size_t AviHeaderSize(AviAudio audio);
size_t AviMoviSizeOffset(AviAudio audio);
// Builds the template into buf, which must hold AviHeaderSize(p.audio) bytes; the RIFF and movi
// sizes are left 0 for the writer to fill at the end. False when buf is too small or fps is 0.
bool fillAviHeader(uint8_t *buf, size_t size, const AviHeaderParams &p);

// Writes one AVI into a temporary file beside the target and renames it over the target only when
// finish() succeeds; anything else (abort, a failed write, destruction) removes the temporary
// file, so the target is either the whole new file or untouched.
class AviWriter {
 public:
  AviWriter() = default;
  ~AviWriter();
  AviWriter(const AviWriter &) = delete;
  AviWriter &operator=(const AviWriter &) = delete;

  // Creates the temporary file and writes a header for p (its counts may be patched at finish).
  bool open(const std::string &targetPath, const AviHeaderParams &p);
  bool writeVideo(const uint8_t *data, size_t size, bool key);
  bool writeAudio(const uint8_t *data, size_t size);
  // Writes the index, the final counts and sizes, and renames the file into place.
  bool finish();
  // Removes the temporary file; the target is left as it was.
  void abort();

  bool isOpen() const { return fd_ >= 0; }
  const std::string &tempPath() const { return temp_path_; }
  uint32_t videoChunks() const { return video_chunks_; }
  uint32_t audioChunks() const { return audio_chunks_; }
  uint64_t audioBytes() const { return audio_bytes_; }
  const std::string &error() const { return error_; }

 private:
  struct IndexEntry {
    uint32_t size;  // unpadded
    uint8_t kind;   // 0 video, 1 video key, 2 audio
  };
  bool writeChunk(const char id[4], const uint8_t *data, size_t size, uint8_t kind);
  // Chunks are a few kilobytes each; they gather in out_ and reach the file in large writes.
  bool append(const void *data, size_t size);
  bool flush();
  bool writeAll(const void *data, size_t size);
  bool pwriteAll(const void *data, size_t size, uint64_t offset);
  bool fail(const std::string &what);

  int fd_ = -1;
  std::string target_path_;
  std::string temp_path_;
  AviHeaderParams params_;
  uint64_t movi_total_ = 0;  // bytes of chunks, headers and pads included
  uint32_t video_chunks_ = 0;
  uint32_t audio_chunks_ = 0;
  uint64_t audio_bytes_ = 0;
  std::vector<IndexEntry> index_;
  std::vector<uint8_t> out_;  // bytes not yet written, always below kOutBuffer
  std::string error_;
};

}  // namespace ostrel::browse
