// Receive state of the robust media transport, one per window: the ring buffer with its list of
// gaps, and the list of frames being assembled for play-out, plus the operations that fill the
// ring from robust datagrams, ask for missing ranges (NACK), acknowledge (ACK) and play complete
// frames out to the viewer's media port.
//
// Robust datagram (32-byte header, then whole 188-byte transport-stream packets). Multi-byte
// fields are big-endian except the marker, which is the native little-endian word 0x87654321:
//
//   0..3 marker   4..7 stream offset   8..11 ack   12..15 nack   16..19 frame time
//   20..21 frame number   22 resend count   23 window size high byte   24 file id
//   25..27 zero   28 flags   29 window size code   30..31 payload length
//
// flags from the camera: 0x40 frame start, 0x20 frame end, 0x10 key frame, 0x02 file end;
// from the engine: 0x80 in an ACK, clear in a NACK.
//
// Threading: everything runs on the engine main thread. RobustProcess and both scans hold the
// window's robust lock (WindowRobustMutex) while they touch a window's state, and the window
// tear-down (CloseWindowInfo) takes it before it frees the ring, so a tear-down from another
// thread never pulls the ring out from under a walk.
//
// Deferred window close: a forward to the viewer that fails hard happens while the robust lock is
// held and nodes are being walked, so it only marks the window (RobustMarkWindowClose). The main
// loop calls RunPendingWindowCloses() after every RobustProcess and after PlayOutGeneric /
// RobustAskResendCheckGeneric return, with no robust lock held; that is where the window is
// really closed.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct SOCKFD_INFO_NAME;
struct MULTI_SOCKFD_NAME;

constexpr int kRobustGapNodes = 300;
constexpr int kRobustFrameNodes = 960;

constexpr uint32_t robust_packet_header_size = 32;
constexpr uint32_t kTsPacketSize = 188;
constexpr uint32_t kRobustUnitSize = 1128;       // one ring unit: 6 transport-stream packets
constexpr uint32_t kRobustRingSpare = 256;       // units the ring holds beyond the window
constexpr uint32_t kRobustMaxWindow = 16384;     // largest window a camera may ask for
constexpr uint32_t kForwardChunk = 1316;         // 7 transport-stream packets per viewer datagram
constexpr uint32_t kRobustStreamStart = 0xFFFF0000u;
constexpr uint32_t kRobustDefaultTop = 0x40000u;
constexpr uint32_t kRobustDefaultBottom = 0xFF000000u;
constexpr uint32_t kRobustInitialInterval = 200;

constexpr uint8_t ROBUST_FLAG_ACK = 0x80;
constexpr uint8_t ROBUST_FLAG_FRAME_START = 0x40;
constexpr uint8_t ROBUST_FLAG_FRAME_END = 0x20;
constexpr uint8_t ROBUST_FLAG_KEY_FRAME = 0x10;
constexpr uint8_t ROBUST_FLAG_FILE_END = 0x02;

// Frame node flags.
constexpr uint8_t FRAME_COMPLETE = 0x04;
constexpr uint8_t FRAME_IN_USE = 0x08;
constexpr uint8_t FRAME_START_SEEN = 0x10;
constexpr uint8_t FRAME_END_SEEN = 0x20;
constexpr uint8_t FRAME_KEY = 0x40;
constexpr uint8_t FRAME_FILE_END = 0x80;

// Window flag bits used here (INTERNAL_SOCK_T::win_flags / win_mode).
constexpr uint8_t WIN_FLAG_FIRST_KEY = 0x04;
constexpr uint8_t WIN_FLAG_PAUSED = 0x40;
constexpr uint8_t WIN_MODE_UDP = 0x20;
constexpr uint8_t WIN_MODE_PLAYBACK = 0x03;

// The 32-byte header as it sits on the wire (byte array: no padding, no byte-order surprises).
struct ROBUST_PACKET_HEADER_T {
  uint8_t bytes[robust_packet_header_size];
};

enum ROBUST_DATA_TYPE_E : int { ROBUST_NEW_DATA = 1, ROBUST_RETRANSMITTED_DATA = 2 };

struct ROBUST_LINKLIST_NAME_T {
  ROBUST_LINKLIST_NAME_T *free_next;
  ROBUST_LINKLIST_NAME_T *next;
  uint8_t in_use;
  uint64_t nack_time;  // 0: ask on the next scan
  uint8_t resend_cnt;
  uint32_t ack;   // first missing offset
  uint32_t nack;  // first offset after the gap
  uint8_t *p_data;
};

