// Robust media datagrams from a hostile camera, fed to one window with a small window size, with
// a pass of the play-out and resend scans (and a clock step) between them.
//
// Input: records of [control byte][length, 2 bytes little-endian][bytes]. Control bits:
//   0x01 write the marker, 0x02 write the payload-length field to match, 0x04 make the offset
//   0xFFFF0000 + (bytes 4..5) x 188 so that it lands near the stream, 0x08 toggle the hold
//   flags, 0x10 pause/resume the window, bits 5..7 the clock step (x 97 ms); 0xF8 and above
//   also start a new stream (ClearAllLinkList) after the record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/frame_buffer.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

namespace {

uint64_t g_now;
uint64_t FuzzClock() { return g_now; }

ssize_t FuzzSend(int fd, const void *buf, size_t len, const sockaddr_in *) {
  // Touch every byte so a send from outside the ring shows.
  const auto *p = static_cast<const volatile uint8_t *>(buf);
  uint8_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  (void)sum;
  if (fd == 2 && (len > kForwardChunk || len == 0)) __builtin_trap();
  if (fd == 1 && len != robust_packet_header_size) __builtin_trap();
  return static_cast<ssize_t>(len);
}

void CheckWindow(const INTERNAL_SOCK_T &w) {
  const ROBUST_CONTEXT_T &c = w.robust_ctx;
  const FRAME_CONTEXT_T &f = w.frame_ctx;
  if (c.p_buffer == nullptr) return;
  const size_t size = static_cast<size_t>(c.buffer_end - c.p_buffer);
  if (c.lost_cnt < 0 || c.lost_cnt > kRobustGapNodes || f.frame_cnt > kRobustFrameNodes) __builtin_trap();
  if (c.expected_offset - c.read_offset > size) __builtin_trap();
  if (c.p_read < c.p_buffer || c.p_read >= c.buffer_end || c.p_write < c.p_buffer || c.p_write >= c.buffer_end)
    __builtin_trap();
  int gaps = 0;
  for (const ROBUST_LINKLIST_NAME_T *g = c.p_lost_head; g != nullptr; g = g->next) {
    if (++gaps > kRobustGapNodes || !g->in_use) __builtin_trap();
    if (g->ack - c.read_offset >= g->nack - c.read_offset) __builtin_trap();  // empty or reversed gap
    if (g->nack - c.read_offset > c.expected_offset - c.read_offset) __builtin_trap();
  }
  if (gaps != c.lost_cnt) __builtin_trap();
  int frames = 0;
  for (const FRAME_LINKLIST_NAME *n = f.p_frame_head; n != nullptr; n = n->next)
    if (++frames > kRobustFrameNodes) __builtin_trap();
  if (frames != f.frame_cnt) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool once = [] {
    debugLevel = 0;
    debugFilter = 0;
    SetClockSource(FuzzClock);
    RobustSendHook = FuzzSend;
    return true;
  }();
  (void)once;

  InitMsockfd(&Msockfd);
  InitWindowInfo();
  g_playbackmode = 0;
  g_pause_robust_buffering = 0;
  g_now = 1'000'000;
  SOCKFD_INFO_NAME *slot = &Msockfd.sock[0];
  slot->sock_flags = SOCK_FLAG_IN_USE;
  slot->sockfd = 1;
  slot->vlc_sockfd = 2;
  slot->state = STATE_MEDIA;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  INTERNAL_SOCK_T &win = windowInfo[0];
  win.sock_info[1] = slot;
  win.win_mode = WIN_MODE_UDP;

  static uint8_t pkt[2048];
  while (size >= 3) {
    const uint8_t ctl = data[0];
    size_t len = static_cast<size_t>(data[1] | (data[2] << 8)) % sizeof pkt;
    data += 3;
    size -= 3;
    if (len > size) len = size;
    memcpy(pkt, data, len);
    data += len;
    size -= len;
    if (len >= robust_packet_header_size) {
      if (ctl & 0x01) {
        pkt[0] = 0x21, pkt[1] = 0x43, pkt[2] = 0x65, pkt[3] = 0x87;
      }
      if (ctl & 0x02) {
        const size_t payload = len - robust_packet_header_size;
        pkt[30] = static_cast<uint8_t>(payload >> 8);
        pkt[31] = static_cast<uint8_t>(payload);
      }
      if (ctl & 0x04) {
        const uint32_t off = 0xFFFF0000u + static_cast<uint32_t>((pkt[4] << 8) | pkt[5]) * kTsPacketSize;
        pkt[4] = static_cast<uint8_t>(off >> 24), pkt[5] = static_cast<uint8_t>(off >> 16);
        pkt[6] = static_cast<uint8_t>(off >> 8), pkt[7] = static_cast<uint8_t>(off);
      }
      if (win.robust_ctx.p_buffer == nullptr) pkt[29] &= 0x0F;  // a small window: W below 16
    }
    if (ctl & 0x08) {
      g_playbackmode ^= 1;
      g_pause_robust_buffering = 1;
    }
    if (ctl & 0x10) win.win_flags ^= WIN_FLAG_PAUSED;
    RobustProcess(slot, len ? pkt : nullptr, static_cast<int>(len), nullptr);
    CheckWindow(win);
    g_now += static_cast<uint64_t>(ctl >> 5) * 97;
    PlayOutGeneric(&Msockfd);
    RobustAskResendCheckGeneric(&Msockfd);
    CheckWindow(win);
    if (ctl >= 0xF8) ClearAllLinkList(0);
    if (RunPendingWindowCloses() != 0) break;
  }

  delete[] win.robust_ctx.p_buffer;
  win.robust_ctx.p_buffer = nullptr;
  InitWindowInfo();
  InitMsockfd(&Msockfd);
  return 0;
}
