// Readers for the few headers the demultiplexer needs from a camera's stream: the program map
// table (which video codec), the PES stream id (audio or video, which audio), the key-frame test
// and the picture size from an H.264 sequence parameter set or an MPEG-4 Part 2 video object
// layer. Plain C++: every reader takes the byte count it may read and never reads past it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ostrel::media {

// What the headers told us about one channel's stream. Written by the thread that feeds the
// channel; read by the player and the tile, hence atomics.
struct StreamDescription {
  std::atomic<bool> pmt_parsed{false};
  std::atomic<bool> isH264Stream{false};  // false: MPEG-4 Part 2
  std::atomic<bool> isG711mu{false};      // audio PES id 0xBD rather than MPEG audio
  std::atomic<uint32_t> ResolutionWidth_ipad{0};
  std::atomic<uint32_t> ResolutionHeight_ipad{0};
};

// Elementary stream types of the program map table that the cameras use.
enum : uint8_t {
  kStreamTypeMpeg1Audio = 0x03,
  kStreamTypeMpeg2Audio = 0x04,
  kStreamTypePrivateG711 = 0x06,
  kStreamTypeMpeg4Video = 0x10,
  kStreamTypeH264 = 0x1B,
};

// Program map section, starting at its pointer field:
//
//   pointer(0) | table_id=2 | 1011 len:12 | program:16 | ver | sec | last | 111 pcr_pid:13 |
//   1111 program_info_len:12 | info... | { type | 111 pid:13 | 1111 es_info_len:12 | info... }* | crc:32
//
// Returns 0 (read; pmt_parsed set), -1 (not a program map section, or cut short) or -2 (a program
// other than 1).
int parsePMT(const uint8_t *data, size_t size, StreamDescription &stream);

// 1 key frame, 0 other frame, -1 undecided. Scans the whole range: an H.264 access unit starts with
// a delimiter, parameter sets and SEI before its first slice, and an MPEG-4 key frame with the
// sequence, object and layer headers before its first plane, often well past the first 50 bytes.
int IsKeyFrame(const uint8_t *es, size_t size, bool h264);

// Nonzero for an audio (0xBD G.711 mu-law, 0xC0-0xCF MPEG audio) or video (0xE0-0xEF) PES stream
// id; an audio id records the audio kind.
int IsVideoAudioData(uint8_t streamId, StreamDescription &stream);
inline bool IsAudioStreamId(uint8_t id) { return id == 0xBD || (id >= 0xC0 && id <= 0xCF); }
inline bool IsVideoStreamId(uint8_t id) { return id >= 0xE0 && id <= 0xEF; }

// Picture size from the first sequence parameter set in the range (emulation prevention removed,
// scaling lists, both picture order count types, field coding and cropping read). 1 when read.
int parseH264VideoFrameWidthHeight(const uint8_t *data, size_t length, uint32_t &width, uint32_t &height);

// Picture size from the first video object layer header (00 00 01 2x) in the range. 1 when read.
int parseVideoFrameWidthHeight(const uint8_t *data, size_t length, uint32_t &width, uint32_t &height);

// Largest side either reader accepts; anything larger is a damaged header.
constexpr uint32_t kMaxPictureSide = 8192;

}  // namespace ostrel::media
