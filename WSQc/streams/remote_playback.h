// SD-card playback from a camera: the commands that list, play, stop and delete recordings on the
// camera's card over a window's open media channel, the camera's answers, the replies that carry
// the file list and the results to the viewer, and the time-driven side of a playback connection
// (command resends, the media keep-alive, the idle deadline).
//
// Playback command, a media-channel datagram (every byte not named is 0):
//
//    0..3          4     5     6     7     8     9     10..12   13..16   17..19  20..53   54    55     56..59
//  +-------------+-----+-----+-----+-----+-----+-----+--------+--------+-------+--------+-----+-----+--------+
//  | 99 99 99 99 | key | 56  | seq | op  |  1  | 0x88| cam ID | OSR ID |   0   |  arg   | ... |  1  | spill,csum
//  +-------------+-----+-----+-----+-----+-----+-----+--------+--------+-------+--------+-----+-----+--------+
//  Positions inside the 56-byte camera datagram (behind the marker): 16.. argument, 50 = 1 for the
//  operations that carry one (160, 164: NUL-terminated file name or "all_file_names", at most 32
//  characters; 143: the recording number, 4 bytes as the viewer sent them, big-endian). Only the 56
//  bytes are scrambled. On a slot carried by the tunnel thread (sockfd_type 6) the command is
//  70 bytes and not scrambled: tunnel_id (host order), 0x22, op, ch_type, 0, magic_id, 1, then the
//  60 bytes above.
//
// Camera answer: the marker and a camera datagram (scrambled unless tunnelled), sender 0x77 (or
// 0x22 from the tunnel thread), the command's sequence, operation 168 (to 160, 161, 164, 165) or
// 144 (to 143), result at inner byte 52: 0 success, otherwise the viewer sees reason result + 18.
// Keep-alive answers (125) arrive the same way. An answer too short to hold its result byte is
// dropped, never read as zeros.
//
// File list reply to the viewer (79, or 54 for a single named file), built in 1,600 bytes:
//   AB CD len(BE) 01 type | 01 01 window | 09 01 failed | [0A 01 reason] |
//   [66 02 n(BE) | 67 64 <n data bytes> | 68 01 01 (last part only)] | FE 01 00
// A block larger than 1,576 bytes is split over several replies; only the last carries 104.
//
// Everything runs on the engine main thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;
struct FRAME_LINKLIST_NAME;

constexpr int kPlaybackCmdLen = 60;         // marker + 56-byte camera datagram
constexpr int kPlaybackCmdInnerLen = 56;
constexpr int kPlaybackTunnelCmdLen = 70;   // tunnel-thread prefix + the above
constexpr int kPlaybackArgPos = 16;         // inner position of the argument
constexpr int kPlaybackArgFlagPos = 50;     // inner position of the "argument present" byte
constexpr int kPlaybackResultPos = 52;      // inner position of the camera's result
constexpr size_t kPlaybackFileNameMax = 32;
constexpr int kPlaybackCmdResends = 30;
constexpr uint64_t kPlaybackResendMs = 1000;
constexpr uint64_t kPlaybackKeepAliveFirstMs = 10000;
constexpr uint64_t kPlaybackKeepAliveMs = 1000;
constexpr int kPlaybackKeepAliveTries = 10;
constexpr uint64_t kPlaybackIdleMs = 86400000;  // a day
constexpr uint64_t kPlaybackListIdleMs = 60000;
constexpr uint8_t kPlaybackReasonBase = 18;     // camera result r reaches the viewer as r + 18
constexpr uint8_t kPlaybackIdleReason = 17;     // the idle deadline closed the connection

constexpr size_t kFileListReplyBufSize = 1600;
constexpr size_t kFileListMaxPart = 1576;       // data bytes that fit one 1,600-byte reply
constexpr size_t kPlaybackReplyBufSize = 500;

inline constexpr char kAllFileNames[] = "all_file_names";

// job_flags bit 2: one named file is played (request 53).
constexpr uint8_t kJobFlagSingleFile = 0x04;

// Results of the two answer handlers.
enum : int {
  PLAYBACK_OK = 0,
  PLAYBACK_BAD_CRYPT = -1,  // unscrambling failed, or too short to hold what is read
  PLAYBACK_BAD_OP = -2,
  PLAYBACK_BAD_SEQ = -3,
  PLAYBACK_NO_WINDOW = -4,
  PLAYBACK_FOREIGN = -5,    // not from the slot's peer
  PLAYBACK_BAD_SENDER = -80,
};

