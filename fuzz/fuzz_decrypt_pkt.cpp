// A camera datagram as it arrives from the network: checksum check and unscrambling, then the
// common header read from what came out. Whatever the bytes, nothing is read or written outside
// the datagram, and a datagram that passes comes back the same through scramble and unscramble.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/camera_datagram.h"
#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    debugFilter.store(0);
    return true;
  }();
  (void)quiet;

  // Exactly the received length on the heap, so the sanitizer sees any step past its end.
  std::vector<uint8_t> pkt(data, data + size);
  if (DecryptPkt(pkt.data(), pkt.size()) != 0) {
    // A refused datagram is left as it came.
    if (size != 0 && std::memcmp(pkt.data(), data, size) != 0) __builtin_trap();
    return 0;
  }

  P2P_NORMAL_FORMAT_T h{};
  if (p2p_normal_read(pkt.data(), pkt.size(), &h) == 0) {
    if (h.payload_offset + h.payload_len > pkt.size()) __builtin_trap();
    unsigned sum = 0;
    for (size_t i = 0; i < h.payload_len; ++i) sum += pkt[h.payload_offset + i];
    char id_text[10];
    if (ConvertIPCID(h.cam_id, id_text, false) != 0 || std::strlen(id_text) != 9) __builtin_trap();
    uint8_t id_back[3];
    if (ConvertIPCID(id_text, id_back, true) != 0 || std::memcmp(id_back, h.cam_id, 3) != 0) __builtin_trap();
    (void)IsFastConnectSupported(static_cast<uint8_t>(sum));
  }

  std::vector<uint8_t> again = pkt;
  if (EncryptPkt(again.data(), again.size()) != 0) __builtin_trap();
  if (DecryptPkt(again.data(), again.size()) != 0) __builtin_trap();
  if (std::memcmp(again.data(), pkt.data(), pkt.size() - 2) != 0 || again[again.size() - 2] != 0) __builtin_trap();
  return 0;
}
