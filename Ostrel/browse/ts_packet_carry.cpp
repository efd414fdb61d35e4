/*
 * Fills a held partial packet first, then passes whole packets straight through and keeps the
 * remainder.
 */
#include "ts_packet_carry.h"

#include <cstring>

namespace ostrel::browse {

void TsPacketCarry::push(const uint8_t *data, size_t n) {
  if (data == nullptr || n == 0) return;
  if (held_ > 0) {
    const size_t take = std::min(kPacket - held_, n);
    std::memcpy(carry_.data() + held_, data, take);
    held_ += take;
    data += take;
    n -= take;
    if (held_ < kPacket) return;
    held_ = 0;
    feed_(carry_.data(), kPacket);
  }
  // Example: 500 bytes with none held feed 376 (two packets) and keep 124.
  const size_t whole = n - n % kPacket;
  if (whole > 0) feed_(data, whole);
  held_ = n - whole;
  if (held_ > 0) std::memcpy(carry_.data(), data + whole, held_);
}

}  // namespace ostrel::browse
