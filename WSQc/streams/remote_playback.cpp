/*
 * Drives SD-card playback, file listing, file fetching and deletion over a window's media
 * connection. Viewer requests enter through PreparePlaybackJob, ReuseOpenPlaybackConnection and
 * PlaybackOnOpenConnection. Commands leave through SendPlaybackCMD2IPC, which sets the slot's next
 * state and arms its resends. Camera answers arrive through the loop forms at HandlePlaybackPkt,
 * HandleGetRemoteStroageFileNamesReply and RecvFileOverMediaChannel, and list or file data goes to
 * the viewer through PlaybackForward as file-list replies. RetransmitCheckForPlayback is installed
 * as a retransmit hook: it resends commands, sends playback keep-alives and closes idle or silent
 * windows. InstallRemotePlaybackHooks puts all of these into the engine's tables.
 */
#include "camera/play_steps.h"
#include "streams/remote_playback.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/P2Pc.h"
#include "core/byte_order.h"
#include "core/camera_datagram.h"
#include "camera/control_ops.h"
#include "core/frame_buffer.h"
#include "base/log.h"
#include "streams/media_command.h"
#include "streams/media_channel.h"
#include "local/osr_reply.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "local/tlv.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

namespace {

// The last two bytes of a scrambled datagram are the spill byte and the checksum: a byte at `pos`
// carries content only when the camera datagram reaches two bytes past it.
constexpr int kResultInnerMinLen = kPlaybackResultPos + 3;
// The minimum for an answer is just the camera header. Answers that lack the result byte get past
// this check, but only keep-alive answers are acted on without a result.
constexpr int kHeaderInnerMinLen = kDatagramHeaderLen;
// When the camera refuses a delete, the viewer gets this reason instead of the camera's own result
// code.
constexpr uint8_t kRefusedDeleteReason = ERR_ADMIN_AUTH_FAILED;  // 26
// The reason PlaybackRefused reports, whether the job is a listing or a single file.
constexpr uint8_t kPlaybackRefusedReason = ERR_CAMERA_REFUSED;

// Playback-type bits of win_mode. Type 0 selects the PLAYBACK_CMD_OP and PLAYBACK_STOP_CMD_OP
// forms, and type 1 the CMD2 forms. HoldsLivePlay treats a window with either bit set as a
// playback window.
constexpr uint8_t kWinModeType0 = 0x01;
constexpr uint8_t kWinModeType1 = 0x02;

// One rate-limit key per kind of dropped or faulty datagram, each passed to LogRateLimit by
// address.
const char g_pb_rate_foreign = 0, g_pb_rate_short = 0, g_pb_rate_crypt = 0, g_pb_rate_sender = 0, g_pb_rate_op = 0,
           g_pb_rate_seq = 0, g_pb_rate_unknown = 0, g_pb_rate_ka = 0;

// A delete asked for while no connection was open waits for the connection in its window.
struct PendingDelete {
  // Set by PreparePlaybackJob for a delete request and cleared by StartPlaybackExchange when it
  // sends the delete.
  bool armed;
  // The four raw bytes of the recording number, copied from the request's file-name field.
  uint8_t number[4];
};
// One entry per window, indexed by window number. PreparePlaybackJob resets the entry for every
// new job.
PendingDelete g_pending_delete[kMaxWindows];

// Only the slot's camera (address and port) may feed a playback slot; the tunnel thread's
// datagrams come from inside this process.
bool FromPlaybackPeer(const SOCKFD_INFO_NAME *slot, const sockaddr_in *from) {
  // A tunnel slot passes whatever `from` holds.
  if (IsTunnelSlot(slot)) return true;
  // Both address and port must match. On a non-tunnel slot a null `from` is dropped, unlike the
  // media channel's check, which lets a null source through.
  if (from != nullptr && from->sin_addr.s_addr == slot->peer_addr.sin_addr.s_addr &&
      from->sin_port == slot->peer_addr.sin_port)
    return true;
  if (LogRateLimit(&g_pb_rate_foreign) && LogOn(LOG_PLAYBACK | LOG_ERR_DETAIL))
    print_log("\n Err - playback datagram from %s:%u dropped: not the camera of this connection\n",
              from != nullptr ? inet_ntoa(from->sin_addr) : "?", from != nullptr ? ntohs(from->sin_port) : 0);
  return false;
}

// Picks the window's connection: sock_info[4] first, then [1], then [0], and null when all three
// are empty. Entries 2 and 3 are not looked at.
SOCKFD_INFO_NAME *ConnectionOf(const INTERNAL_SOCK_T &w) {
  if (w.sock_info[4] != nullptr) return w.sock_info[4];
  if (w.sock_info[1] != nullptr) return w.sock_info[1];
  return w.sock_info[0];
}

// True only when the whole buffer goes out in one sendto. A descriptor of 0 or below, or an empty
// buffer, fails without a send.
bool Send(int fd, const sockaddr_in &to, const uint8_t *buf, int n) {
  if (fd <= 0 || n <= 0) return false;
  return sendto(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
         n;
}

// The camera datagram behind the marker of an answer: checked for the marker and length,
// unscrambled unless tunnelled. Returns its length, or -1 (logged).
int OpenAnswer(const SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, int need_inner, const char *who) {
  const int inner_len = len - kMarkerLen;
  // The datagram must start with the control-over-media marker and carry at least need_inner bytes
  // behind it. inner_len is len minus kMarkerLen.
  if (pkt == nullptr || len < kMarkerLen || wire::Le32(pkt) != kControlOverMediaMarker || inner_len < need_inner) {
    if (LogRateLimit(&g_pb_rate_short) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - %s - answer of %d bytes without marker or too short, dropped\n", who, len);
    return -1;
  }
  // Unscrambling works in place on pkt, and the callers then read the plain header at pkt +
  // kMarkerLen. A failed unscramble returns -1 without a log line of its own.
  if (!IsTunnelSlot(slot) && DecryptPkt(pkt + kMarkerLen, static_cast<size_t>(inner_len)) != 0) return -1;
  return inner_len;
}

// Accepts answers from the camera and answers relayed by the tunnel thread.
bool SenderOk(uint8_t sender) { return sender == SENDER_CAMERA || sender == SENDER_TUNNEL; }

// Writes `len` data bytes as one file-list reply. Returns the datagram's size, or -1 when it does
// not fit.
int BuildFileListReply(uint8_t *buf, size_t size, unsigned type, uint8_t window, const uint8_t *data, size_t len,
                       bool last, bool failed, uint8_t reason) {
  // The buffer must hold the header plus three bytes; a smaller one gives -1 before anything is
  // written.
  if (size < kWsqHeaderLenV1 + 3) return -1;
  memset(buf, 0, size);
  buf[0] = kWsqMagic0;
  buf[1] = kWsqMagic1;
  buf[4] = kWsqVersion1;
  buf[5] = static_cast<uint8_t>(type);
  uint8_t *at = buf + kWsqHeaderLenV1;
  const uint8_t *end = buf + size;
  uint16_t total = 0;
  // AddTLV returns its input position when the entry does not fit. That unchanged pointer is the
  // only sign of failure, and each step turns it into -1.
  uint8_t *next = AddTLV(at, end, WSQ_VAR_WINDOW_NO, 1, window, nullptr, &total);
  if (next == at) return -1;
  at = next;
  // A failed reply carries response code 1 and the reason, with no data. A good reply carries 0,
  // the data length, the names entry and, on the final part of a file, the list-end entry.
  next = AddTLV(at, end, WSQ_VAR_RESPONSE_CODE, 1, failed ? 1 : 0, nullptr, &total);
  if (next == at) return -1;
  at = next;
  if (failed) {
    next = AddTLV(at, end, WSQ_VAR_FAILED_REASON, 1, reason, nullptr, &total);
    if (next == at) return -1;
    at = next;
  } else {
    // The data length is written in network order. SendFileListParts keeps every part to at most
    // kFileListMaxPart bytes.
    next = AddTLV(at, end, WSQ_VAR_NEXT_TLV_LEN, 2, htons(static_cast<uint16_t>(len)), nullptr, &total);
    if (next == at) return -1;
    at = next;
    // An empty part still writes a names entry of length 0. It points at a zero byte so that the
    // source pointer is not null even when data is.
    static constexpr uint8_t kNothing = 0;
    next = AddTLVWithLen(at, end, WSQ_VAR_RECORDED_FILE_NAMES, len > 0 ? data : &kNothing,
                         static_cast<uint16_t>(len), &total);
    if (next == at) return -1;
    at = next;
    if (last) {
      next = AddTLV(at, end, WSQ_VAR_RECORDED_FILE_LIST_END, 1, 1, nullptr, &total);
      if (next == at) return -1;
      at = next;
    }
  }
  next = AddTLV(at, end, WSQ_VAR_END, 1, 0, nullptr, &total);
  if (next == at) return -1;
  at = next;
  // The length in bytes 2-3 is big-endian and leaves out the first four bytes. For example, a
  // 40-byte datagram stores 0x00 0x24.
  const size_t n = static_cast<size_t>(at - buf);
  buf[2] = static_cast<uint8_t>((n - 4) >> 8);
  buf[3] = static_cast<uint8_t>(n - 4);
  return static_cast<int>(n);
}

// List or file data of any size to the viewer, in parts of at most kFileListMaxPart bytes.
int8_t SendFileListParts(int window, const uint8_t *data, size_t len, bool file_end, bool failed, uint8_t reason) {
  // The window must lie in 0..kMaxWindows-1; otherwise nothing is sent and -1 is returned.
  if (window < 0 || window >= kMaxWindows) {
    if (LogOn(LOG_PLAYBACK)) print_log("\n Err - SendRecordedFileListReply2OSR, window_no < 0\n");
    return -1;
  }
  const INTERNAL_SOCK_T &w = windowInfo[window];
  // A single-file job's data goes out as play-remote-storage-file replies, and a listing's data as
  // recorded-file-list replies.
  const unsigned type =
      (w.job_flags & kJobFlagSingleFile) ? WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REP : WSQ_MSG_RECORDED_FILE_LIST_REP;
  if (LogOn(LOG_PLAYBACK)) print_log("\n SendRecordedFileList send to window %d, file_end = %d\n", window, file_end);
  uint8_t buf[kFileListReplyBufSize];
  size_t offset = 0;
  // A do-while is used so that a failure, or empty data, still sends exactly one reply.
  do {
    // Each part is the remainder, capped at kFileListMaxPart. For example, if the cap were 1000,
    // 2500 bytes would go as 1000, 1000 and 500, and only the third part would be last. A failure
    // sends one part of 0 bytes.
    const size_t part = failed ? 0 : (len - offset < kFileListMaxPart ? len - offset : kFileListMaxPart);
    // The end-of-file entry goes only on the last part, and only when file_end is set.
    const bool last = offset + part >= len;
    const int n = BuildFileListReply(buf, sizeof buf, type, static_cast<uint8_t>(window),
                                     data != nullptr ? data + offset : nullptr, part, last && file_end, failed, reason);
    if (n < 0) return -1;
    // The viewer socket is read again for each part. Without one (0 or below) the send counts as
    // failed.
    const int fd = sockfd2ap.load();
    const ssize_t sent =
        fd > 0 ? sendto(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&apSockAddr),
                        sizeof apSockAddr)
               : -1;
    // A short or failed send stops the remaining parts and returns -1; parts already sent stay
    // sent.
    if (sent != n) {
      if (LogOn(LOG_ERR_DETAIL | LOG_PLAYBACK))
        print_log("\n Err - SendRecordedFileList - send %d only. expected %d. err_no = %d\n", static_cast<int>(sent), n,
                  errno);
      return -1;
    }
    offset += part;
  } while (offset < len);
  return 0;
}

// These ops set the argument flag: both play-by-name forms and delete-by-number.
bool CarriesArgument(uint8_t op) { return op == PLAYBACK_CMD_OP || op == PLAYBACK_CMD2_OP || op == DEL_SDCARD_FILE_OP; }

// States whose datagram waits for an answer and is resent. The play-storage request (40) is among
// them: without resends a lost one would leave the window waiting for ever.
bool IsCommandState(uint8_t state) {
  switch (state) {
    case STATE_PLAY_STORAGE:
    case STATE_GET_REMOTE_STORAGE_FILE_NAMES:
    case STATE_PLAY_REMOTE_STORAGE_FILE:
    case STATE_PLAYBACK_45:
    case STATE_DEL_SDCARD_FILE:
    case STATE_GET_REMOTE_STORAGE_FILE_NAMES2:
      return true;
    default:
      return false;
  }
}

// Writes the keep-alive copy's current sequence into it (scrambled copies are opened and closed
// again). A copy that does not unscramble keeps its own sequence, which becomes the slot's.
void RefreshPlaybackKeepAlive(SOCKFD_INFO_NAME *slot, int window) {
  // Tunnel copies travel plain, so the sequence is written straight in. pos is the tunnel prefix
  // (tunnel command length minus plain command length), plus the marker, plus 2, because header
  // byte 2 holds the sequence, as BeginMediaCommand writes it.
  if (IsTunnelSlot(slot)) {
    const int pos = kPlaybackTunnelCmdLen - kPlaybackCmdLen + kMarkerLen + 2;
    // A copy too short to reach that byte is left as it is.
    if (slot->keepaliveMsg_len > pos) slot->keepaliveMsg[pos] = slot->keepaliveMsg_seq_no;
    return;
  }
  // With fewer than four bytes behind the marker, the copy cannot hold the sequence and nothing
  // changes.
  const int n = slot->keepaliveMsg_len - kMarkerLen;
  if (n < 4) return;
  uint8_t *inner = slot->keepaliveMsg + kMarkerLen;
  // The copy is unscrambled in place, updated, and scrambled again before it is stored back.
  if (DecryptPkt(inner, static_cast<size_t>(n)) != 0) {
    print_log("\n --> [%d] Playback keep alive (Decrypt failed), msg[0] = 0x%x, cnt = %d, len = %d, ip = 0x%x:%d, "
              "sockInfo = %p, time = %s\n",
              window, slot->keepaliveMsg[0], slot->pb_retry_cnt, slot->keepaliveMsg_len,
              ntohl(slot->peer_addr.sin_addr.s_addr), ntohs(slot->peer_addr.sin_port), static_cast<void *>(slot),
              TimeText().c_str());
    slot->keepaliveMsg_seq_no = inner[2];
    return;
  }
  inner[2] = slot->keepaliveMsg_seq_no;
  EncryptPkt(inner, static_cast<size_t>(n));
}

// A keep-alive answer with the expected sequence moves the keep-alive on and pushes the next one
// 10 s away; the previous sequence (a late second copy) is ignored quietly.
void TakePlaybackKeepAlive(SOCKFD_INFO_NAME *slot, int window, uint8_t seq) {
  // Only the expected sequence moves the keep-alive on. The next send then waits
  // kPlaybackKeepAliveFirstMs and the tries are refilled to kPlaybackKeepAliveTries.
  if (seq == slot->keepaliveMsg_seq_no) {
    if (LogOn(LOG_KEEPALIVE | LOG_PLAYBACK))
      print_log(slot->state == STATE_PLAYBACK_53
                    ? "\n <-- [%d] Pre-Setup keep alive (%c), state = 0x%x, seq_no = %d\n"
                    : "\n <-- [%d] Playback keep alive (%c), state = 0x%x, seq_no = %d\n",
                window, IsTunnelSlot(slot) ? 'T' : 'U', slot->state, seq);
    // The sequence wraps from 255 to 0.
    slot->keepaliveMsg_seq_no = static_cast<uint8_t>(slot->keepaliveMsg_seq_no + 1);
    slot->pb_deadline_ms = gettime_ms() + kPlaybackKeepAliveFirstMs;
    slot->pb_retry_cnt = kPlaybackKeepAliveTries;
    return;
  }
  // Any sequence other than the expected one and the one before it is logged, rate-limited.
  // Neither case changes state. With an expected 0, the quiet sequence is 255, because of the
  // uint8_t cast.
  if (seq != static_cast<uint8_t>(slot->keepaliveMsg_seq_no - 1) && LogRateLimit(&g_pb_rate_ka))
    print_log("\n RX playback keep alive resp, but seq incorrect! expect %d, rx %d\n", slot->keepaliveMsg_seq_no, seq);
}

}  // namespace

// ---- Commands -------------------------------------------------------------------------------------

int SendPlaybackCMD2IPC(int window, uint8_t op, const char *arg, uint8_t nextState) {
  // Returns -1 for a bad window or a window without a connection, -2 for a short send and 0 on
  // success.
  if (!ValidWindow(window)) return -1;
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *slot = ConnectionOf(w);
  if (slot == nullptr) {
    if (LogOn(LOG_PLAYBACK)) print_log("\n Err - SendPlaybackCMD2IPC, window %d has no connection\n", window);
    return -1;
  }
  // Nothing of the slot's previous datagram may reach the camera: the form is cleared first.
  uint8_t *m = BeginMediaCommand(slot, w.cam_id, op, kPlaybackCmdLen, kPlaybackCmdInnerLen, 1) + kMarkerLen;
  print_log("\n [%s:%d] OP = 0x%x, osr-id = 0x%x-0x%x-0x%x-0x%x\n", "SendPlaybackCMD2IPC", __LINE__, op,
            slot->osr_id[0], slot->osr_id[1], slot->osr_id[2], slot->osr_id[3]);

  // State and resend count are set before the send, and the resend time just below it. A send that
  // fails therefore still leaves a command state waiting in nextState, and the scan resends it.
  slot->state = nextState;
  slot->reTx_cnt = kPlaybackCmdResends;
  if (op == PLAYBACK_CMD_OP || op == PLAYBACK_CMD2_OP) {
    const char *name = arg != nullptr ? arg : "";
    // The name is copied up to kPlaybackFileNameMax bytes without its terminator. A null arg gives
    // an empty name.
    const size_t n = strnlen(name, kPlaybackFileNameMax);
    memcpy(m + kPlaybackArgPos, name, n);  // the NUL after it is already there
  } else if (op == DEL_SDCARD_FILE_OP && arg != nullptr) {
    // A delete carries exactly four raw bytes, the recording number. A null arg leaves them zero.
    memcpy(m + kPlaybackArgPos, arg, 4);
  }
  // The flag is set for a delete even when arg is null.
  if (CarriesArgument(op)) m[kPlaybackArgFlagPos] = 1;

  // The first resend comes kPlaybackResendMs from now. The scan then counts reTx_cnt down from
  // kPlaybackCmdResends.
  slot->next_tx_ms = gettime_ms() + kPlaybackResendMs;
  const ssize_t sent = SendMediaCommand(slot, m - kMarkerLen, kPlaybackCmdLen);
  // txMsg_len includes the tunnel prefix on a tunnel slot, so a full send matches it.
  if (sent != slot->txMsg_len) {
    print_log("\n Err - SendPlaybackCMD2IPC, slen %d != txMsg_len %d. errCode = %d\n", static_cast<int>(sent),
              slot->txMsg_len, errno);
    return -2;
  }
  if (op == PLAYBACK_STOP_OP) {
    // The end of a playback is never answered; three copies make its loss unlikely.
    for (int i = 0; i < 2; ++i) ResendMediaCommand(slot);
  }
  return 0;
}

// ---- Answers --------------------------------------------------------------------------------------

int HandleGetRemoteStroageFileNamesReply(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *from,
                                         socklen_t fromLen) {
  (void)fromLen;
  // Null input is reported as PLAYBACK_BAD_CRYPT, and a wrong source as PLAYBACK_FOREIGN.
  if (slot == nullptr || pkt == nullptr) return PLAYBACK_BAD_CRYPT;
  if (!FromPlaybackPeer(slot, from)) return PLAYBACK_FOREIGN;
  const int inner_len = OpenAnswer(slot, pkt, len, kResultInnerMinLen, "HandleGetRemoteStroageFileNamesReply");
  if (inner_len < 0) return PLAYBACK_BAD_CRYPT;
  const uint8_t *m = pkt + kMarkerLen;
  // The checks run in order: sender, op, then sequence. The first one that fails decides the code,
  // and the later ones are not made.
  if (!SenderOk(m[5])) {
    if (LogRateLimit(&g_pb_rate_sender) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandleGetRemoteStroageFileNamesReply - incorrect magic id = 0x%x, expected id = 0x%x\n", m[5],
                SENDER_CAMERA);
    return PLAYBACK_BAD_SENDER;
  }
  if (m[3] != PLAY_RESP_OP) {
    if (LogRateLimit(&g_pb_rate_op) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandleGetRemoteStroageFileNamesReply, opcode 0x%x != PLAY_RESP_OP 0x%x\n", m[3],
                PLAY_RESP_OP);
    return PLAYBACK_BAD_OP;
  }
  // The answer must carry the sequence of the last command built on this slot, so a late answer to
  // an earlier command is rejected.
  if (m[2] != slot->seq_no) {
    if (LogRateLimit(&g_pb_rate_seq) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandleGetRemoteStroageFileNamesReply, sockInfo->seq_no 0x%x != reply->seq_no 0x%x\n",
                slot->seq_no, m[2]);
    return PLAYBACK_BAD_SEQ;
  }
  // A non-zero result sends the viewer one failed file-list reply with reason result +
  // kPlaybackReasonBase, then closes the window. For example, result 2 gives 2 +
  // kPlaybackReasonBase.
  const uint8_t result = m[kPlaybackResultPos];
  if (LogOn(LOG_PLAYBACK)) print_log("\n HandleGetRemoteStroageFileNamesReply, reply->result = %d\n", result);
  if (result != 0) {
    // The window is found by the slot's OSR ID. Without one, the failure is dropped after all
    // checks have passed.
    const int window = FindWindowNo(slot, slot->osr_id);
    if (!ValidWindow(window)) return PLAYBACK_NO_WINDOW;
    if (LogOn(LOG_PLAYBACK))
      print_log("\n Err - [%d] STATE_GET_REMOTE_STORAGE_FILE_NAMES FAILED!!!! result = %d\n", window, result);
    SendFileListParts(window, nullptr, 0, false, true, static_cast<uint8_t>(result + kPlaybackReasonBase));
    ClosePlaybackWindow(window);
    return PLAYBACK_OK;
  }
  // On success the slot waits for list data and starts a media-channel keep-alive.
  // RecvFileOverMediaChannel uses the answers to that keep-alive to refresh the playback deadline
  // set below.
  slot->state = STATE_RECV_FILE;
  ControlMsg2IPCOverMediaCH(slot, -1, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr);
  const uint64_t now = gettime_ms();
  slot->pb_deadline_ms = now + kPlaybackKeepAliveFirstMs;
  slot->pb_retry_cnt = kPlaybackKeepAliveTries;
  // STATE_RECV_FILE is not a command state, so when next_tx_ms comes the playback scan neither
  // resends nor closes. The set values are written after the keep-alive call.
  slot->reTx_cnt = 0;
  slot->next_tx_ms = now + kPlaybackListIdleMs;
  return PLAYBACK_OK;
}

int HandlePlaybackPkt(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *from, uint8_t expectedOp) {
  if (slot == nullptr || pkt == nullptr || len <= 0) return PLAYBACK_BAD_CRYPT;
  if (!FromPlaybackPeer(slot, from)) return PLAYBACK_FOREIGN;
  const uint32_t marker = len >= kMarkerLen ? wire::Le32(pkt) : 0;
  // In the idle and playing playback states, a datagram without the control marker is media.
  // Robust media goes to RobustProcess, anything else is logged and dropped, and both return
  // PLAYBACK_OK.
  if ((slot->state == STATE_PLAYBACK_46 || slot->state == STATE_PLAYBACK_43 || slot->state == STATE_PLAYBACK_53) &&
      marker != kControlOverMediaMarker) {
    if (marker == kRobustMediaMarker) {
      RobustProcess(slot, pkt, len, from);
    } else if (LogRateLimit(&g_pb_rate_unknown) && LogOn(LOG_PLAYBACK)) {
      print_log("\n HandlePlaybackPkt. unknow packet id 0x%x\n", marker);
    }
    return PLAYBACK_OK;
  }
  // Only the header is required here. The result byte is checked after keep-alive answers, which
  // carry none.
  const int inner_len = OpenAnswer(slot, pkt, len, kHeaderInnerMinLen, "HandlePlaybackPkt");
  if (inner_len < 0) {
    if (LogRateLimit(&g_pb_rate_crypt)) print_log("\n Err - HandlePlaybackPkt - Decrypt failed!");
    return PLAYBACK_BAD_CRYPT;
  }
  const uint8_t *m = pkt + kMarkerLen;
  if (!SenderOk(m[5])) {
    if (LogRateLimit(&g_pb_rate_sender) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandlePlayback - incorrect magic id = 0x%x, expected id = 0x%x\n", m[5], SENDER_CAMERA);
    return PLAYBACK_BAD_SENDER;
  }
  const uint8_t op = m[3];
  // An expectedOp of 0 accepts any op.
  if (expectedOp != 0 && op != expectedOp) {
    if (LogRateLimit(&g_pb_rate_op) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandlePlaybackMsg, rx opcode 0x%x != expectdOP 0x%x\n", op, expectedOp);
    return PLAYBACK_BAD_OP;
  }
  // Keep-alive answers carry the keep-alive sequence, not the command sequence, so they are taken
  // before the sequence check.
  if (op == KEEP_ALIVE_RESP_OP) {
    TakePlaybackKeepAlive(slot, FindWindowNo(slot, slot->osr_id), m[2]);
    return PLAYBACK_OK;
  }
  if (m[2] != slot->seq_no) {
    if (LogRateLimit(&g_pb_rate_seq) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandlePlaybackMsg, rx seq no 0x%x != expected seq no 0x%x\n", m[2], slot->seq_no);
    return PLAYBACK_BAD_SEQ;
  }
  if (inner_len < kResultInnerMinLen) {
    if (LogRateLimit(&g_pb_rate_short) && LogOn(LOG_PLAYBACK))
      print_log("\n Err - HandlePlaybackPkt - op 0x%x of %d bytes carries no result, dropped\n", op, inner_len);
    return PLAYBACK_BAD_CRYPT;
  }
  const uint8_t result = m[kPlaybackResultPos];
  if (LogOn(LOG_PLAYBACK)) print_log("\n HandlePlaybackMsg, rx OP = 0x%x, reply->result = %d\n", op, result);
  const int window = FindWindowNo(slot, slot->osr_id);
  // A failure result acts only in the play-file and delete states; in any other state it is
  // dropped with PLAYBACK_OK.
  if (result != 0) {
    // Without a window, a failure result returns PLAYBACK_NO_WINDOW and nothing is sent.
    if (!ValidWindow(window)) return PLAYBACK_NO_WINDOW;
    if (LogOn(LOG_PLAYBACK)) printf("\n Err - [%d] HandlePlayback FAILED!!!! result = %d\n", window, result);
    if (slot->state == STATE_PLAY_REMOTE_STORAGE_FILE) {
      SendPlaybackReply2OSR(slot, 0, WSQ_MSG_PLAYBACK_START_REP, window,
                            static_cast<uint8_t>(result + kPlaybackReasonBase));
      // A failed play closes the viewer's window and frees it. No stop or close goes to the camera
      // here, unlike in ClosePlaybackWindow.
      CloseWindow2OSR(window, false);
      CloseWindowInfo(static_cast<int8_t>(window));
    } else if (slot->state == STATE_DEL_SDCARD_FILE) {
      // The camera kept the recording: the viewer hears so, and the connection stays usable.
      SendPlaybackReply2OSR(slot, 0, WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REP, window, kRefusedDeleteReason);
      slot->state = STATE_PLAYBACK_43;
      slot->reTx_cnt = 0;
    }
    return PLAYBACK_OK;
  }
  switch (slot->state) {
    case STATE_PLAY_REMOTE_STORAGE_FILE: {
      // The viewer's media port comes from CreateBindingWithOSR. With port 0 no reply is sent, but
      // the slot still moves to 46.
      const uint16_t port = CreateBindingWithOSR(slot);
      if (port != 0) SendPlaybackReply2OSR(slot, port, WSQ_MSG_PLAYBACK_START_REP, window, 0);
      slot->state = STATE_PLAYBACK_46;
      break;
    }
    // The answer to a stop leaves the connection idle in 43.
    case STATE_PLAYBACK_45:
      slot->state = STATE_PLAYBACK_43;
      break;
    case STATE_DEL_SDCARD_FILE: {
      // Only with a port does the slot leave STATE_DEL_SDCARD_FILE. Otherwise it stays in that
      // command state, and the scan keeps resending until the window closes.
      const uint16_t port = CreateBindingWithOSR(slot);
      if (port != 0) {
        SendPlaybackReply2OSR(slot, port, WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REP, window, 0);
        slot->state = STATE_PLAYBACK_46;
      }
      break;
    }
    default:
      break;
  }
  return PLAYBACK_OK;
}

int RecvFileOverMediaChannel(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *from,
                             socklen_t fromLen) {
  (void)fromLen;
  // Returns -6 for null or empty input and for unknown markers, PLAYBACK_FOREIGN for a wrong
  // source and PLAYBACK_OK otherwise.
  if (slot == nullptr || pkt == nullptr || len <= 0) return -6;
  if (!FromPlaybackPeer(slot, from)) return PLAYBACK_FOREIGN;
  const uint32_t marker = len >= kMarkerLen ? wire::Le32(pkt) : 0;
  if (marker == kControlOverMediaMarker) {
    // A keep-alive answer during the transfer also restarts the playback keep-alive, which the
    // media channel's own handling does not know about.
    const int inner_len = len - kMarkerLen;
    // The keep-alive check works on a copy, so HandleControlMsgOverMedia still gets the scrambled
    // original. Datagrams longer than kTxMsgSize are not checked but are still passed on.
    if (inner_len >= kHeaderInnerMinLen && inner_len <= kTxMsgSize) {
      uint8_t copy[kTxMsgSize];
      memcpy(copy, pkt + kMarkerLen, static_cast<size_t>(inner_len));
      // The copy counts as a keep-alive answer only with a valid sender and the expected
      // keep-alive sequence. The sequence is not moved on here.
      if ((IsTunnelSlot(slot) || DecryptPkt(copy, static_cast<size_t>(inner_len)) == 0) &&
          copy[3] == KEEP_ALIVE_RESP_OP && SenderOk(copy[5]) && copy[2] == slot->keepaliveMsg_seq_no) {
        slot->pb_deadline_ms = gettime_ms() + kPlaybackKeepAliveFirstMs;
        slot->pb_retry_cnt = kPlaybackKeepAliveTries;
      }
    }
    // This call must come after the check above. For a matching keep-alive answer it moves
    // keepaliveMsg_seq_no on, and the check's comparison would then fail.
    HandleControlMsgOverMedia(slot, pkt, len, nullptr);
    return PLAYBACK_OK;
  }
  if (marker == kRobustMediaMarker) {
    RobustProcess(slot, pkt, len, from);
    return PLAYBACK_OK;
  }
  if (LogRateLimit(&g_pb_rate_unknown) && LogOn(LOG_PLAYBACK))
    print_log("\n RecvFileOverMediaChannel, unknow packet id 0x%x\n", marker);
  return -6;
}

// ---- Replies --------------------------------------------------------------------------------------

int8_t SendRecordedFileListReply2OSR(int window, const uint8_t *data, uint16_t len, int8_t fileEnd, int8_t failed,
                                     int8_t reason) {
  // Adapter from the int8_t flags of the public form: any non-zero fileEnd or failed counts as
  // set.
  return SendFileListParts(window, data, len, fileEnd != 0, failed != 0, static_cast<uint8_t>(reason));
}

int8_t SendPlaybackReply2OSR(SOCKFD_INFO_NAME *slot, uint16_t mediaPortNet, unsigned type, int window, uint8_t reason) {
  // A negative window is looked up from the slot alone, with no OSR ID given.
  if (window < 0) window = FindWindowNo(slot, nullptr);
  if (!ValidWindow(window)) {
    if (LogOn(LOG_PLAYBACK)) print_log("\n Err - SendPlaybackReply2OSR - window %d < 0\n", window);
    return -1;
  }
  const INTERNAL_SOCK_T &w = windowInfo[window];
  uint8_t buf[kPlaybackReplyBufSize];
  WsqWriter out(buf, sizeof buf, type);
  out.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  // The response code is the reason itself, so any non-zero reason reads as failure. A success
  // carries the media port, in network order as given, in place of a reason.
  out.U8(WSQ_VAR_RESPONSE_CODE, reason);
  if (reason != 0)
    out.U8(WSQ_VAR_FAILED_REASON, reason);
  else
    out.Bytes(WSQ_VAR_MEDIA_PORT, &mediaPortNet, 2);
  const int n = out.Finish();
  // The reply goes to the window's requester socket and address, not to the viewer socket that
  // file-list replies use.
  if (n < 0 || !Send(w.req_sockfd, w.req_addr, buf, n)) {
    if (LogOn(LOG_ERR_DETAIL | LOG_PLAYBACK))
      print_log("\n Err - SendPlaybackReply2OSR - Failed to send back reply, ip = 0x%x, port = %d, errno = %d\n",
                ntohl(w.req_addr.sin_addr.s_addr), ntohs(w.req_addr.sin_port), errno);
    return -2;
  }
  if (reason == 0 && LogOn(LOG_CHANNEL | LOG_PLAYBACK))
    print_log("\n SendPlaybackReply2OSR - playing video on window %d\n", window);
  if (LogOn(LOG_PLAYBACK))
    print_log("\n playback reply send to window %d, failed = %d, ip = 0x%x, port = %d\n", window, reason,
              ntohl(w.req_addr.sin_addr.s_addr), ntohs(w.req_addr.sin_port));
  // Returns the window number on success, -1 without a window and -2 when building or sending
  // fails.
  return static_cast<int8_t>(window);
}

// ---- Time-driven work -----------------------------------------------------------------------------

int RetransmitCheckForPlayback(SOCKFD_INFO_NAME *slot, int window, uint64_t nowMs) {
  // Returns 1 for a tunnel slot in the HTTP-tunnel states and 2 for states below the playback
  // range, so the caller can tell those cases apart. It returns 0 in every other case.
  if (slot == nullptr || slot->direction == DIRECTION_OSR_LISTENER || slot->state == STATE_IDLE) return 0;
  // Tunnel slots from STATE_CREATE_HTTP_TUNNEL up to state 184 are left alone.
  if (IsTunnelSlot(slot) && slot->state >= STATE_CREATE_HTTP_TUNNEL && slot->state <= 184) return 1;
  if (slot->state < STATE_PLAY_STORAGE) return 2;
  if (!ValidWindow(window)) return 0;

  // The idle close comes first. Once the idle deadline passes, the viewer gets a failed reply with
  // kPlaybackIdleReason and the window closes, before any resend or keep-alive.
  if (slot->idle_deadline_ms != 0 && nowMs >= slot->idle_deadline_ms) {
    if (LogOn(LOG_KEEPALIVE | LOG_PLAYBACK))
      print_log("\n [%d] Playback time2close_playback_conn time up! Disconnect now! state = 0x%x. time = %s\n",
                window, slot->state, TimeText().c_str());
    SendFileListParts(window, nullptr, 0, false, true, kPlaybackIdleReason);
    ClosePlaybackWindow(window);
    return 0;
  }

  if (slot->next_tx_ms != 0 && nowMs >= slot->next_tx_ms) {
    // Command states resend the built datagram every kPlaybackResendMs while reTx_cnt lasts. For
    // example, a count of 3 gives three resends, and the window closes at the fourth due time.
    if (IsCommandState(slot->state)) {
      // A stored datagram is needed as well: with txMsg_len 0 the window closes at the first due
      // time.
      if (slot->reTx_cnt > 0 && slot->txMsg_len != 0) {
        if (LogOn(LOG_KEEPALIVE | LOG_PLAYBACK))
          print_log("\n [%d] Playback reTx msg. state = 0x%x. time = %s\n", window, slot->state, TimeText().c_str());
        ResendMediaCommand(slot);
        --slot->reTx_cnt;
        slot->next_tx_ms = nowMs + kPlaybackResendMs;
      } else {
        if (LogOn(LOG_KEEPALIVE | LOG_PLAYBACK))
          print_log("\n [%d] Playback reTx msg timeout! state = 0x%x. time = %s\n", window, slot->state,
                    TimeText().c_str());
        ClosePlaybackWindow(window);
        return 0;
      }
    } else if (slot->state == STATE_HT_PLAY_STORAGE || slot->state == STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES) {
      // The pause the tunnel asked for before the file list ends here: the list command goes out
      // and starts its own clock.
      const RetransmitHooks &hooks = GetRetransmitHooks();
      // Only a tunnel slot in STATE_HT_PLAY_STORAGE is offered to the hook. When the hook returns
      // true, the rest of the pass is skipped, the keep-alive included.
      if (IsTunnelSlot(slot) && slot->state == STATE_HT_PLAY_STORAGE && hooks.SendDueTunnelFileList != nullptr &&
          hooks.SendDueTunnelFileList(slot))
        return 0;
      // The tunnel carries these reliably; its own code decides when they have failed.
      --slot->reTx_cnt;
      slot->next_tx_ms = nowMs + kPlaybackResendMs;
      print_log("\n [%d] Playback state = 0x%x. -time = %s, reTx_cnt = %d\n", window, slot->state, TimeText().c_str(),
                slot->reTx_cnt);
    }
  }

  // The playback keep-alive runs only while the control state is STATE_KEEP_ALIVE. With tries
  // spent, or no stored copy, the window closes.
  if (slot->pb_deadline_ms != 0 && nowMs >= slot->pb_deadline_ms && slot->control_state == STATE_KEEP_ALIVE) {
    if (slot->pb_retry_cnt < 1 || slot->keepaliveMsg_len == 0) {
      if (LogOn(LOG_KEEPALIVE | LOG_PLAYBACK))
        print_log("\n [%d] Playback KeepAlive(U) time out. state = 0x%x XD\n", window, slot->state);
      ClosePlaybackWindow(window);
      return 0;
    }
    // The current sequence is written into the copy before each try, so both copies below carry
    // the same sequence and count as one try.
    RefreshPlaybackKeepAlive(slot, window);
    const int n = slot->keepaliveMsg_len;
    ssize_t sent = -1;
    // Two copies go out per try, and only the second send's result is checked.
    for (int i = 0; i < 2; ++i)
      sent = slot->sockfd > 0 ? sendto(slot->sockfd, slot->keepaliveMsg, static_cast<size_t>(n), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr)
                              : -1;
    if (sent != n)
      print_log("\n [%d] Err - sent failed! slen %d != sockInfo->keepaliveMsg_len %d. errno = %d\n", window,
                static_cast<int>(sent), n, errno);
    --slot->pb_retry_cnt;
    // Later tries come every kPlaybackKeepAliveMs. An answer with the expected sequence restores
    // the first delay and the full count of tries.
    slot->pb_deadline_ms = nowMs + kPlaybackKeepAliveMs;
    if (LogOn(LOG_KEEPALIVE | LOG_PLAYBACK))
      print_log("\n --> [%d] Playback keep alive (%s), state = 0x%x, seq = %d, msg[0] = 0x%x, cnt = %d, len = %d, "
                "ip = 0x%x:%d, sockInfo = %p, time = %s\n",
                window, IsTunnelSlot(slot) ? "T" : "U", slot->state, slot->keepaliveMsg_seq_no, slot->keepaliveMsg[0],
                slot->pb_retry_cnt, n, ntohl(slot->peer_addr.sin_addr.s_addr), ntohs(slot->peer_addr.sin_port),
                static_cast<void *>(slot), TimeText().c_str());
  }
  return 0;
}

// The stop and close requests are addressed by window number, so they go out before
// CloseWindowInfo releases the window.
void ClosePlaybackWindow(int window) {
  if (!ValidWindow(window)) return;
  ControlMsg2IPCGeneric(window, STOP_OP, CHANNEL_VIDEO, STATE_STOP, nullptr);
  ControlMsg2IPCGeneric(window, CLOSE_OP, CHANNEL_VIDEO, STATE_CLOSE, nullptr);
  CloseWindow2OSR(window, false);
  CloseWindowInfo(static_cast<int8_t>(window));
}

int CloseOpForRemotePlayBack(int window) {
  // Only the playback's own window closes; without one there is nothing of this playback to end,
  // and another window's play must not be cut.
  if (!ValidWindow(window)) return -1;
  ClosePlaybackWindow(window);
  print_log("\n CloseOpForRemotePlayBack and close sdcard connect \n");
  printf("\n CloseOpForRemotePlayBack and close sdcard connect \n");
  return 0;
}

// ---- Hooks ----------------------------------------------------------------------------------------

int StartPlaybackExchange(SOCKFD_INFO_NAME *slot, int window) {
  (void)slot;
  if (!ValidWindow(window)) return -1;
  INTERNAL_SOCK_T &w = windowInfo[window];
  // A delete armed by PreparePlaybackJob takes precedence and is sent once; no list or play
  // command goes out in that exchange.
  if (g_pending_delete[window].armed) {
    g_pending_delete[window].armed = false;
    return SendPlaybackCMD2IPC(window, DEL_SDCARD_FILE_OP, reinterpret_cast<const char *>(g_pending_delete[window].number),
                               STATE_DEL_SDCARD_FILE);
  }
  // Type 0 windows use PLAYBACK_CMD_OP, and all others PLAYBACK_CMD2_OP.
  const uint8_t op = (w.win_mode & kWinModeType0) ? PLAYBACK_CMD_OP : PLAYBACK_CMD2_OP;
  if (w.pb_file_name[0] != '\0') {
    // pb_file_name need not be terminated, so it is copied into a buffer one byte longer that ends
    // in a terminator.
    char name[sizeof w.pb_file_name + 1];
    memcpy(name, w.pb_file_name, sizeof w.pb_file_name);
    name[sizeof w.pb_file_name] = '\0';
    // A named single-file job goes to the second file-names state, and a named play to the
    // play-file state. Without a name, the whole listing is requested.
    return SendPlaybackCMD2IPC(window, op, name,
                               (w.job_flags & kJobFlagSingleFile) ? STATE_GET_REMOTE_STORAGE_FILE_NAMES2
                                                                  : STATE_PLAY_REMOTE_STORAGE_FILE);
  }
  return SendPlaybackCMD2IPC(window, op, kAllFileNames, STATE_GET_REMOTE_STORAGE_FILE_NAMES);
}

// The refusal goes to the requester with media port 0. Its type follows the single-file flag, as
// file-list replies do.
void PlaybackRefused(SOCKFD_INFO_NAME *slot, int window) {
  if (!ValidWindow(window)) return;
  const unsigned type = (windowInfo[window].job_flags & kJobFlagSingleFile) ? WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REP
                                                                            : WSQ_MSG_RECORDED_FILE_LIST_REP;
  SendPlaybackReply2OSR(slot, 0, type, window, kPlaybackRefusedReason);
}

int PlaybackForward(SOCKFD_INFO_NAME *slot, int window, const uint8_t *data, int len, const FRAME_LINKLIST_NAME *frame) {
  if (slot == nullptr || frame == nullptr || !ValidWindow(window)) return -1;
  // A frame that wraps the ring is handed over in two pieces, the second from the ring's start:
  // only the piece that completes the frame can end a file.
  const bool final_piece =
      static_cast<uint32_t>(len > 0 ? len : 0) >= frame->frame_size || data == windowInfo[window].robust_ctx.p_buffer;
  // Example: a 1000-byte frame handed over as 600 bytes and then 400 bytes from the ring's start.
  // The 600-byte piece is not final and the 400-byte piece is, so FRAME_FILE_END takes effect
  // once.
  const bool file_end = (frame->flags & FRAME_FILE_END) != 0 && final_piece;
  const size_t n = (data != nullptr && len > 0) ? static_cast<size_t>(len) : 0;
  // In STATE_RECV_FILE the data goes to the viewer as file-list replies and 0 is returned. In
  // other states nothing is forwarded here and -1 is returned.
  if (slot->state == STATE_RECV_FILE) {
    // List and fetched-file data belong in file-list replies, never on the media port.
    SendFileListParts(window, data, n, file_end, false, 0);
    if (file_end) {
      // The end of the list starts the idle timer and parks the connection in 43 for the next
      // request.
      slot->idle_deadline_ms = gettime_ms() + kPlaybackIdleMs;
      slot->state = STATE_PLAYBACK_43;
      if (LogOn(LOG_PLAYBACK))
        print_log("\n sent %d bytes, file_end = %d. time = %s, p_flinklist = %p\n", len, 1, TimeText().c_str(),
                  static_cast<const void *>(frame));
    }
    return 0;
  }
  if (file_end) {
    slot->idle_deadline_ms = gettime_ms() + kPlaybackIdleMs;
    if (LogOn(LOG_PLAYBACK))
      print_log("\n sent %d bytes, file_end = %d. time = %s, p_flinklist = %p\n", len, 1, TimeText().c_str(),
                static_cast<const void *>(frame));
    // The idle timer starts in any state, but only a playing slot (46) reports the finished file
    // to the requester.
    if (slot->state == STATE_PLAYBACK_46) {
      slot->state = STATE_PLAYBACK_43;
      SendNormalReply2OSR(slot, &windowInfo[window].req_addr, WSQ_MSG_PLAYBACK_FILE_FINISHED_IND,
                          static_cast<uint8_t>(window), 0, 0);
    }
  }
  return -1;
}

// ---- Viewer requests ------------------------------------------------------------------------------

bool HoldsLivePlay(int window) {
  if (!ValidWindow(window)) return false;
  const INTERNAL_SOCK_T &w = windowInfo[window];
  // A window in a playback mode or in pre-setup never holds live play. Any other window with at
  // least one slot does.
  if ((w.win_mode & (kWinModeType0 | kWinModeType1)) != 0 || (w.win_flags & WIN_FLAG_PRE_SETUP) != 0) return false;
  for (const SOCKFD_INFO_NAME *slot : w.sock_info)
    if (slot != nullptr) return true;
  return false;
}

// Returns true when the open connection took the request. Returns false when the window has no
// connection or the message type is not handled here.
bool PlaybackOnOpenConnection(const INTERNAL_MSG_CONTAINER_T &msg, int window) {
  if (!ValidWindow(window)) return false;
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *conn = ConnectionOf(w);
  if (conn == nullptr) return false;
  const bool type0 = (w.win_mode & kWinModeType0) != 0;
  switch (msg.msg_type) {
    case WSQ_MSG_PLAYBACK_START_REQ:
      // Clearing idle_deadline_ms stops the idle close while the file plays.
      conn->idle_deadline_ms = 0;
      // A request without a media port keeps the window's previous port.
      if (PlayMediaPort(msg) != 0) w.media_port = PlayMediaPort(msg);
      SendPlaybackCMD2IPC(window, type0 ? PLAYBACK_CMD_OP : PLAYBACK_CMD2_OP, msg.playback_file_name,
                          STATE_PLAY_REMOTE_STORAGE_FILE);
      return true;
    case WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ:
      conn->idle_deadline_ms = 0;
      SendPlaybackCMD2IPC(window, DEL_SDCARD_FILE_OP, msg.playback_file_name, STATE_DEL_SDCARD_FILE);
      return true;
    case WSQ_MSG_PLAYBACK_STOP_REQ:
    case WSQ_MSG_PLAYBACK_EXTEND_REQ:
    case WSQ_MSG_PLAYBACK_EXTEND2_REQ:
      // Stop and extend requests both restart the idle timer; only a stop sends commands.
      conn->idle_deadline_ms = gettime_ms() + kPlaybackIdleMs;
      if (msg.msg_type != WSQ_MSG_PLAYBACK_STOP_REQ) return true;
      w.pb_skip_file_id = w.pb_file_id;
      // The typed stop is sent, then PLAYBACK_STOP_OP. Each rebuilds the transmit buffer and
      // advances the sequence. The scan therefore resends only the second, and only an answer to
      // the second passes the sequence check.
      SendPlaybackCMD2IPC(window, type0 ? PLAYBACK_STOP_CMD_OP : PLAYBACK_STOP_CMD2_OP, msg.playback_file_name,
                          STATE_PLAYBACK_45);
      SendPlaybackCMD2IPC(window, PLAYBACK_STOP_OP, nullptr, STATE_PLAYBACK_45);
      ClearAllLinkList(window);
      return true;
    default:
      return false;
  }
}

// Returns true only when the request went out over the window's existing connection to the same
// camera. Any other case returns false, possibly after freeing a connection that cannot be reused.
bool ReuseOpenPlaybackConnection(const INTERNAL_MSG_CONTAINER_T &msg, const uint8_t camId[3], int window) {
  if (!ValidWindow(window) || camId == nullptr) return false;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (msg.msg_type == WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ) {
    CopyTextBounded(w.pb_file_name, sizeof w.pb_file_name, msg.playback_file_name);
    w.job_flags |= kJobFlagSingleFile;
  }
  SOCKFD_INFO_NAME *conn = ConnectionOf(w);
  if (conn != nullptr) {
    // Only the media state and the idle or playing playback states are reused, with the idle timer
    // restarted. A connection in any other state is freed here, even when the call later returns
    // false.
    switch (conn->state) {
      case STATE_MEDIA:
      case STATE_PLAYBACK_43:
      case STATE_PLAYBACK_45:
      case STATE_PLAYBACK_46:
      case STATE_PLAYBACK_53:
        conn->idle_deadline_ms = gettime_ms() + kPlaybackIdleMs;
        break;
      default:
        FreeSockInfo(conn);
        conn = nullptr;
    }
  }
  // A listing request drops any file name. A single-file request's name was stored above, before
  // the connection check.
  if (msg.msg_type == WSQ_MSG_GET_RECORDED_FILE_LIST_REQ) {
    memset(w.pb_file_name, 0, sizeof w.pb_file_name);
    w.job_flags &= static_cast<uint8_t>(~kJobFlagSingleFile);
  }
  const bool playback = (w.win_mode & (kWinModeType0 | kWinModeType1)) != 0;
  // A pre-setup connection is not reused for SD-card work: the window is prepared anew.
  if (!playback || (w.win_flags & WIN_FLAG_PRE_SETUP) != 0) return false;
  bool fresh = true;
  // playback_type 0 selects type 0 and the CMD forms, and 1 selects type 1. Any other value leaves
  // win_mode unchanged, and the existing type-0 bit then decides below.
  if (msg.playback_type == 0) {
    w.win_mode = static_cast<uint8_t>((w.win_mode | kWinModeType0) & ~kWinModeType1);
    fresh = false;
  } else if (msg.playback_type == 1) {
    w.win_mode = static_cast<uint8_t>((w.win_mode | kWinModeType1) & ~kWinModeType0);
  }
  // For a different camera or no connection, the call returns false, but the mode bits and file
  // name set above remain.
  if (memcmp(w.cam_id, camId, 3) != 0 || conn == nullptr) return false;
  if (w.win_mode & kWinModeType0) fresh = false;
  // A connection not idle in 43 is stopped first, with the same two commands as a viewer stop. The
  // play command that follows replaces them in the transmit buffer.
  if (conn->state != STATE_PLAYBACK_43) {
    w.pb_skip_file_id = w.pb_file_id;
    SendPlaybackCMD2IPC(window, fresh ? PLAYBACK_STOP_CMD2_OP : PLAYBACK_STOP_CMD_OP, "", STATE_PLAYBACK_43);
    SendPlaybackCMD2IPC(window, PLAYBACK_STOP_OP, nullptr, STATE_PLAYBACK_43);
    ClearAllLinkList(window);
  }
  // The open connection plays the file to the port this request names, if it names one.
  if (PlayMediaPort(msg) != 0) w.media_port = PlayMediaPort(msg);
  const uint8_t op = fresh ? PLAYBACK_CMD2_OP : PLAYBACK_CMD_OP;
  if (w.pb_file_name[0] != '\0') {
    char name[sizeof w.pb_file_name + 1];
    memcpy(name, w.pb_file_name, sizeof w.pb_file_name);
    name[sizeof w.pb_file_name] = '\0';
    SendPlaybackCMD2IPC(window, op, name,
                        (w.job_flags & kJobFlagSingleFile) ? STATE_GET_REMOTE_STORAGE_FILE_NAMES2
                                                           : STATE_PLAY_REMOTE_STORAGE_FILE);
  } else {
    SendPlaybackCMD2IPC(window, op, kAllFileNames, STATE_GET_REMOTE_STORAGE_FILE_NAMES);
  }
  return true;
}

// Stores the job in the window before any connection exists; StartPlaybackExchange later reads
// what is stored here.
void PreparePlaybackJob(const INTERNAL_MSG_CONTAINER_T &msg, int window) {
  if (!ValidWindow(window)) return;
  INTERNAL_SOCK_T &w = windowInfo[window];
  // Any pending delete from an earlier job is dropped.
  g_pending_delete[window] = PendingDelete{};
  if (msg.msg_type == WSQ_MSG_GET_RECORDED_FILE_LIST_REQ) {
    memset(w.pb_file_name, 0, sizeof w.pb_file_name);
    w.job_flags &= static_cast<uint8_t>(~kJobFlagSingleFile);
  } else if (msg.msg_type == WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ) {
    // The recording number is no file name: it waits for the connection as a delete command.
    memset(w.pb_file_name, 0, sizeof w.pb_file_name);
    g_pending_delete[window].armed = true;
    // Exactly four bytes are taken from playback_file_name, whatever it holds.
    memcpy(g_pending_delete[window].number, msg.playback_file_name, 4);
  } else {
    CopyTextBounded(w.pb_file_name, sizeof w.pb_file_name, msg.playback_file_name);
  }
  if (msg.msg_type == WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ)
    w.job_flags |= kJobFlagSingleFile;
  else
    w.job_flags &= static_cast<uint8_t>(~kJobFlagSingleFile);
  // playback_type 0 or 1 sets the matching mode bit; any other value is only logged.
  if (msg.playback_type == 0)
    w.win_mode |= kWinModeType0;
  else if (msg.playback_type == 1)
    w.win_mode |= kWinModeType1;
  else
    print_log("\n Err, unknown playback_type %d\n", msg.playback_type);
}

// ---- Hook forms -----------------------------------------------------------------------------------

void HandlePlaybackPktFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, int expectedOp) {
  // The loop passes the expected op as an int, which is narrowed to a byte; 0 accepts any op.
  HandlePlaybackPkt(slot, pkt, len, src, static_cast<uint8_t>(expectedOp));
}

// The loop forms discard the handlers' result codes.
void HandleFileNamesFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, socklen_t srcLen) {
  HandleGetRemoteStroageFileNamesReply(slot, pkt, len, src, srcLen);
}

void RecvFileFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, socklen_t srcLen) {
  RecvFileOverMediaChannel(slot, pkt, len, src, srcLen);
}

// A failed lookup reaches the viewer as one failed file-list reply with the given reason.
void PlaybackLookupFailed(int window, uint8_t reason) {
  SendFileListParts(window, nullptr, 0, false, true, reason);
}

// Writes the SD-card playback's entries (P2PMsgOwners, RetransmitHooks, the robust forward hook,
// EngineHandlers, LookupJobHooks) back to what those tables start with; tests and benchmarks call
// it after swapping them. Run needs no call.
void InstallRemotePlaybackHooks() {
  // Owner hooks are edited in place through the returned reference. Retransmit and lookup hooks
  // are copied, changed and set back, because their setters replace the whole table.
  P2PMsgOwners &o = P2PMsgOwnerHooks();
  o.playback_start = StartPlaybackExchange;
  o.playback_refused = PlaybackRefused;
  RetransmitHooks h = GetRetransmitHooks();
  h.RetransmitCheckForPlayback = RetransmitCheckForPlayback;
  h.CloseOpForRemotePlayBack = CloseOpForRemotePlayBack;
  SetRetransmitHooks(h);
  RobustPlaybackForwardHook = PlaybackForward;
  EngineHandlers &e = Handlers();
  e.HandlePlaybackPkt = HandlePlaybackPktFromLoop;
  e.HandleGetRemoteStroageFileNamesReply = HandleFileNamesFromLoop;
  e.RecvFileOverMediaChannel = RecvFileFromLoop;
  LookupJobHooks j = GetLookupJobHooks();
  j.SendRecordedFileListReply2OSR = PlaybackLookupFailed;
  SetLookupJobHooks(j);
}