struct ROBUST_CONTEXT_T {
  uint64_t overflow_top_boundary;
  uint64_t overflow_bottom_boundary;
  uint32_t expected_offset;
  // Stream offset of the byte at p_read. The ring holds expected_offset - read_offset bytes
  // (stored or reserved for gaps), which tells a full ring from an empty one when p_read and
  // p_write meet.
  uint32_t read_offset;
  int32_t lost_cnt;
  uint32_t window_size;  // W, in 1,128-byte units
  uint8_t *p_buffer;     // heap, owned by the window
  uint8_t *buffer_end;
  uint8_t *p_read;
  uint8_t *p_write;
  ROBUST_LINKLIST_NAME_T *p_lost_head;
  ROBUST_LINKLIST_NAME_T *p_lost_tail;
  ROBUST_LINKLIST_NAME_T *p_current;
  ROBUST_LINKLIST_NAME_T *p_free;
  ROBUST_LINKLIST_NAME_T nodes[kRobustGapNodes];
};

struct FRAME_LINKLIST_NAME {
  FRAME_LINKLIST_NAME *free_next;
  FRAME_LINKLIST_NAME *next;
  uint8_t flags;  // FRAME_* above
  uint8_t file_id;
  uint32_t frame_size;
  uint32_t received;
  uint32_t frame_no;
  uint32_t start_offset;
  uint32_t end_offset;
  uint32_t highest_offset;
  uint32_t first_offset;  // lowest offset received for the frame
  uint32_t frame_time;
  uint8_t *p_frame_data;
};

struct FRAME_CONTEXT_T {
  uint16_t frame_cnt;
  uint16_t played_cnt;
  uint8_t played_any;  // a frame of this stream has been played (played_end is meaningful)
  uint64_t play_start_ms;
  uint64_t first_frame_time;
  uint32_t played_end;
  uint32_t acked_offset;
  uint32_t resend_interval_ms;
  uint64_t measure_time_ms;
  uint8_t measured_resend_cnt;
  uint8_t base_resend_cnt;
  ROBUST_LINKLIST_NAME_T *measured_node;
  uint64_t last_ack_ms;
  FRAME_LINKLIST_NAME *p_frame_head;
  FRAME_LINKLIST_NAME *p_frame_tail;
  FRAME_LINKLIST_NAME *p_free;
  FRAME_LINKLIST_NAME nodes[kRobustFrameNodes];
};

// Hold flags of the viewer link: while g_playbackmode is non-zero and g_pause_robust_buffering
// is 1, nothing is played, no per-frame ACK goes out and both scans skip every window. Nothing in
// the program sets them.
extern std::atomic<uint8_t> g_playbackmode;
extern std::atomic<uint8_t> g_pause_robust_buffering;
bool RobustPlaybackHeld();

// Every ACK, NACK and forwarded datagram leaves through this (fd, bytes, length, destination).
// The default sends with MSG_NOSIGNAL; tests install a capture.
using RobustSendFn = ssize_t (*)(int fd, const void *buf, size_t len, const sockaddr_in *to);
extern RobustSendFn RobustSendHook;
ssize_t RobustDefaultSend(int fd, const void *buf, size_t len, const sockaddr_in *to);

// SD-card playback windows hand each played frame to this before it is forwarded (file
// lists, end-of-file notices). A result >= 0 ends ForwardVideo2OSR with that result; -1 lets it
// forward as usual. nullptr: forward as usual. Defined by the main loop (loop/main_loop.cpp) as the
// SD-card playback's PlaybackForward (InstallRemotePlaybackHooks writes the same back, for tests).
using PlaybackForwardFn = int (*)(SOCKFD_INFO_NAME *slot, int window, const uint8_t *data, int len,
                                  const FRAME_LINKLIST_NAME *frame);
extern PlaybackForwardFn RobustPlaybackForwardHook;

// One robust datagram from a media slot: 0 handed to the buffer; -1 null input or dropped as
// old; -2 no marker; -3 shorter than a header or a length field that disagrees; -4 no window;
// -6 no memory for the ring.
int RobustProcess(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, const sockaddr_in *from);

