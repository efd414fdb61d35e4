// The elementary-stream header readers (program map, PES and packet headers, key-frame test,
// H.264 sequence parameter sets, MPEG-4 video object layers) and the bit reader on arbitrary
// bytes. Whatever they answer must be a picture size that can exist.
#include <cstddef>
#include <cstdint>

#include "media/bit_reader.h"
#include "media/es_headers.h"
#include "media/ts_packet.h"
#include "base/log.h"

using namespace ostrel::media;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  debugFilter = 0;
  StreamDescription stream;
  parsePMT(data, size, stream);
  IsKeyFrame(data, size, true);
  IsKeyFrame(data, size, false);
  uint32_t w = 0, h = 0;
  if (parseH264VideoFrameWidthHeight(data, size, w, h) == 1 && (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide))
    __builtin_trap();
  w = h = 0;
  if (parseVideoFrameWidthHeight(data, size, w, h) == 1 && (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide))
    __builtin_trap();
  if (size > 0) IsVideoAudioData(data[0], stream);
  PesHeader pes;
  if (pes_header_read(data, size, pes) == kPesOk && pes.headerSize > size) __builtin_trap();
  if (size >= kTsPacketBytes) {
    TsPacket pkt;
    if (ts_packet_read(data, pkt) == kTsOk && pkt.payloadSize > 184) __builtin_trap();
  }
  BitContext bits(data, size);
  while (!bits.overrun()) {
    bits.GetUEGolomb();
    bits.GetSEGolomb();
    bits.GetBits(13);
  }
  return 0;
}