// Sends one playback command on the window's connection: the first of sock_info[4], [1], [0].
// For 143 `arg` points to the 4-byte recording number; for 160/164 to the NUL-terminated name
// (cut at 32 characters); the others ignore it. 0 sent, -1 no slot (or no window), -2 short send.
// 172 goes out three times back to back.
int SendPlaybackCMD2IPC(int window, uint8_t op, const char *arg, uint8_t nextState);

// The answer to a list or single-file command (states 41, 56, 186).
int HandleGetRemoteStroageFileNamesReply(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *from,
                                         socklen_t fromLen);
// Every other datagram of a playback slot (states 43-46, 51, 53); expectedOp 0 = any.
int HandlePlaybackPkt(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *from, uint8_t expectedOp);
// List or file data arriving (state 42): control messages behind the marker, robust media.
// 0 taken, PLAYBACK_FOREIGN, or -6 for anything else (logged, dropped).
int RecvFileOverMediaChannel(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *from,
                             socklen_t fromLen);

// One block of list or file data (or a failure) to the viewer. 0 sent, -1 negative window or a
// short send. A block over 1,576 bytes goes out as several replies; fileEnd marks the last.
int8_t SendRecordedFileListReply2OSR(int window, const uint8_t *data, uint16_t len, int8_t fileEnd, int8_t failed,
                                     int8_t reason);
// 81 (playback start) or 157 (delete) to the window's requester: TLV 9 = reason, on failure 10 =
// reason, on success 8 = the media port (network order as given). A negative window is found from
// the slot. Returns the window, -1 no window, -2 short send.
int8_t SendPlaybackReply2OSR(SOCKFD_INFO_NAME *slot, uint16_t mediaPortNet, unsigned type, int window, uint8_t reason);

// Time-driven work of one slot of a playback window. 0 handled here (or nothing to do); 1 a
// tunnel-handled state (149-184) on a tunnel slot; 2 a state below 40 on another slot: the generic
// scan goes on.
int RetransmitCheckForPlayback(SOCKFD_INFO_NAME *slot, int window, uint64_t nowMs);

// Closes the SD-card connection of `window`, the window whose playback slot timed out with a play
// command outstanding (0 when negative).
int CloseOpForRemotePlayBack(int window);
// The close of a playback window: STOP and CLOSE_OP on its channel, the window-closed notice and
// the window record.
void ClosePlaybackWindow(int window);

// The SD-card exchange once the play-storage request is confirmed (installed as the camera
// handler's playback_start): the list, single-file or play command. 0, or the sender's result.
int StartPlaybackExchange(SOCKFD_INFO_NAME *slot, int window);
// The camera refused the play-storage request (installed as playback_refused): a failed reply of
// the window's type (54 for a single file, else 79).
void PlaybackRefused(SOCKFD_INFO_NAME *slot, int window);

// Each played-out robust frame of an SD-card playback window (installed as
// RobustPlaybackForwardHook): list data goes to the viewer as file-list replies, the end of a file
// moves the slot to 43 and (while playing) sends notice 84. -1: forward the frame as media.
int PlaybackForward(SOCKFD_INFO_NAME *slot, int window, const uint8_t *data, int len, const FRAME_LINKLIST_NAME *frame);

// ---- Viewer requests ----
// True when `window` holds a live play: a channel open or being opened for a play, neither for the
// SD card (no playback type in win_mode) nor as a pre-setup connection. SD-card work must leave
// such a window alone.
bool HoldsLivePlay(int window);
// 80, 82, 85, 135, 156 on an open connection (the dispatcher's SD-card rows): the command on the
// window's connection. Returns true when the request was taken; false when the window has no
// connection (the request then becomes a job).
bool PlaybackOnOpenConnection(const INTERNAL_MSG_CONTAINER_T &msg, int window);
// 53, 78, 80, 156 reuse an open SD-card connection to the same camera (stop what plays, then the
// new command). True when the request ended here.
bool ReuseOpenPlaybackConnection(const INTERNAL_MSG_CONTAINER_T &msg, const uint8_t camId[3], int window);
// The SD-card part of the play job, after the window was prepared: pb_file_name, job_flags bit 2
// and the playback type bits of win_mode.
void PreparePlaybackJob(const INTERNAL_MSG_CONTAINER_T &msg, int window);

// The main loop's forms of the three answer handlers, and the lookup's failure of a playback
// window (a failed file-list reply).
void HandlePlaybackPktFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, int expectedOp);
void HandleFileNamesFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, socklen_t srcLen);
void RecvFileFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, socklen_t srcLen);
void PlaybackLookupFailed(int window, uint8_t reason);

// Puts this file's hooks (camera handler owners, scan, forward, loop handlers, lookup) back into
// their tables, which start with them; tests and benchmarks call it after swapping entries.
void InstallRemotePlaybackHooks();