int RobustPutIntoBuffer(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, const uint8_t *pkt, SOCKFD_INFO_NAME *slot,
                        ROBUST_DATA_TYPE_E type, bool flag, int window);
int BufferSpaceEnough(ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, uint16_t frame_no, uint32_t need, int window);
int RobustSendAck(SOCKFD_INFO_NAME *slot, ROBUST_LINKLIST_NAME_T *gap, FRAME_CONTEXT_T *fctx, uint32_t ack,
                  uint32_t nack, uint8_t ack_flag);
int RobustSendAck2(SOCKFD_INFO_NAME *slot, ROBUST_LINKLIST_NAME_T *gap, FRAME_CONTEXT_T *fctx, uint32_t ack,
                   uint32_t nack, uint8_t ack_flag);
int UpdateResendInterval(FRAME_CONTEXT_T *fctx, const ROBUST_PACKET_HEADER_T *hdr);
int TryPlayOutNow(SOCKFD_INFO_NAME *slot, ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx, FRAME_LINKLIST_NAME *frame,
                  int window);

// The 32-byte ACK (ack = nack, flag 0x80) and NACK (byte 22 = count) bodies, without any
// tunnel prefix.
void BuildRobustAck(uint8_t out[robust_packet_header_size], uint32_t offset);
void BuildRobustNack(uint8_t out[robust_packet_header_size], uint32_t ack, uint32_t nack, uint8_t count);

// List helpers.
void initRobustLinkList(ROBUST_CONTEXT_T *ctx);
void initFrameLinkList(FRAME_CONTEXT_T *fctx);
ROBUST_LINKLIST_NAME_T *RobustGetFreeLinkList(ROBUST_CONTEXT_T *ctx);
FRAME_LINKLIST_NAME *GetFreeFrameLinkList(FRAME_CONTEXT_T *fctx);
ROBUST_LINKLIST_NAME_T *RobustFreeLinkList(ROBUST_LINKLIST_NAME_T *node, ROBUST_LINKLIST_NAME_T *prev,
                                           ROBUST_CONTEXT_T *ctx, FRAME_CONTEXT_T *fctx);
FRAME_LINKLIST_NAME *FreeFrameLinkList(FRAME_LINKLIST_NAME *node, FRAME_LINKLIST_NAME *prev, FRAME_CONTEXT_T *fctx);
void UpdatePCurrent(ROBUST_CONTEXT_T *ctx);
FRAME_LINKLIST_NAME *FindFrameLinkList(FRAME_CONTEXT_T *fctx, uint16_t frame_no);
int InsertNewFrame(FRAME_CONTEXT_T *fctx, FRAME_LINKLIST_NAME *node, uint16_t frame_no, uint32_t offset, int window);

// How a datagram at offset x sits against the window's expected offset and first gap:
// 0 dropped as old, ROBUST_NEW_DATA or ROBUST_RETRANSMITTED_DATA.
int RobustClassify(const ROBUST_CONTEXT_T *ctx, uint32_t x);

// Window size W (units) from the first datagram's code (byte 29) and high byte (byte 23), and
// the wrap boundaries that go with it.
uint32_t RobustWindowSize(uint8_t code, uint8_t high_byte);
void RobustBoundaries(uint8_t code, uint32_t window_size, uint64_t *top, uint64_t *bottom);

// Scans run on every main-loop pass (windows 0 to 6).
void PlayOutGeneric(MULTI_SOCKFD_NAME *table);
void RobustAskResendCheckGeneric(MULTI_SOCKFD_NAME *table);
// Starts a new stream on the window's ring (offsets from 0xFFFF0000, frames from 1), keeping
// the ring, the boundaries and the learned resend interval.
void ClearAllLinkList(int window);

// Forwards media to the viewer's port in datagrams of at most 1,316 bytes. 0 sent (or nothing to
// send), 1 window paused, -1 no viewer socket, -2 no window, -3 skipped SD-card file, -4 a send
// failed (a hard failure also closes the viewer socket and marks the window for closing).
int ForwardVideo2OSR(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len, const FRAME_LINKLIST_NAME *frame);

// Deferred window close (see the top of this file).
void RobustMarkWindowClose(int window, const SOCKFD_INFO_NAME *slot);
bool RobustWindowClosePending(int window);
// Closes every marked window whose media slot is still the one that failed; returns how many.
int RunPendingWindowCloses();
