// Robust media transport: robust datagrams into the window's ring, gaps asked for again, ACKs,
// and complete frames played out in stream order to the viewer's media port.
#include "core/frame_buffer.h"
#include "core/byte_order.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

// Robust buffering is held only when this playback flag is set and the pause flag is exactly 1
// (RobustPlaybackHeld). Any other pause value leaves buffering running.
std::atomic<uint8_t> g_playbackmode{0};
std::atomic<uint8_t> g_pause_robust_buffering{0};

// MSG_NOSIGNAL keeps a send on a broken socket from raising SIGPIPE. The address length is always
// that of sockaddr_in.
ssize_t RobustDefaultSend(int fd, const void *buf, size_t len, const sockaddr_in *to) {
  return sendto(fd, buf, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(to), sizeof *to);
}

// Every robust ACK, NACK and viewer-bound send in this file goes through this pointer, so a test
// can swap in a recorder without touching the send sites.
RobustSendFn RobustSendHook = RobustDefaultSend;

// Both flags are read relaxed: they only gate work and order no other memory.
bool RobustPlaybackHeld() {
  return g_playbackmode.load(std::memory_order_relaxed) != 0 &&
         g_pause_robust_buffering.load(std::memory_order_relaxed) == 1;
}

namespace {

// The play-out and resend scans visit only these windows; windows from 7 up are never scanned
// here.
constexpr int kScanWindows = 7;  // live windows 0 to 6
// Just over a second between repeats of an idle ACK, and between two resend-interval measurements
// on the head gap.
constexpr uint32_t kAckRepeatMs = 1001;
constexpr uint32_t kMeasureHoldMs = 1001;
// Tunnel prefix put before a robust control datagram when the slot is a tunnel slot; 0xD5 is
// TUNNEL_PLAIN_DATA_OP (213).
constexpr int kTunnelPrefixLen = 10;
constexpr uint8_t kTunnelMagic = 0x22;
constexpr uint8_t kTunnelPlainDataOp = 0xD5;

// ---- error lines a peer can trigger: the first few per second per window, then a count ----

constexpr uint32_t kErrLinesPerSecond = 5;

// The limiter for one second: the wall second it belongs to, the lines printed in it, and the
// lines dropped in it.
struct ErrLimiter {
  uint64_t second;
  uint32_t lines;
  uint32_t suppressed;
};
// One limiter per window, plus a last one at index kMaxWindows shared by lines with no valid
// window.
ErrLimiter g_err_limit[kMaxWindows + 1];

void RobustErr(int window, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void RobustErr(int window, const char *fmt, ...) {
  // Any window outside 0..kMaxWindows-1, including -1, uses the shared last limiter.
  ErrLimiter &lim = g_err_limit[(window >= 0 && window < kMaxWindows) ? window : kMaxWindows];
  uint64_t sec = gettime_ms() / 1000;
  // The first line of a later second first reports the previous second's dropped count, then
  // restarts the counts. Example: 8 lines in one second print 5; the next line, in a later second,
  // reports "3 more". No report appears until such a later line arrives.
  if (sec != lim.second) {
    if (lim.suppressed != 0)
      print_log("\n Err - [%d] %u more robust transport error lines in the last second\n", window, lim.suppressed);
    lim.second = sec;
    lim.lines = 0;
    lim.suppressed = 0;
  }
  if (lim.lines >= kErrLinesPerSecond) {
    ++lim.suppressed;
    return;
  }
  ++lim.lines;
  // vsnprintf cuts longer lines to 255 characters.
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  print_log("%s", line);
}

// ---- deferred window close ----

std::atomic<uint8_t> g_close_pending[kMaxWindows];
// The failed slot per window. It is stored before the atomic pending flag, so
// RunPendingWindowCloses, which reads the flag first, sees the slot that goes with it.
const SOCKFD_INFO_NAME *g_close_slot[kMaxWindows];

// ---- wire fields ----

using wire::Be16;
using wire::Be32;
using wire::PutBe32;

// The marker 0x87654321 laid out least significant byte first.
bool HasRobustMarker(const uint8_t *p) { return p[0] == 0x21 && p[1] == 0x43 && p[2] == 0x65 && p[3] == 0x87; }

// Field positions in the 32-byte robust header: stream offset at 4, ACK and NACK at 8 and 12,
// frame time at 16, frame number at 20, resend count at 22, window high byte at 23, file ID at 24,
// flags at 28, window code at 29, payload length at 30.
uint32_t HdrOffset(const uint8_t *p) { return Be32(p + 4); }
uint32_t HdrFrameTime(const uint8_t *p) { return Be32(p + 16); }
uint16_t HdrFrameNo(const uint8_t *p) { return Be16(p + 20); }
uint8_t HdrResendCnt(const uint8_t *p) { return p[22]; }
uint8_t HdrWindowHigh(const uint8_t *p) { return p[23]; }
uint8_t HdrFileId(const uint8_t *p) { return p[24]; }
uint8_t HdrFlags(const uint8_t *p) { return p[28]; }
uint8_t HdrWindowCode(const uint8_t *p) { return p[29]; }
uint16_t HdrPayloadLen(const uint8_t *p) { return Be16(p + 30); }

// Zeroes the header first, so every field not written goes out as 0, the payload length included.
// Only the marker, ack, nack, count and flags are set.
void BuildRobustHeader(uint8_t out[robust_packet_header_size], uint32_t ack, uint32_t nack, uint8_t count,
                       uint8_t flags) {
  memset(out, 0, robust_packet_header_size);
  out[0] = 0x21;
  out[1] = 0x43;
  out[2] = 0x65;
  out[3] = 0x87;
  PutBe32(out + 8, ack);
  PutBe32(out + 12, nack);
  out[22] = count;
  out[28] = flags;
}

// Serial order of stream offsets: a is b or lies after it (within half the number space).
bool SerialAtOrAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

// ---- ring positions ----

size_t RingSize(const ROBUST_CONTEXT_T *ctx) { return static_cast<size_t>(ctx->buffer_end - ctx->p_buffer); }

// Gives the position n bytes after p, wrapping at buffer_end. n is reduced modulo the ring size
// first, so a large n cannot overflow the sum. Example: ring of 1000, p at 900, n 250 gives 150.
uint8_t *RingAdvance(const ROBUST_CONTEXT_T *ctx, uint8_t *p, size_t n) {
  size_t size = RingSize(ctx);
  size_t off = (static_cast<size_t>(p - ctx->p_buffer) + n % size) % size;
  return ctx->p_buffer + off;
}

// Bytes the ring holds (stored or reserved for gaps) between p_read and p_write.
uint32_t RingHeld(const ROBUST_CONTEXT_T *ctx) { return ctx->expected_offset - ctx->read_offset; }

// Ring position of a stream offset that lies in [read_offset, expected_offset].
uint8_t *RingPosOf(const ROBUST_CONTEXT_T *ctx, uint32_t offset) {
  // Counts back from p_write, which always stands at expected_offset, by the unsigned stream
  // distance. Example: ring of 1000, p_write at 100, expected 5000, offset 4800: back is 200, so
  // the position is 900.
  size_t size = RingSize(ctx);
  size_t back = (ctx->expected_offset - offset) % size;
  size_t w = static_cast<size_t>(ctx->p_write - ctx->p_buffer);
  return ctx->p_buffer + (w + size - back) % size;
}

// Gap nodes use this check before their p_data is written through.
bool InRing(const ROBUST_CONTEXT_T *ctx, const uint8_t *p) { return p >= ctx->p_buffer && p < ctx->buffer_end; }

// Handles at most one wrap. The caller keeps n within the ring size: every write is checked
// beforehand against the ring's free space or the gap's length.
void RingCopyIn(ROBUST_CONTEXT_T *ctx, uint8_t *pos, const uint8_t *src, size_t n) {
  if (n == 0) return;
  size_t first = static_cast<size_t>(ctx->buffer_end - pos);
  if (first >= n) {
    memcpy(pos, src, n);
    return;
  }
  memcpy(pos, src, first);
  memcpy(ctx->p_buffer, src + first, n - first);
}

// Finds the window that owns a frame context by comparing addresses; nullptr for a context outside
// windowInfo. It serves only to name the window in error lines.
INTERNAL_SOCK_T *WindowOf(const FRAME_CONTEXT_T *fctx) {
  for (auto &w : windowInfo)
    if (&w.frame_ctx == fctx) return &w;
  return nullptr;
}

// ---- sending ----

// Sends one 32-byte ACK or NACK from the media slot to its peer, behind the tunnel prefix when
// the slot is carried by the tunnel thread. Returns the send result; *want gets the length.
ssize_t SendRobustControl(SOCKFD_INFO_NAME *slot, const uint8_t body[robust_packet_header_size], size_t *want) {
  // Room for the tunnel prefix plus one robust header; a UDP slot uses only the header part.
  uint8_t buf[kTunnelPrefixLen + robust_packet_header_size];
  size_t n = 0;
  if (slot->sockfd_type == SOCKFD_TYPE_TUNNEL) {
    memcpy(buf, &slot->tunnel_id, 4);  // native order, as the tunnel thread reads it
    buf[4] = kTunnelMagic;
    buf[5] = kTunnelPlainDataOp;
    buf[6] = slot->ch_type;
    buf[7] = 0;
    buf[8] = 0;
    // The prefix ends with the bytes 0, 0, 1 for every control datagram sent this way.
    buf[9] = 1;
    n = kTunnelPrefixLen;
  }
  memcpy(buf + n, body, robust_packet_header_size);
  n += robust_packet_header_size;
  *want = n;
  return RobustSendHook(slot->sockfd, buf, n, &slot->peer_addr);
}

// ---- frame bookkeeping ----

bool FrameIsNext(const FRAME_CONTEXT_T *fctx, const FRAME_LINKLIST_NAME *f) {
  // Only a complete frame can be next. Before anything is played, frame number 1 opens the stream;
  // after that, the next frame is the one starting exactly where the last played frame ended.
  if ((f->flags & FRAME_IN_USE) == 0 || (f->flags & FRAME_COMPLETE) == 0) return false;
  if (fctx->played_any) return f->start_offset == fctx->played_end;
  return f->frame_no == 1;
}

// A frame is handed out only when all its bytes lie in the ring between p_read and the expected
// offset, its size matches that span and no gap is open before its end: a frame whose counts
// were bent by hostile frame numbers is held instead of pushing p_read past live data.
bool FramePlayable(const ROBUST_CONTEXT_T *ctx, const FRAME_LINKLIST_NAME *f) {
  // All distances are unsigned and measured from read_offset, so a frame starting before
  // read_offset wraps to a huge distance and fails one of the tests. Example: read 1000, expected
  // 5000 (held 4000), frame 1000..2316 of size 1316 passes. If the head gap starts at 1500, the
  // frame is held.
  uint32_t held = RingHeld(ctx);
  uint32_t to_start = f->start_offset - ctx->read_offset;
  uint32_t to_end = f->end_offset - ctx->read_offset;
  if (to_start > to_end || to_end > held) return false;
  if (f->frame_size != to_end - to_start || f->frame_size > RingSize(ctx)) return false;
  // A gap that starts before the frame's end means some of the frame's bytes are still missing.
  if (ctx->lost_cnt > 0 && ctx->p_lost_head != nullptr && ctx->p_lost_head->ack - ctx->read_offset < to_end)
    return false;
  return true;
}

// Walks at most kRobustFrameNodes nodes, so a broken cycle cannot loop forever. nullptr both for
// the head itself and for a node that is not found.
FRAME_LINKLIST_NAME *FramePrev(FRAME_CONTEXT_T *fctx, const FRAME_LINKLIST_NAME *node) {
  FRAME_LINKLIST_NAME *prev = nullptr;
  FRAME_LINKLIST_NAME *n = fctx->p_frame_head;
  for (int i = 0; n != nullptr && i < kRobustFrameNodes; ++i) {
    if (n == node) return prev;
    prev = n;
    n = n->next;
  }
  return nullptr;
}

// Callers reach this only after FrameIsNext and FramePlayable agree. The frame goes to the viewer,
// read_offset moves past it, and its node returns to the pool.
void PlayFrame(SOCKFD_INFO_NAME *slot, ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, FRAME_LINKLIST_NAME *f,
               int window, bool from_scan) {
  INTERNAL_SOCK_T &win = windowInfo[window];
  // The first frame played fixes the play start time and first frame time, and records whether the
  // stream opened on a key frame.
  if (!fctx->played_any) {
    fctx->play_start_ms = gettime_ms();
    fctx->first_frame_time = f->frame_time;
    if (f->flags & FRAME_KEY)
      win.win_flags |= WIN_FLAG_FIRST_KEY;
    else
      win.win_flags &= static_cast<uint8_t>(~WIN_FLAG_FIRST_KEY);
  }
  slot->play_frame_no = f->frame_no;
  ++fctx->played_cnt;
  win.last_frame_sec = gettime_sec();

  uint8_t *pos = RingPosOf(ctx, f->start_offset);
  uint32_t size = f->frame_size;
  size_t first = static_cast<size_t>(ctx->buffer_end - pos);
  // first becomes the bytes before buffer_end; the remainder, if any, lies at the ring's start.
  if (first > size) first = size;
  // A frame that wraps the ring goes out in two pieces rather than being copied together.
  ForwardVideo2OSR(slot, pos, static_cast<int>(first), f);
  if (size > first) ForwardVideo2OSR(slot, ctx->p_buffer, static_cast<int>(size - first), f);

  // From here the frame's bytes count as free ring space for new data.
  ctx->read_offset = f->end_offset;
  ctx->p_read = RingPosOf(ctx, f->end_offset);
  fctx->played_end = f->end_offset;
  fctx->played_any = 1;
  // acked_offset rises to the played end only when that end lies less than 0x40000 bytes ahead. An
  // end far ahead, or behind by wrap, leaves the last ACK as it was.
  if (fctx->played_end > fctx->acked_offset && fctx->played_end - fctx->acked_offset < 0x40000u)
    fctx->acked_offset = fctx->played_end;

  if (LogOn(LOG_PLAYOUT)) {
    if (from_scan)
      print_log("\n [%d] Tx frame #%d, using cnt = %d, frame_size = %d", window, static_cast<int>(f->frame_no),
                fctx->frame_cnt, static_cast<int>(size));
    else
      print_log("\n [%d] TxA frame #%d, using cnt = %d, frame size = %d", window, static_cast<int>(f->frame_no),
                fctx->frame_cnt, static_cast<int>(size));
  }
  // FramePrev returns nullptr for the head, and FreeFrameLinkList then moves p_frame_head on.
  FreeFrameLinkList(f, FramePrev(fctx, f), fctx);
}

// A head frame whose end packet never came is closed once its successor's start is known and
// the head's bytes reach it.
void CloseHeadFrameBySuccessor(FRAME_CONTEXT_T *fctx) {
  FRAME_LINKLIST_NAME *h = fctx->p_frame_head;
  if (h == nullptr || (h->flags & FRAME_IN_USE) == 0) return;
  // Only a head that has its start but lacks its end can be closed this way.
  if ((h->flags & FRAME_END_SEEN) || (h->flags & FRAME_START_SEEN) == 0) return;
  FRAME_LINKLIST_NAME *s = h->next;
  if (s == nullptr || (s->flags & FRAME_IN_USE) == 0 || (s->flags & FRAME_START_SEEN) == 0) return;
  // Either the highest byte seen or the count received must meet the successor's start exactly.
  // Example: head from 1000, 2256 bytes received, successor at 3256: the end becomes 3256, the
  // size 2256 equals received, and the head is complete.
  if (h->highest_offset != s->start_offset && h->start_offset + h->received != s->start_offset) return;
  h->end_offset = s->start_offset;
  h->flags |= FRAME_END_SEEN;
  h->frame_size = h->end_offset - h->start_offset;
  if (h->frame_size == h->received) h->flags |= FRAME_COMPLETE;
}

// Forgets everything from the newest frame's first byte on, as if it had never arrived, so that
// a retransmission of an older frame can have its node: with every frame node held by frames
// that wait for that older one, nothing would ever be played again. Only bytes that were never
// acknowledged and lie after [x, y) are given up; the camera is asked for them again once new
// data shows the gap. False when that cannot be done safely.
bool EvictNewestFrame(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, uint32_t x, uint32_t y, int window) {
  FRAME_LINKLIST_NAME *tail = fctx->p_frame_tail;
  if (tail == nullptr || (tail->flags & FRAME_IN_USE) == 0) return false;
  // The cut falls at the lowest offset seen for the newest frame, not at its flagged start.
  const uint32_t cut = tail->first_offset;
  const uint32_t held = RingHeld(ctx);
  const uint32_t cut_at = cut - ctx->read_offset;
  // Measured from read_offset, the cut must lie within the held bytes, at or after the datagram's
  // end y, and strictly after its start x.
  if (cut_at > held || cut_at < y - ctx->read_offset || x - ctx->read_offset >= cut_at) return false;
  // Bytes already acknowledged to the camera are never given up, since the camera would not send
  // them again.
  if (!SerialAtOrAfter(cut, fctx->acked_offset)) return false;
  FRAME_LINKLIST_NAME *prev = nullptr;
  FRAME_LINKLIST_NAME *n = fctx->p_frame_head;
  for (int i = 0; n != nullptr && i < kRobustFrameNodes; ++i, n = n->next) {
    if (n == tail) break;
    // The newest frame's bytes must be the only ones at or past the cut.
    if (n->highest_offset - ctx->read_offset > cut_at) return false;  // another frame reaches past the cut
    prev = n;
  }
  // If the tail was not reached within the node bound, nothing is changed.
  if (n != tail) return false;

  ROBUST_LINKLIST_NAME_T *gprev = nullptr;
  ROBUST_LINKLIST_NAME_T *g = ctx->p_lost_head;
  // Gaps that start at or after the cut are dropped. A gap that straddles the cut is shortened to
  // end at it.
  for (int i = 0; g != nullptr && i < kRobustGapNodes; ++i) {
    if (g->ack - ctx->read_offset >= cut_at) {
      g = RobustFreeLinkList(g, gprev, ctx, fctx);
      continue;
    }
    if (g->nack - ctx->read_offset > cut_at) g->nack = cut;
    gprev = g;
    g = g->next;
  }
  // The write position and expected offset fall back to the cut. The next datagram past it
  // therefore opens a gap from the cut, and those bytes are asked for again.
  ctx->p_write = RingPosOf(ctx, cut);
  ctx->expected_offset = cut;
  RobustErr(window, "\n Err - [%d] no free frame node: newest frame #%u given up from offset %u\n", window,
            tail->frame_no, cut);
  // prev is the node before the tail, as found by the walk above.
  FreeFrameLinkList(tail, prev, fctx);
  return true;
}

// Finds the datagram's frame node or takes and places a new one. nullptr (with *err) when the
// pool is spent or the list refuses the node; nothing is changed then.
FRAME_LINKLIST_NAME *FrameForDatagram(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, const uint8_t *pkt,
                                      bool try_tail, int window, int *err, bool *created) {
  *created = false;
  uint16_t fno = HdrFrameNo(pkt);
  FRAME_LINKLIST_NAME *tail = fctx->p_frame_tail;
  // New data mostly belongs to the newest frame, so the tail is tried before the list walk.
  if (try_tail && tail != nullptr && (tail->flags & FRAME_IN_USE) && tail->frame_no == fno) return tail;
  if (FRAME_LINKLIST_NAME *f = FindFrameLinkList(fctx, fno)) return f;
  FRAME_LINKLIST_NAME *f = GetFreeFrameLinkList(fctx);
  // Only a retransmission may evict the newest frame to get a node; new data just fails.
  if (f == nullptr && !try_tail) {
    const uint32_t x = HdrOffset(pkt);
    if (EvictNewestFrame(ctx, fctx, x, x + HdrPayloadLen(pkt), window)) f = GetFreeFrameLinkList(fctx);
  }
  if (f == nullptr) {
    if (try_tail)
      RobustErr(window, "\n err -failed to get Frame linklist 222, frame cnt = %d\n", fctx->frame_cnt);
    else
      RobustErr(window, "\n err -failed to get free linklist 999\n");
    *err = try_tail ? -2 : -3;
    return nullptr;
  }
  // GetFreeFrameLinkList has already zeroed the node, so only the in-use flag is set here.
  f->flags = FRAME_IN_USE;
  f->frame_no = fno;
  f->frame_time = HdrFrameTime(pkt);
  // Both offsets start at the datagram's first byte; FrameAccount then raises highest_offset to
  // its end.
  f->highest_offset = HdrOffset(pkt);
  f->first_offset = HdrOffset(pkt);
  if (InsertNewFrame(fctx, f, fno, HdrOffset(pkt), window) != 0) {
    // A refused node was never linked, so FreeFrameLinkList only returns it to the pool and leaves
    // head and tail alone.
    FreeFrameLinkList(f, nullptr, fctx);
    *err = try_tail ? -2 : -3;
    return nullptr;
  }
  *created = true;
  return f;
}

// Counts `stored` bytes of a datagram into its frame and takes its flags.
void FrameAccount(FRAME_LINKLIST_NAME *f, const uint8_t *pkt, uint32_t stored, uint8_t *data_pos, bool retrans) {
  uint32_t x = HdrOffset(pkt);
  uint32_t y = x + HdrPayloadLen(pkt);
  uint8_t fl = HdrFlags(pkt);
  f->received += stored;
  // Serial comparisons keep a frame that crosses the 32-bit wrap ordered correctly.
  if (static_cast<int32_t>(y - f->highest_offset) > 0) f->highest_offset = y;
  if (static_cast<int32_t>(x - f->first_offset) < 0) f->first_offset = x;
  if (fl & ROBUST_FLAG_KEY_FRAME) f->flags |= FRAME_KEY;
  if (fl & ROBUST_FLAG_FRAME_START) {
    f->start_offset = x;
    f->flags |= FRAME_START_SEEN;
    f->p_frame_data = data_pos;
  }
  if (fl & ROBUST_FLAG_FRAME_END) {
    f->end_offset = y;
    f->flags |= FRAME_END_SEEN;
    f->file_id = HdrFileId(pkt);
  }
  if (fl & ROBUST_FLAG_FILE_END) {
    f->flags |= FRAME_FILE_END;
    // A retransmitted file-end datagram also brings the file ID, which otherwise comes only with
    // the frame-end flag.
    if (retrans) f->file_id = HdrFileId(pkt);
  }
  if ((f->flags & FRAME_START_SEEN) && (f->flags & FRAME_END_SEEN)) {
    f->frame_size = f->end_offset - f->start_offset;
    // received counts stored bytes. A frame is complete when they equal its span. Example: start
    // 0x1000, end 0x1524, 1316 bytes received gives complete.
    if (f->frame_size == f->received) f->flags |= FRAME_COMPLETE;
  }
}

// ---- gap bookkeeping ----

void PushFreeGap(ROBUST_CONTEXT_T *ctx, ROBUST_LINKLIST_NAME_T *node) {
  // Zeroing clears in_use, which the resend scan and UpdatePCurrent stop at.
  memset(node, 0, sizeof *node);
  node->free_next = ctx->p_free;
  ctx->p_free = node;
}

// Adds a gap at the end of the lost list and makes it p_current.
void AppendGap(ROBUST_CONTEXT_T *ctx, ROBUST_LINKLIST_NAME_T *g, int window) {
  g->next = nullptr;
  // A count of zero or less means the list is empty: g becomes the head, even if stale pointers
  // remain, and the count restarts.
  if (ctx->lost_cnt <= 0) {
    if (ctx->p_current != nullptr) RobustErr(window, "\n err -11 what??\n");
    if (ctx->p_lost_head != nullptr)
      RobustErr(window, "\n err -15 why lost cnt = 0, p_lost_head = %p\n", static_cast<void *>(ctx->p_lost_head));
    ctx->lost_cnt = 0;
    ctx->p_lost_head = g;
  } else if (ctx->p_lost_head == nullptr || ctx->p_lost_tail == nullptr) {
    RobustErr(window, "\n err -4 why come here?\n");
    RobustErr(window, "\n err -xx New lost head %p ack = %u, nack = %u\n", static_cast<void *>(g), g->ack, g->nack);
    ctx->lost_cnt = 0;
    ctx->p_lost_head = g;
  } else {
    ctx->p_lost_tail->next = g;
  }
  ctx->p_lost_tail = g;
  ctx->p_current = g;
  ++ctx->lost_cnt;
}

// Acknowledges after a retransmission filled the front of the head gap: complete frames from the
// head when the gap lay inside the complete head frame, else the filled offset.
void AckAfterHeadFill(SOCKFD_INFO_NAME *slot, FRAME_CONTEXT_T *fctx, ROBUST_LINKLIST_NAME_T *gap,
                      FRAME_LINKLIST_NAME *f, uint32_t gap_start, uint32_t fill_end, int window) {
  // When the filled gap lay inside the complete head frame, complete frames are acknowledged one
  // by one from the head (unless playback is held). Otherwise the filled end is acknowledged,
  // unless the window is paused. RobustSendAck ignores any end behind the last ACK.
  FRAME_LINKLIST_NAME *head = fctx->p_frame_head;
  if ((f->flags & FRAME_COMPLETE) && f == head && SerialAtOrAfter(gap_start, f->start_offset) &&
      SerialAtOrAfter(f->end_offset, fill_end)) {
    if (!RobustPlaybackHeld()) RobustSendAck2(slot, gap, fctx, 0, 0, 1);
    return;
  }
  if ((windowInfo[window].win_flags & WIN_FLAG_PAUSED) == 0) RobustSendAck(slot, gap, fctx, fill_end, fill_end, 1);
}

// The unsigned distance from expected_offset is the run of missing bytes before the datagram. A
// gap node reserves that run in the ring. Example: expected 10000, x 10376, len 1316: a gap
// 10000..10376 is recorded, the data lands 376 bytes past p_write, and expected becomes 11692.
int PutNewData(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, const uint8_t *pkt, SOCKFD_INFO_NAME *slot,
               int window) {
  const uint32_t x = HdrOffset(pkt);
  const uint32_t len = HdrPayloadLen(pkt);
  const uint32_t gap = x - ctx->expected_offset;

  ROBUST_LINKLIST_NAME_T *g = nullptr;
  if (gap != 0) {
    // The gap node is taken before the frame, and given back on any later failure, so a failed
    // datagram changes nothing.
    g = RobustGetFreeLinkList(ctx);
    if (g == nullptr) {
      RobustErr(window, "\n Err - RobustPutIntoBuffer, failed 1 to get free link list!\n");
      return -2;
    }
  }
  int err = 0;
  bool created = false;
  FRAME_LINKLIST_NAME *f = FrameForDatagram(ctx, fctx, pkt, true, window, &err, &created);
  if (f == nullptr) {
    if (g != nullptr) PushFreeGap(ctx, g);
    return err;
  }
  // BufferSpaceEnough has agreed; this only guards the ring against a broken count.
  if (static_cast<uint64_t>(RingHeld(ctx)) + gap + len > RingSize(ctx)) {
    if (gap != 0)
      RobustErr(window,
                "\n err -p_write is going explode A2, buffer = %p, buffer_end = %p, p_read = %p, p_write = %p!!\n",
                static_cast<void *>(ctx->p_buffer), static_cast<void *>(ctx->buffer_end),
                static_cast<void *>(ctx->p_read), static_cast<void *>(ctx->p_write));
    else
      RobustErr(window, "\n err -explode !!!\n");
    if (g != nullptr) PushFreeGap(ctx, g);
    // A frame node created only for this datagram returns to the pool.
    if (created) FreeFrameLinkList(f, FramePrev(fctx, f), fctx);
    return -1;
  }

  uint8_t *data_pos = RingAdvance(ctx, ctx->p_write, gap);
  if (g != nullptr) {
    g->in_use = 1;
    g->ack = ctx->expected_offset;
    g->nack = x;
    g->resend_cnt = 1;
    g->nack_time = 0;
    // The gap's ring position is the old write position, where its missing bytes will later be
    // written.
    g->p_data = ctx->p_write;
    AppendGap(ctx, g, window);
  }
  FrameAccount(f, pkt, len, data_pos, false);
  RingCopyIn(ctx, data_pos, pkt + robust_packet_header_size, len);
  ctx->p_write = RingAdvance(ctx, data_pos, len);
  ctx->expected_offset = x + len;

  // Only a stream with no holes at all, in a window that is not paused, is acknowledged at once up
  // to the new end.
  if (gap == 0 && ctx->lost_cnt == 0 && (windowInfo[window].win_flags & WIN_FLAG_PAUSED) == 0)
    RobustSendAck(slot, nullptr, fctx, x + len, x + len, 1);
  // A frame completed by this datagram may be played at once, if it is next.
  if (f->flags & FRAME_COMPLETE) TryPlayOutNow(slot, ctx, fctx, f, window);
  return 0;
}

// Fills part or all of a gap with a retransmitted datagram, splitting the gap when the datagram
// lands in its middle.
int PutRetransmission(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, const uint8_t *pkt, SOCKFD_INFO_NAME *slot,
                      int window) {
  const uint32_t x = HdrOffset(pkt);
  const uint32_t len = HdrPayloadLen(pkt);

  ROBUST_LINKLIST_NAME_T *prev = nullptr;
  ROBUST_LINKLIST_NAME_T *g = ctx->p_lost_head;
  int steps = 0;
  for (; g != nullptr && steps < kRobustGapNodes; ++steps) {
    // A free node inside the lost list or a ring position outside the buffer gives -4 with nothing
    // stored.
    if (!g->in_use) return -4;
    if (g->p_data == nullptr || !InRing(ctx, g->p_data)) {
      RobustErr(window, "\n Err - why p_linklist->p_data is NULL\n");
      return -4;
    }
    // Unsigned distances find the gap holding x even across the 32-bit wrap.
    if (x - g->ack < g->nack - g->ack) break;
    prev = g;
    g = g->next;
  }
  if (g == nullptr || steps >= kRobustGapNodes) return 0;  // already here: nothing to store

  // The frame first: making room for its node may cut the stream short behind this datagram,
  // which can shorten this gap (never remove it: the cut lies after the datagram).
  int err = 0;
  bool created = false;
  FRAME_LINKLIST_NAME *f = FrameForDatagram(ctx, fctx, pkt, false, window, &err, &created);
  if (f == nullptr) return err;

  const uint32_t gap_start = g->ack;
  const uint32_t gap_len = g->nack - g->ack;
  const uint32_t into = x - g->ack;
  // Only the gap's own bytes are stored: whatever lies past its end was received already (or
  // belongs to another gap) and is never overwritten.
  const bool reaches_end = len >= gap_len - into;
  const uint32_t stored = reaches_end ? gap_len - into : len;
  // Example: gap 5000..6316, x 5376, len 376: into is 376 and the gap's end is not reached, so 376
  // bytes are stored. The gap keeps 5000..5376, and a new gap 5752..6316 follows it.
  const bool split = into != 0 && !reaches_end;

  ROBUST_LINKLIST_NAME_T *ng = nullptr;
  if (split) {
    ng = RobustGetFreeLinkList(ctx);
    if (ng == nullptr) {
      RobustErr(window, "\n Err - RobustPutIntoBuffer, failed to get free link list!\n");
      if (created) FreeFrameLinkList(f, FramePrev(fctx, f), fctx);
      return -5;
    }
  }

  // The resend interval is sampled only from the head gap being measured, and only by the answer
  // to the request count that was timed.
  if (fctx->measured_node == g && HdrResendCnt(pkt) == fctx->measured_resend_cnt)
    UpdateResendInterval(fctx, reinterpret_cast<const ROBUST_PACKET_HEADER_T *>(pkt));

  uint8_t *pos = RingAdvance(ctx, g->p_data, into);
  FrameAccount(f, pkt, stored, pos, true);
  RingCopyIn(ctx, pos, pkt + robust_packet_header_size, stored);

  // Only a fill at the front of the earliest gap can move the acknowledged point forward.
  const bool was_head = g == ctx->p_lost_head;
  if (into == 0) {
    if (reaches_end) {
      const uint32_t end = g->nack;
      // The gap's end is taken first: freeing zeroes the node.
      RobustFreeLinkList(g, prev, ctx, fctx);
      if (was_head) AckAfterHeadFill(slot, fctx, nullptr, f, gap_start, end, window);
    } else {
      g->ack = x + len;
      // The front was filled, so the gap now starts after the datagram and its ring position moves
      // with it.
      g->p_data = RingAdvance(ctx, g->p_data, len);
      if (was_head) AckAfterHeadFill(slot, fctx, g, f, gap_start, x + len, window);
    }
    return 0;
  }
  if (split) {
    ng->in_use = 1;
    ng->ack = x + len;
    ng->nack = g->nack;
    ng->nack_time = g->nack_time;
    ng->resend_cnt = g->resend_cnt;
    ng->p_data = RingAdvance(ctx, pos, len);
    ng->next = g->next;
    g->next = ng;
    // If the split gap was the tail, the new second half becomes the tail.
    if (ctx->p_lost_tail == g) {
      ctx->p_lost_tail = ng;
    } else if (ctx->p_current == g) {
      RobustErr(window, "\n err -333 why.....\n");
    }
    ++ctx->lost_cnt;
    // The count grew, so p_current is found again.
    UpdatePCurrent(ctx);
  }
  // In both remaining cases (a split, or a fill that reaches the gap's end) the gap now ends at
  // the datagram's start.
  g->nack = x;
  return 0;
}

// The slot whose binding carries the window's frames to the viewer. While a tunnel plays, a UDP
// retry may hold a camera slot of its own in sock_info[1] that has no binding yet: frames played
// through it would be lost, so the tunnel keeps the stream until the UDP path has connected (and
// taken the tunnel's binding over).
SOCKFD_INFO_NAME *PlayOutSlot(INTERNAL_SOCK_T &win) {
  SOCKFD_INFO_NAME *m = win.sock_info[1];
  SOCKFD_INFO_NAME *t = win.sock_info[4];
  const bool tunnel = t != nullptr && t->sockfd_type == SOCKFD_TYPE_TUNNEL;
  // A camera media slot in use wins unless a tunnel plays and the UDP mode bit is still clear.
  if (m != nullptr && (m->sock_flags & SOCK_FLAG_IN_USE) && (!tunnel || (win.win_mode & WIN_MODE_UDP))) return m;
  return tunnel ? t : nullptr;
}

// NACKs and idle ACKs go out on the camera media slot only when the window's UDP mode bit is set,
// else on a tunnel slot. Unlike PlayOutSlot, the slot's in-use flag is not checked.
SOCKFD_INFO_NAME *ResendSlot(INTERNAL_SOCK_T &win) {
  SOCKFD_INFO_NAME *m = win.sock_info[1];
  if (m != nullptr && (win.win_mode & WIN_MODE_UDP)) return m;
  SOCKFD_INFO_NAME *t = win.sock_info[4];
  if (t != nullptr && t->sockfd_type == SOCKFD_TYPE_TUNNEL) return t;
  return nullptr;
}

int InitRobustWindow(INTERNAL_SOCK_T &win, int window, const uint8_t *pkt) {
  ROBUST_CONTEXT_T *ctx = &win.robust_ctx;
  FRAME_CONTEXT_T *fctx = &win.frame_ctx;
  // Everything, the gap pool included, is rebuilt from zero before the ring exists.
  memset(ctx, 0, sizeof *ctx);
  initRobustLinkList(ctx);
  const uint8_t code = HdrWindowCode(pkt);
  const uint32_t w = RobustWindowSize(code, HdrWindowHigh(pkt));
  // The ring is sized from the first datagram's window code. Example: code 0xFB gives 768 units,
  // plus kRobustRingSpare units, times kRobustUnitSize bytes.
  const size_t bytes = static_cast<size_t>(w + kRobustRingSpare) * kRobustUnitSize;
  uint8_t *buf = new (std::nothrow) uint8_t[bytes];
  if (buf == nullptr) {
    RobustErr(window, "\n Err - failed to allocate memory %d bytes!\n", static_cast<int>(bytes));
    // p_buffer stays null after the zeroing above, so the window's next datagram tries the
    // allocation again.
    return -6;
  }
  memset(buf, 0, bytes);
  memset(fctx, 0, sizeof *fctx);
  initFrameLinkList(fctx);
  fctx->resend_interval_ms = kRobustInitialInterval;
  // Acknowledged, expected and read offsets all start at the same stream position, so the held
  // count starts at zero.
  fctx->acked_offset = kRobustStreamStart;
  ctx->expected_offset = kRobustStreamStart;
  ctx->read_offset = kRobustStreamStart;
  ctx->window_size = w;
  ctx->p_buffer = buf;
  ctx->buffer_end = buf + bytes;
  ctx->p_read = buf;
  ctx->p_write = buf;
  RobustBoundaries(code, w, &ctx->overflow_top_boundary, &ctx->overflow_bottom_boundary);
  // The first-key mark is set again only when the first frame is played.
  win.win_flags &= static_cast<uint8_t>(~WIN_FLAG_FIRST_KEY);
  return 0;
}

}  // namespace

// ---- public helpers ----

void BuildRobustAck(uint8_t out[robust_packet_header_size], uint32_t offset) {
  // An ACK carries the same offset in both fields and the ACK flag.
  BuildRobustHeader(out, offset, offset, 0, ROBUST_FLAG_ACK);
}

// A NACK asks for the bytes from ack up to nack, with no flags; count is the gap's resend count.
void BuildRobustNack(uint8_t out[robust_packet_header_size], uint32_t ack, uint32_t nack, uint8_t count) {
  BuildRobustHeader(out, ack, nack, count, 0);
}

// Codes 0xF9 to 0xFC are fixed sizes; 0xFD and 0xFE are logged and get 1024. For 0xFF the high
// byte times 1024 is used, capped at kRobustMaxWindow. Any other code is itself the size. Example:
// 0xFF with high byte 3 gives 3072.
uint32_t RobustWindowSize(uint8_t code, uint8_t high_byte) {
  switch (code) {
    case 0xF9:
      return 384;
    case 0xFA:
      return 512;
    case 0xFB:
      return 768;
    case 0xFC:
      return 1024;
    case 0xFD:
    case 0xFE:
      print_log("\n Err - Unknow tmp_window_size %d\n", code);
      return 1024;
    case 0xFF: {
      // 0 would give an empty window and a zero top boundary, which breaks the wrap tests.
      uint32_t w = (high_byte == 0 ? 1u : high_byte) * 1024u;
      if (w > kRobustMaxWindow) {
        print_log("\n Err - robust window of %u units asked for, capped at %u\n", w, kRobustMaxWindow);
        w = kRobustMaxWindow;
      }
      return w;
    }
    default:
      return code;
  }
}

// For code 0xFF the top boundary is the window in 1024-unit steps shifted up by 20. Example:
// window 3072 gives a top of 0x300000 and a bottom of 0xFFCFFFFF. Other codes use the defaults.
void RobustBoundaries(uint8_t code, uint32_t window_size, uint64_t *top, uint64_t *bottom) {
  if (code == 0xFF) {
    uint64_t t = static_cast<uint64_t>(window_size / 1024u) << 20;
    *top = t;
    *bottom = 0xFFFFFFFFull - t;
  } else {
    *top = kRobustDefaultTop;
    *bottom = kRobustDefaultBottom;
  }
}

// Returns ROBUST_NEW_DATA, ROBUST_RETRANSMITTED_DATA, or 0 for a datagram to drop.
int RobustClassify(const ROBUST_CONTEXT_T *ctx, uint32_t x) {
  const uint32_t e = ctx->expected_offset;
  const uint64_t b = ctx->overflow_bottom_boundary;
  if (x == e) return ROBUST_NEW_DATA;
  if (ctx->lost_cnt <= 0 || ctx->p_lost_head == nullptr) {
    // With no gaps, an offset ahead of the expected one by less than 0xFC000000 is new. Example:
    // expected 5000, x 4000: behind, and the expected offset is not near the wrap, so it is
    // dropped.
    if (x > e) return x - e < 0xFC000000u ? ROBUST_NEW_DATA : 0;
    return (e > b && x < 0xFC000000u) ? ROBUST_NEW_DATA : 0;  // the stream wrapped past 0
  }
  // h is the start of the earliest gap; the range [h, e) is what retransmissions may fill.
  const uint32_t h = ctx->p_lost_head->ack;
  if (h < e) {
    if (x >= h && x < e) return ROBUST_RETRANSMITTED_DATA;
    if (x < h) return (h > b && x < 0xFC000000u) ? ROBUST_NEW_DATA : 0;
    // Past the expected offset, an offset is new only while it lies within the bottom boundary of
    // h. Example: h 1000, e 5000, x 7000 is new.
    return x - h < b ? ROBUST_NEW_DATA : 0;
  }
  // The gaps sit just before the wrap and the expected offset just past it.
  if (!(h > b && e < 0xFC000000u)) return 0;
  if (x >= h || x < e) return ROBUST_RETRANSMITTED_DATA;
  return x < 0xFC000000u ? ROBUST_NEW_DATA : 0;
}

// Threads every gap node onto the free list in array order and empties the lost list.
void initRobustLinkList(ROBUST_CONTEXT_T *ctx) {
  for (int i = 0; i < kRobustGapNodes; ++i) {
    memset(&ctx->nodes[i], 0, sizeof ctx->nodes[i]);
    ctx->nodes[i].free_next = i + 1 < kRobustGapNodes ? &ctx->nodes[i + 1] : nullptr;
  }
  ctx->p_free = &ctx->nodes[0];
  ctx->p_lost_head = nullptr;
  ctx->p_lost_tail = nullptr;
  ctx->p_current = nullptr;
  ctx->lost_cnt = 0;
}

void initFrameLinkList(FRAME_CONTEXT_T *fctx) {
  for (int i = 0; i < kRobustFrameNodes; ++i) {
    memset(&fctx->nodes[i], 0, sizeof fctx->nodes[i]);
    fctx->nodes[i].free_next = i + 1 < kRobustFrameNodes ? &fctx->nodes[i + 1] : nullptr;
  }
  fctx->p_free = &fctx->nodes[0];
  fctx->p_frame_head = nullptr;
  fctx->p_frame_tail = nullptr;
  fctx->frame_cnt = 0;
}

// Pops the free list and zeroes the node; nullptr once all kRobustGapNodes nodes are in use.
ROBUST_LINKLIST_NAME_T *RobustGetFreeLinkList(ROBUST_CONTEXT_T *ctx) {
  ROBUST_LINKLIST_NAME_T *n = ctx->p_free;
  if (n == nullptr) return nullptr;
  ctx->p_free = n->free_next;
  memset(n, 0, sizeof *n);
  return n;
}

// Unlike the gap pool, taking a frame node counts it in frame_cnt.
FRAME_LINKLIST_NAME *GetFreeFrameLinkList(FRAME_CONTEXT_T *fctx) {
  FRAME_LINKLIST_NAME *n = fctx->p_free;
  if (n == nullptr) return nullptr;
  fctx->p_free = n->free_next;
  memset(n, 0, sizeof *n);
  ++fctx->frame_cnt;
  return n;
}

// The caller passes the node before node (nullptr for the head). The return value is the following
// node, so a walk can go on after a free.
ROBUST_LINKLIST_NAME_T *RobustFreeLinkList(ROBUST_LINKLIST_NAME_T *node, ROBUST_LINKLIST_NAME_T *prev,
                                           ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx) {
  if (node == nullptr) return nullptr;
  ROBUST_LINKLIST_NAME_T *next = node->next;
  if (prev != nullptr) {
    prev->next = next;
  } else if (ctx->p_lost_head == node) {
    ctx->p_lost_head = next;
  } else {
    print_log("\n err -22 why come here??? toBeFreed %p != p_lost_head = %p and p_next %p exists\n",
              static_cast<void *>(node), static_cast<void *>(ctx->p_lost_head), static_cast<void *>(next));
  }
  // The tail falls back to prev when the last gap goes.
  if (ctx->p_lost_tail == node) ctx->p_lost_tail = prev;
  // The resend measurement never follows a freed node.
  if (fctx != nullptr && fctx->measured_node == node) fctx->measured_node = nullptr;
  PushFreeGap(ctx, node);
  if (ctx->lost_cnt > 0) --ctx->lost_cnt;
  UpdatePCurrent(ctx);
  return next;
}

FRAME_LINKLIST_NAME *FreeFrameLinkList(FRAME_LINKLIST_NAME *node, FRAME_LINKLIST_NAME *prev, FRAME_CONTEXT_T *fctx) {
  if (node == nullptr) return nullptr;
  FRAME_LINKLIST_NAME *next = node->next;
  // The tail is moved only for a node that was actually linked; an unlinked node only returns to
  // the pool.
  bool listed = prev != nullptr || fctx->p_frame_head == node;
  if (prev != nullptr) {
    prev->next = next;
  } else if (fctx->p_frame_head == node) {
    fctx->p_frame_head = next;
  }
  if (listed && fctx->p_frame_tail == node) fctx->p_frame_tail = prev;
  memset(node, 0, sizeof *node);
  node->free_next = fctx->p_free;
  fctx->p_free = node;
  if (fctx->frame_cnt > 0) --fctx->frame_cnt;
  return next;
}

// p_current becomes the last in-use gap reachable from the head within the node bound, or nullptr
// when the count is zero.
void UpdatePCurrent(ROBUST_CONTEXT_T *ctx) {
  if (ctx->lost_cnt <= 0) {
    ctx->p_current = nullptr;
    return;
  }
  ROBUST_LINKLIST_NAME_T *n = ctx->p_lost_head;
  ROBUST_LINKLIST_NAME_T *last = nullptr;
  for (int i = 0; n != nullptr && n->in_use && i < kRobustGapNodes; ++i) {
    last = n;
    n = n->next;
  }
  ctx->p_current = last;
}

FRAME_LINKLIST_NAME *FindFrameLinkList(FRAME_CONTEXT_T *fctx, uint16_t frame_no) {
  FRAME_LINKLIST_NAME *n = fctx->p_frame_head;
  // More steps than there are nodes can only mean a cycle, and the search gives up.
  for (int i = 0; n != nullptr; ++i) {
    if (i >= kRobustFrameNodes) {
      print_log("\n err - FindFrameLinkList(), p_flinklist == prev_flinklist\n");
      return nullptr;
    }
    if ((n->flags & FRAME_IN_USE) && n->frame_no == frame_no) return n;
    n = n->next;
  }
  return nullptr;
}

// Places a new frame by its first offset a against the highest offsets of head and tail. Most
// frames are appended at the tail, while an older frame is inserted before the first node that
// reaches past it.
int InsertNewFrame(FRAME_CONTEXT_T *fctx, FRAME_LINKLIST_NAME *node, uint16_t frame_no, uint32_t a, int window) {
  node->frame_no = frame_no;
  FRAME_LINKLIST_NAME *head = fctx->p_frame_head;
  FRAME_LINKLIST_NAME *tail = fctx->p_frame_tail;
  if (head == nullptr && tail == nullptr) {
    node->next = nullptr;
    fctx->p_frame_head = node;
    fctx->p_frame_tail = node;
    return 0;
  }
  if (head == nullptr || tail == nullptr) return -1;
  const uint32_t h = head->highest_offset;
  const uint32_t t = tail->highest_offset;
  const uint32_t fwd = a - t;
  bool append;
  // Ordinary case, with no wrap inside the list: append when a lies less than 0x10000000 after the
  // tail.
  if (t > h) {
    append = fwd < 0x10000000u;
  } else if (t == h) {
    // Equal head and tail offsets are accepted only for a single-node list.
    if (head->frame_no != tail->frame_no) {
      RobustErr(window, "\n err - Nooooooooooooooo !\n");
      return -1;
    }
    append = (a >= t && fwd < 0xF0000000u) || (a < t && fwd < 0x10000000u);
  } else {  // the list spans the wrap
    // The list spans the wrap: append when a lies beyond the tail on the wrapped side, or beyond
    // the head by less than 0xF0000000.
    append = (t <= a && a < h && h - a > 0xF0000000u) || (a > h && a - t < 0xF0000000u);
  }
  if (!append) {
    FRAME_LINKLIST_NAME *prev = nullptr;
    FRAME_LINKLIST_NAME *n = head;
    for (int i = 0; n != nullptr && i < kRobustFrameNodes; ++i) {
      // A node is later when its highest offset lies ahead of a within serial range, or when a
      // sits just before the wrap and the node just after it.
      const bool later = n->highest_offset > a && n->highest_offset - a < 0xF0000000u;
      const bool past_wrap = a > 0xF0000000u && n->highest_offset < 0x40000u;
      if (later || past_wrap) {
        node->next = n;
        if (prev != nullptr) {
          prev->next = node;
        } else {
          if (node->frame_no > head->frame_no)
            RobustErr(window, later ? "\n err - 1 gee and why?\n" : "\n err - 2 gee and why?\n");
          fctx->p_frame_head = node;
        }
        return 0;
      }
      prev = n;
      n = n->next;
    }
  }
  // No later node found: the frame joins at the tail.
  node->next = nullptr;
  tail->next = node;
  fctx->p_frame_tail = node;
  return 0;
}

// ---- the receive path ----

int BufferSpaceEnough(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, uint16_t frame_no, uint32_t need, int window) {
  (void)frame_no;
  // Only the free span, the ring size minus the held bytes, counts. Example: ring of 200000 with
  // 150000 held refuses a need of 60000. The code below only chooses which error line to print.
  const size_t size = RingSize(ctx);
  const uint32_t held = RingHeld(ctx);
  if (held <= size && need <= size - held) return 1;
  if (!LogOn(LOG_CHANNEL)) return 0;
  void *head = ctx->p_buffer;
  void *end = ctx->buffer_end;
  void *wr = ctx->p_write;
  void *rd = ctx->p_read;
  if (ctx->p_read < ctx->p_write) {
    RobustErr(window,
              "\n err - A [%d] Buffer available space NOT enough! buffer head = %p, end = %p, write = %p, read = %p, "
              "data len = %u\n",
              window, head, end, wr, rd, need);
  } else if (ctx->p_read > ctx->p_write) {
    RobustErr(window,
              "\n err - E [%d] Buffer available space NOT enough! buffer head = %p, end = %p, write = %p, read = %p, "
              "data_len = %u\n",
              window, head, end, wr, rd, need);
  } else if (ctx->lost_cnt == 0 && fctx->p_frame_head != nullptr && fctx->p_frame_head->p_frame_data == ctx->p_read) {
    // Full, with the head frame starting at p_read: even its own bytes would overwrite it.
    RobustErr(window,
              "\n err - B [%d] Buffer available space NOT enough! buffer head = %p, end = %p, write = %p, read = %p, "
              "data len = %u\n",
              window, head, end, wr, rd, need);
  } else {
    RobustErr(window,
              "\n err - C [%d] Buffer available space NOT enough! buffer head = %p, end = %p, write = %p, read = %p, "
              "data_len = %u\n",
              window, head, end, wr, rd, need);
  }
  return 0;
}

int RobustPutIntoBuffer(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, const uint8_t *pkt, SOCKFD_INFO_NAME *slot,
                        ROBUST_DATA_TYPE_E type, bool flag, int window) {
  (void)flag;
  if (ctx == nullptr || fctx == nullptr || pkt == nullptr || slot == nullptr || ctx->p_buffer == nullptr) return -1;
  if (window < 0 || window >= kMaxWindows) return -1;
  const uint32_t len = HdrPayloadLen(pkt);
  // Robust payload is whole TS packets only (kTsPacketSize each).
  if (len % kTsPacketSize != 0) {
    RobustErr(window, "\n Err - RobustPutIntoBuffer, rx video data %d bytes, NOT 188 times!\n", static_cast<int>(len));
    return -1;
  }
  if (type == ROBUST_NEW_DATA) {
    const uint32_t gap = HdrOffset(pkt) - ctx->expected_offset;
    // 64-bit sum, so a huge gap plus the payload cannot wrap past the size test.
    const uint64_t need = static_cast<uint64_t>(gap) + len;
    if (need > 0xFFFFFFFFull || !BufferSpaceEnough(ctx, fctx, HdrFrameNo(pkt), static_cast<uint32_t>(need), window))
      return -1;
  }
  if (type != ROBUST_NEW_DATA && type != ROBUST_RETRANSMITTED_DATA) return -5;
  // Called before storing, so a head whose successor is already known is closed first.
  CloseHeadFrameBySuccessor(fctx);
  int rc = type == ROBUST_NEW_DATA ? PutNewData(ctx, fctx, pkt, slot, window)
                                   : PutRetransmission(ctx, fctx, pkt, slot, window);
  // The datagram may have brought the successor's start or the head's last bytes: a head frame
  // that it closes is ready for the next play-out pass at once.
  CloseHeadFrameBySuccessor(fctx);
  return rc;
}

int RobustProcess(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, const sockaddr_in *from) {
  (void)from;  // the media channel has already checked the source
  if (slot == nullptr || pkt == nullptr || len <= 0) {
    RobustErr(-1, "\n Err - RobustProcess, sockInfo or rxMsg is NULL !!!\n");
    return -1;
  }
  // Header checks in order: size, marker, exact payload length, then the owning window.
  if (len < static_cast<int>(robust_packet_header_size)) {
    RobustErr(-1, "\n Err - RobustProcess, %d bytes is shorter than a robust header\n", len);
    return -3;
  }
  if (!HasRobustMarker(pkt)) return -2;
  const int payload = HdrPayloadLen(pkt);
  // The header's payload length must equal the bytes that actually follow the header.
  if (payload != len - static_cast<int>(robust_packet_header_size)) {
    RobustErr(-1, "\n Err- How come~ the video data len = %d, rx pkt says len is %d\n",
              len - static_cast<int>(robust_packet_header_size), payload);
    return -3;
  }
  const int window = FindWindowNo(slot, nullptr);
  if (window < 0 || window >= kMaxWindows) {
    RobustErr(-1, "\n Err - RobustProcess. Failed to find window_no by sockInf %p!\n", static_cast<void *>(slot));
    return -4;
  }
  INTERNAL_SOCK_T &win = windowInfo[window];
  // Media keeps the control channel alive.
  SOCKFD_INFO_NAME *ctrl = win.Ctrl_sockInfo;
  if (ctrl != nullptr && ctrl->state == STATE_KEEP_ALIVE) {
    if (ctrl->reTx_cnt < 3 && LogOn(LOG_KEEPALIVE)) print_log("\n \treset KEEP ALIVE reTx_cnt to 10\n");
    ctrl->reTx_cnt = 10;
  }

  // The play-out and resend scans and ClearAllLinkList take the same per-window lock.
  std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
  ROBUST_CONTEXT_T *ctx = &win.robust_ctx;
  FRAME_CONTEXT_T *fctx = &win.frame_ctx;
  // The window's first robust datagram allocates its ring.
  if (ctx->p_buffer == nullptr) {
    int rc = InitRobustWindow(win, window, pkt);
    if (rc != 0) return rc;
  }
  const uint32_t x = HdrOffset(pkt);
  // The latest offset is recorded even for a datagram classified for dropping.
  slot->rx_seq = x;
  const int type = RobustClassify(ctx, x);
  if (type == 0) return -1;
  // Once classified, the datagram counts as handled: a storage failure is only logged inside and 0
  // is returned.
  RobustPutIntoBuffer(ctx, fctx, pkt, slot, static_cast<ROBUST_DATA_TYPE_E>(type), false, window);
  return 0;
}

int RobustSendAck(SOCKFD_INFO_NAME *slot, ROBUST_LINKLIST_NAME_T *gap, FRAME_CONTEXT_T *fctx, uint32_t ack,
                  uint32_t nack, uint8_t ack_flag) {
  if (slot == nullptr || fctx == nullptr) return -1;
  // Serial order: an ACK that crosses the wrap still counts as later.
  if (!SerialAtOrAfter(nack, fctx->acked_offset)) return 0;
  // acked_offset moves before the send and stays moved when the send fails.
  fctx->acked_offset = nack;
  uint8_t body[robust_packet_header_size];
  BuildRobustHeader(body, ack, nack, 0, ack_flag ? ROBUST_FLAG_ACK : 0);
  const uint64_t now = gettime_ms();
  fctx->last_ack_ms = now;
  size_t want = 0;
  ssize_t sent = SendRobustControl(slot, body, &want);
  // The gap's request time is stamped, so the resend scan waits a full interval before asking
  // again.
  if (gap != nullptr) gap->nack_time = now;
  if (sent != static_cast<ssize_t>(want)) {
    INTERNAL_SOCK_T *w = WindowOf(fctx);
    RobustErr(w ? static_cast<int>(w - windowInfo) : -1,
              "\n Err - RobustSendAck, somehow sendto failed! sentLen = %d, wanna send %d, error code = %d\n",
              static_cast<int>(sent), static_cast<int>(want), errno);
    return -1;
  }
  return 0;
}

// The range arguments are ignored. Complete frames that follow each other from the head are
// acknowledged one by one. Example: head 1000..2316, next 2316..3632, third incomplete: ACKs go
// out for 2316 and 3632, and acked_offset becomes 3632.
int RobustSendAck2(SOCKFD_INFO_NAME *slot, ROBUST_LINKLIST_NAME_T *gap, FRAME_CONTEXT_T *fctx, uint32_t ack,
                   uint32_t nack, uint8_t ack_flag) {
  (void)gap;
  (void)ack;
  (void)nack;
  (void)ack_flag;
  if (slot == nullptr || fctx == nullptr) return -1;
  FRAME_LINKLIST_NAME *f = fctx->p_frame_head;
  if (f == nullptr || (f->flags & FRAME_IN_USE) == 0 || (f->flags & FRAME_COMPLETE) == 0) return -1;
  uint32_t v = f->start_offset;
  for (int i = 0; f != nullptr && i < kRobustFrameNodes; ++i, f = f->next) {
    if ((f->flags & FRAME_IN_USE) == 0 || (f->flags & FRAME_COMPLETE) == 0 || f->start_offset != v) break;
    // A frame without an end offset uses its highest offset.
    v = f->end_offset != 0 ? f->end_offset : f->highest_offset;
    // One ACK per complete frame; never one that would move the camera's window back.
    if (!SerialAtOrAfter(v, fctx->acked_offset)) continue;
    uint8_t body[robust_packet_header_size];
    BuildRobustHeader(body, v, v, 0, ROBUST_FLAG_ACK);
    fctx->last_ack_ms = gettime_ms();
    size_t want = 0;
    ssize_t sent = SendRobustControl(slot, body, &want);
    if (sent != static_cast<ssize_t>(want)) {
      INTERNAL_SOCK_T *w = WindowOf(fctx);
      RobustErr(w ? static_cast<int>(w - windowInfo) : -1,
                "\n Err - RobustSendAck2, somehow sendto failed! sentLen = %d, wanna send %d\n", static_cast<int>(sent),
                static_cast<int>(want));
    }
  }
  if (SerialAtOrAfter(v, fctx->acked_offset)) fctx->acked_offset = v;
  return 0;
}

// Smooths the interval with a weight of one eighth. Example: interval 200, sample 120 gives (120 +
// 1400) >> 3 = 190. Samples of 1000 ms or more are ignored and the measurement stays armed.
int UpdateResendInterval(FRAME_CONTEXT_T *fctx, const ROBUST_PACKET_HEADER_T *hdr) {
  (void)hdr;
  const uint32_t sample = static_cast<uint32_t>(gettime_ms() - fctx->measure_time_ms);
  if (sample < 1000) {
    uint32_t v = (sample + 7u * fctx->resend_interval_ms) >> 3;
    fctx->resend_interval_ms = v < 1 ? 1 : v;
    fctx->measure_time_ms = 0;
    fctx->measured_resend_cnt = 0;
    fctx->base_resend_cnt = 0;
    fctx->measured_node = nullptr;
  }
  return 0;
}

// Media can overtake the play confirmation (through a relay it often does): until the binding to
// the viewer exists, frames wait in the ring instead of being played into nothing. SD-card
// playback frames may go to the playback hook, which needs no binding.
static bool CanPlayOut(const INTERNAL_SOCK_T &win, const SOCKFD_INFO_NAME *slot) {
  return slot->vlc_sockfd != 0 || (win.win_mode & WIN_MODE_PLAYBACK) != 0;
}

// Always returns 0. Plays only the given frame, and only if it is next, playable and has somewhere
// to go; later frames wait for the play-out scan.
int TryPlayOutNow(SOCKFD_INFO_NAME *slot, ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, FRAME_LINKLIST_NAME *frame,
                  int window) {
  if (slot == nullptr || ctx == nullptr || fctx == nullptr || frame == nullptr) return 0;
  if (window < 0 || window >= kMaxWindows || ctx->p_buffer == nullptr) return 0;
  if (!FrameIsNext(fctx, frame) || RobustPlaybackHeld()) return 0;
  if (!CanPlayOut(windowInfo[window], slot)) {
    if (LogOn(LOG_PLAYOUT))
      RobustErr(window, "\n [%d] frame #%u held: no binding to the viewer yet\n", window, frame->frame_no);
    return 0;
  }
  if (!FramePlayable(ctx, frame)) {
    if (LogOn(LOG_PLAYOUT)) RobustErr(window, "\n [%d] frame #%u held: its bytes are not all in the ring\n", window,
                                      frame->frame_no);
    return 0;
  }
  PlayFrame(slot, ctx, fctx, frame, window, false);
  return 0;
}

// ---- the scans ----

void PlayOutGeneric(MULTI_SOCKFD_NAME *table) {
  (void)table;
  if (RobustPlaybackHeld()) return;
  for (int window = 0; window < kScanWindows; ++window) {
    INTERNAL_SOCK_T &win = windowInfo[window];
    SOCKFD_INFO_NAME *slot = PlayOutSlot(win);
    // Windows with nothing to play into are skipped before the lock is taken.
    if (slot == nullptr || !CanPlayOut(win, slot)) continue;
    std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
    ROBUST_CONTEXT_T *ctx = &win.robust_ctx;
    FRAME_CONTEXT_T *fctx = &win.frame_ctx;
    if (ctx->p_buffer == nullptr) continue;
    // At most one pass over the node pool per window. The loop stops once a close is marked, for
    // example after ForwardVideo2OSR lost the viewer's port.
    for (int i = 0; i < kRobustFrameNodes && !RobustWindowClosePending(window); ++i) {
      FRAME_LINKLIST_NAME *f = fctx->p_frame_head;
      if (f == nullptr || !FrameIsNext(fctx, f) || !FramePlayable(ctx, f)) break;
      PlayFrame(slot, ctx, fctx, f, window, true);
    }
  }
}

void RobustAskResendCheckGeneric(MULTI_SOCKFD_NAME *table) {
  (void)table;
  if (RobustPlaybackHeld()) return;
  for (int window = 0; window < kScanWindows; ++window) {
    INTERNAL_SOCK_T &win = windowInfo[window];
    SOCKFD_INFO_NAME *slot = ResendSlot(win);
    if (slot == nullptr) continue;
    std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
    ROBUST_CONTEXT_T *ctx = &win.robust_ctx;
    FRAME_CONTEXT_T *fctx = &win.frame_ctx;
    if (ctx->p_buffer == nullptr) continue;
    const uint64_t now = gettime_ms();
    if (ctx->lost_cnt > 0) {
      if (ctx->p_lost_head == nullptr) {
        RobustErr(window, "\n Err - context->p_lost_head == NULL! BUT!!!! lost cnt = %d\n", ctx->lost_cnt);
        // An inconsistent window ends the whole scan, not only this window.
        return;
      }
      ROBUST_LINKLIST_NAME_T *g = ctx->p_lost_head;
      for (int i = 0; g != nullptr && g->in_use && i < kRobustGapNodes; ++i, g = g->next) {
        // nack_time may lie ahead (a backed-off request): compare signed.
        if (g->nack_time != 0 &&
            static_cast<int64_t>(now - g->nack_time) < static_cast<int64_t>(fctx->resend_interval_ms))
          continue;
        // The count is raised first, so the NACK carries the new request number.
        ++g->resend_cnt;
        uint8_t body[robust_packet_header_size];
        BuildRobustHeader(body, g->ack, g->nack, g->resend_cnt, 0);
        g->nack_time = 0;
        // The head gap is timed at most once per kMeasureHoldMs. Timing the same gap again counts
        // the requests since its timing began: 3 or more push the next request 1 s out, 6 or more
        // 2 s.
        if (g == ctx->p_lost_head &&
            (fctx->measure_time_ms == 0 || now - fctx->measure_time_ms >= kMeasureHoldMs)) {
          fctx->measured_resend_cnt = g->resend_cnt;
          if (fctx->measured_node == g) {
            const uint8_t n = static_cast<uint8_t>(fctx->measured_resend_cnt - fctx->base_resend_cnt);
            if (n >= 6)
              g->nack_time = now + 2000;
            else if (n >= 3)
              g->nack_time = now + 1000;
          } else {
            fctx->base_resend_cnt = fctx->measured_resend_cnt;
          }
          fctx->measured_node = g;
          fctx->measure_time_ms = now;
        }
        // Without a backoff, the next request waits 1.5 intervals. Example: a 200 ms interval
        // gives 300 ms.
        if (g->nack_time == 0) g->nack_time = now + static_cast<uint64_t>(1.5 * fctx->resend_interval_ms);
        size_t want = 0;
        ssize_t sent = SendRobustControl(slot, body, &want);
        if (sent != static_cast<ssize_t>(want))
          RobustErr(window,
                    "\n Err - RobustAskResendCheckGeneric, somehow sendto failed! i = %d, window_no = %d, error = %d, "
                    "sentLen(%d)!= pkt_len(%d)\n",
                    i, window, errno, static_cast<int>(sent), static_cast<int>(want));
      }
    } else if (now - fctx->last_ack_ms >= kAckRepeatMs && fctx->acked_offset != 0) {
      if ((win.win_flags & WIN_FLAG_PAUSED) == 0)
        RobustSendAck(slot, nullptr, fctx, fctx->acked_offset, fctx->acked_offset, 1);
      fctx->last_ack_ms = now;
    }
  }
}

// Resets the stream state and keeps the ring allocation, boundaries, window size and the learned
// resend interval.
void ClearAllLinkList(int window) {
  if (window < 0 || window >= kMaxWindows) {
    print_log("\n [%s:%d] Error! 0 > window_no (%d)\n", __func__, __LINE__, window);
    return;
  }
  INTERNAL_SOCK_T &win = windowInfo[window];
  std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
  ROBUST_CONTEXT_T *ctx = &win.robust_ctx;
  FRAME_CONTEXT_T *fctx = &win.frame_ctx;
  uint8_t *buf = ctx->p_buffer;
  uint8_t *end = ctx->buffer_end;
  const uint64_t top = ctx->overflow_top_boundary;
  const uint64_t bottom = ctx->overflow_bottom_boundary;
  const uint32_t w = ctx->window_size;
  memset(ctx, 0, sizeof *ctx);
  ctx->p_buffer = buf;
  ctx->buffer_end = end;
  ctx->overflow_top_boundary = top;
  ctx->overflow_bottom_boundary = bottom;
  ctx->window_size = w;
  ctx->expected_offset = kRobustStreamStart;
  ctx->read_offset = kRobustStreamStart;
  ctx->p_read = buf;
  ctx->p_write = buf;
  initRobustLinkList(ctx);
  // The ring's bytes are zeroed too; a window with no ring is left without one.
  if (buf != nullptr) memset(buf, 0, static_cast<size_t>(end - buf));
  const uint32_t interval = fctx->resend_interval_ms;
  memset(fctx, 0, sizeof *fctx);
  fctx->resend_interval_ms = interval;
  fctx->acked_offset = kRobustStreamStart;
  initFrameLinkList(fctx);
}

// ---- towards the viewer ----

int ForwardVideo2OSR(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len, const FRAME_LINKLIST_NAME *frame) {
  // Results: -2 for no window, -3 for a skipped file, the hook's result when 0 or more, -1 for no
  // viewer binding, 1 when paused, -4 for a failed send, and 0 when sent or when there is nothing
  // to send.
  if (slot == nullptr) return -2;
  const int window = FindWindowNo(slot, slot->osr_id);
  if (window < 0 || window >= kMaxWindows) return -2;
  INTERNAL_SOCK_T &win = windowInfo[window];
  if ((win.win_mode & WIN_MODE_PLAYBACK) && frame != nullptr) {
    // The current file ID is recorded before the skip test, so the skipped file still shows as
    // current.
    win.pb_file_id = frame->file_id;
    if (win.pb_skip_file_id != 0 && win.pb_skip_file_id == frame->file_id) {
      if (LogOn(LOG_PLAYBACK)) print_log("\n Ignore this file_id %d\n", frame->file_id);
      return -3;
    }
    if (RobustPlaybackForwardHook != nullptr) {
      int r = RobustPlaybackForwardHook(slot, window, data, len, frame);
      if (r >= 0) return r;
    }
  }
  if (slot->vlc_sockfd == 0) return -1;
  if (data == nullptr || len <= 0) return 0;
  if (win.win_flags & WIN_FLAG_PAUSED) return 1;
  int total = 0;
  while (total < len) {
    // Sent in pieces of at most kForwardChunk bytes.
    const int n = len - total < static_cast<int>(kForwardChunk) ? len - total : static_cast<int>(kForwardChunk);
    const ssize_t r = RobustSendHook(slot->vlc_sockfd, data + total, static_cast<size_t>(n), &slot->vlc_addr);
    if (r != n) {
      const int err = errno;
      if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
        RobustErr(window,
                  "\n ForwardVideo2OSR failed! sent %d bytes (%d) from sockfd %d, total sent %d bytes. errno = %d\n",
                  static_cast<int>(r), n, slot->vlc_sockfd, total, err);
      // A full socket buffer only costs this datagram; anything else means the viewer's port is
      // gone. The window is closed later, once no robust walk is under way.
      if (r == -1 && err != EAGAIN && err != EWOULDBLOCK && err != ENOBUFS && err != EINTR) {
        // The viewer socket is closed at once, while closing the window waits for
        // RunPendingWindowCloses.
        SVCloseSockFD(slot->vlc_sockfd);
        slot->vlc_sockfd = 0;
        RobustMarkWindowClose(window, slot);
      }
      return -4;
    }
    total += n;
  }
  return 0;
}

// ---- deferred close ----

void RobustMarkWindowClose(int window, const SOCKFD_INFO_NAME *slot) {
  // A later mark for the same window replaces the slot of an earlier one.
  if (window < 0 || window >= kMaxWindows) return;
  g_close_slot[window] = slot;
  g_close_pending[window].store(1);
}

bool RobustWindowClosePending(int window) {
  return window >= 0 && window < kMaxWindows && g_close_pending[window].load() != 0;
}

// exchange clears each flag in one step, so a mark made during this run is kept for the next run.
// Returns the number of windows closed.
int RunPendingWindowCloses() {
  int closed = 0;
  for (int w = 0; w < kMaxWindows; ++w) {
    if (g_close_pending[w].exchange(0) == 0) continue;
    const SOCKFD_INFO_NAME *slot = g_close_slot[w];
    g_close_slot[w] = nullptr;
    // The window may have been closed and reused since it was marked: only the window that
    // still holds the failed slot goes.
    if (slot != nullptr && FindWindowNo(slot, nullptr) == w) {
      CloseWindowInfo(static_cast<int8_t>(w));
      ++closed;
    }
  }
  return closed;
}
