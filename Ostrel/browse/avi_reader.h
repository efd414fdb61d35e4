// Reads an AVI file back into its parts: the main header, each stream's header and format, the
// chunks of the movi list and the idx1 index. It checks the exports (and anything else handed to
// it), so every length is checked against what is left before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::browse {

struct AviStreamInfo {
  std::string type;     // "vids" / "auds"
  std::string handler;  // fourcc or four zero bytes as text
  uint32_t scale = 0, rate = 0, length = 0, suggestedBuffer = 0, sampleSize = 0;
  // strf, video: BITMAPINFOHEADER
  uint32_t width = 0, height = 0, imageSize = 0;
  uint16_t bitCount = 0;
  std::string compression;
  // strf, audio: WAVEFORMATEX
  uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
  uint32_t samplesPerSecond = 0, avgBytesPerSecond = 0;
  uint32_t aspect = 0;  // vprp frame aspect word, 0 without vprp
};

struct AviChunkRef {
  std::string id;
  uint64_t offset = 0;  // of the chunk's identifier in the file
  uint32_t size = 0;    // as written, without the pad byte
};

struct AviIndexEntry {
  std::string id;
  uint32_t flags = 0, offset = 0, size = 0;
};

struct AviInfo {
  uint32_t riffSize = 0;
  uint32_t microsPerFrame = 0, flags = 0, totalFrames = 0, streams = 0, width = 0, height = 0;
  std::vector<AviStreamInfo> stream;
  uint64_t moviOffset = 0;  // of the "movi" identifier
  uint32_t moviSize = 0;
  std::vector<AviChunkRef> chunks;
  std::vector<AviIndexEntry> index;
  bool hasIndex = false;
};

enum AviReadResult : int {
  kAviOk = 0,
  kAviNotRiff = -1,    // no "RIFF" ... "AVI " head
  kAviTruncated = -2,  // a chunk runs past the end of the data or of its list
  kAviNoHeader = -3,   // no hdrl list with an avih
  kAviNoMovi = -4,     // no movi list
  kAviBadIndex = -5,   // an idx1 size that is not a multiple of 16
  kAviTooMany = -6,    // more streams or chunks than any export holds
};

int AviRead(const uint8_t *data, size_t size, AviInfo &out);

}  // namespace ostrel::browse
