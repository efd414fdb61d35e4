// SD-card playback on one window: the commands as the camera reads them, its answers, the list
// and file data as the viewer receives them, and the playback scan on a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/frame_buffer.h"
#include "jobs/osr_request.h"
#include "camera/control_ops.h"
#include "lookup/rendezvous.h"
#include "loop/retransmit_scan.h"
#include "jobs/viewer_jobs.h"
#include "sdcard_fixture.h"
#include "local/wsq_msg.h"

namespace sd_test {
namespace {

// Offset of the first robust block in these tests; each later block's offset adds the previous
// block's length.
constexpr uint32_t kStart = 0xFFFF0000u;

class PlaybackTest : public EngineFixture {
 protected:
  // A window with its connection in `state`, as the play-storage confirmation leaves it.
  SOCKFD_INFO_NAME *Open(uint8_t state, uint8_t type_bit = 0x02) {
    // SdWindow prepares window 0 as an SD-card window whose type bit is type_bit, and MediaSlot
    // gives it a media slot in the requested state.
    SdWindow(0, type_bit);
    return MediaSlot(0, state);
  }

  // The list command, its answer and the keep-alive the answer starts: the slot ends in 42.
  SOCKFD_INFO_NAME *ListingConnection() {
    SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
    EXPECT_EQ(StartPlaybackExchange(slot, 0), 0);
    EXPECT_EQ(slot->state, STATE_GET_REMOTE_STORAGE_FILE_NAMES);
    // The list command is drained here so later drains see only what follows the answer.
    Drain(camera_);
    CameraSends(slot, Answer(PLAY_RESP_OP, slot->seq_no, 0));
    Pump();
    EXPECT_EQ(slot->state, STATE_RECV_FILE);
    return slot;
  }

  INTERNAL_MSG_CONTAINER_T Request(uint16_t type, const char *name = "") {
    INTERNAL_MSG_CONTAINER_T m{};
    m.msg_type = type;
    m.window_no = 0;
    CopyTextBounded(m.cam_id_str, sizeof m.cam_id_str, "123045256");
    CopyTextBounded(m.playback_file_name, sizeof m.playback_file_name, name);
    // Playback type 1 selects PLAYBACK_CMD2_OP in the commands, as the first list test checks.
    m.playback_type = 1;
    m.media_port = kMediaPort;
    return m;
  }
  void Dispatch(INTERNAL_MSG_CONTAINER_T &m) {
    SOCKFD_INFO_NAME *listener = FindSockInfo(&Msockfd, nullptr, SOCKFD_TYPE_OSR_LISTENER);
    // The request arrives from the viewer's port, so replies and notices reach viewer_.
    sockaddr_in from = Addr("127.0.0.1", kViewerPort);
    ProcessRxInternalMsg(&Msockfd, listener, &m, nullptr, 0, &from);
  }
};

// ---- the list ----

TEST_F(PlaybackTest, ListCommandThenBlocksReachTheViewerAsFileListReplies) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  std::vector<size_t> sizes;
  auto cmds = CameraInners(&sizes);
  ASSERT_EQ(cmds.size(), 1u);
  // The list command is 60 bytes on the wire and its inner form declares 56 at byte 1.
  ASSERT_EQ(sizes[0], 60u);
  const Bytes &c = cmds[0];
  EXPECT_EQ(c[1], 56);
  EXPECT_EQ(c[2], slot->seq_no);
  EXPECT_EQ(c[3], PLAYBACK_CMD2_OP) << "playback type 1";
  EXPECT_EQ(c[4], 1);
  // Byte 5 is 0x88 in what the engine sends; an answer that carries 0x88 there is dropped as a
  // wrong sender further down.
  EXPECT_EQ(c[5], 0x88);
  EXPECT_EQ(Bytes(c.begin() + 6, c.begin() + 9), Bytes(kCamId, kCamId + 3));
  EXPECT_EQ(Bytes(c.begin() + 9, c.begin() + 13), Bytes(kSlotOsr, kSlotOsr + 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c.data() + 16)), "all_file_names");
  // Bytes 13 to 53 are zero apart from the 14-byte name at 16..29 and a 1 at byte 50.
  for (int i = 13; i < 54; ++i) {
    if (i >= 16 && i < 30) continue;
    EXPECT_EQ(c[i], i == 50 ? 1 : 0) << "inner byte " << i;
  }
  EXPECT_EQ(slot->state, STATE_GET_REMOTE_STORAGE_FILE_NAMES);
  // An unanswered command is resent up to 30 times, once a second, as the resend test shows.
  EXPECT_EQ(slot->reTx_cnt, 30);

  CameraSends(slot, Answer(PLAY_RESP_OP, slot->seq_no, 0));
  Pump();
  ASSERT_EQ(slot->state, STATE_RECV_FILE);
  // The list answer starts the keep-alive: first deadline ten seconds away, ten tries.
  EXPECT_EQ(slot->pb_deadline_ms, Now() + 10000);
  EXPECT_EQ(slot->pb_retry_cnt, 10);
  EXPECT_EQ(slot->control_state, STATE_KEEP_ALIVE);
  auto ka = CameraInners();
  ASSERT_FALSE(ka.empty());
  EXPECT_EQ(ka[0][3], KEEP_ALIVE_REQ_OP);

  // Three blocks: 376 bytes, 1,880 (over one reply), and the last 188 with the file end.
  const Bytes b1 = Pattern(376, 1), b2 = Pattern(1880, 2), b3 = Pattern(188, 3);
  uint32_t off = kStart;
  uint16_t fno = 1;
  for (const Bytes *b : {&b1, &b2, &b3}) {
    // Flags 0x70 on every block, plus ROBUST_FLAG_FILE_END on the last; offsets are kStart, kStart
    // + 376 and kStart + 2256.
    const uint8_t flags = static_cast<uint8_t>(0x70 | (b == &b3 ? ROBUST_FLAG_FILE_END : 0));
    CameraSends(slot, RobustDatagram(off, fno++, flags, 3, *b));
    off += static_cast<uint32_t>(b->size());
  }
  Pump();
  auto msgs = ViewerMessages();
  // A file-list reply carries at most 1576 bytes, so the 1880-byte block is split into 1576 and
  // 304.
  ASSERT_EQ(msgs.size(), 4u) << "376, 1,576 + 304, 188";
  Bytes joined;
  for (size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].type, WSQ_MSG_RECORDED_FILE_LIST_REP);
    EXPECT_EQ(msgs[i].U8(1), 0);
    EXPECT_EQ(msgs[i].U8(9), 0);
    // TLV 104 appears only in the reply that ends the file.
    EXPECT_EQ(msgs[i].Find(104) != nullptr, i == 3) << "reply " << i;
    EXPECT_LE(msgs[i].raw.size(), 1600u);
    const Tlv *names = msgs[i].Find(103);
    ASSERT_NE(names, nullptr);
    // TLV 103's length byte stays 100 whatever it carries; the real length is the two-byte value
    // of TLV 102.
    EXPECT_EQ(names->len_byte, 100);
    joined.insert(joined.end(), names->value.begin(), names->value.end());
  }
  Bytes sent = b1;
  sent.insert(sent.end(), b2.begin(), b2.end());
  sent.insert(sent.end(), b3.begin(), b3.end());
  // Joined in order, the replies give back exactly the bytes of the three blocks.
  EXPECT_EQ(joined, sent);

  // The last reply is pinned byte for byte, with the third block's 188 bytes in the middle.
  Bytes golden = {0xAB, 0xCD, 0x00, 0xD0, 0x01, 0x4F, 0x01, 0x01, 0x00, 0x09, 0x01, 0x00,
                  0x66, 0x02, 0x00, 0xBC, 0x67, 0x64};
  golden.insert(golden.end(), b3.begin(), b3.end());
  for (uint8_t x : {0x68, 0x01, 0x01, 0xFE, 0x01, 0x00}) golden.push_back(x);
  EXPECT_EQ(msgs[3].raw, golden);
  EXPECT_EQ(slot->state, STATE_PLAYBACK_43);
  // After the file end the slot waits in state 43 with a one-day idle deadline, 86,400,000 ms.
  EXPECT_EQ(slot->idle_deadline_ms, Now() + 86400000);
}

TEST_F(PlaybackTest, FileListRepliesSplitAt1576Bytes) {
  SdWindow(0);
  struct Row {
    size_t len;
    std::vector<size_t> parts;
  };
  // Each row gives the data length and the parts it splits into: 1577 gives 1576 + 1, 10000 gives
  // six of 1576 (9456) + 544, and 0 still sends one empty reply.
  for (const Row &row : {Row{1576, {1576}}, Row{1577, {1576, 1}}, Row{10000, {1576, 1576, 1576, 1576, 1576, 1576, 544}},
                         Row{0, {0}}}) {
    SCOPED_TRACE(row.len);
    const Bytes data = Pattern(row.len, 9);
    ASSERT_EQ(SendRecordedFileListReply2OSR(0, data.data(), static_cast<uint16_t>(row.len), 1, 0, 0), 0);
    auto msgs = ViewerMessages();
    ASSERT_EQ(msgs.size(), row.parts.size());
    Bytes joined;
    for (size_t i = 0; i < msgs.size(); ++i) {
      const Tlv *len = msgs[i].Find(102);
      ASSERT_NE(len, nullptr);
      // TLV 102 holds the part length big-endian in two bytes.
      EXPECT_EQ(size_t{len->value[0]} << 8 | len->value[1], row.parts[i]);
      EXPECT_EQ(msgs[i].Find(104) != nullptr, i + 1 == msgs.size());
      EXPECT_LE(msgs[i].raw.size(), 1600u);
      joined.insert(joined.end(), msgs[i].Find(103)->value.begin(), msgs[i].Find(103)->value.end());
    }
    EXPECT_EQ(joined, data);
  }
  // A single named file answers with type 54; a negative window sends nothing.
  windowInfo[0].job_flags |= kJobFlagSingleFile;
  const Bytes one = Pattern(188, 1);
  ASSERT_EQ(SendRecordedFileListReply2OSR(0, one.data(), 188, 0, 0, 0), 0);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REP);
  EXPECT_EQ(msgs[0].Find(104), nullptr);
  // A negative window is refused with -1 and nothing is sent.
  EXPECT_EQ(SendRecordedFileListReply2OSR(-1, one.data(), 188, 1, 0, 0), -1);
  EXPECT_TRUE(Drain(viewer_).empty());
}

TEST_F(PlaybackTest, RefusedListIsReportedThenTheConnectionIsClosed) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  Drain(camera_);
  // Result 1 refuses the list: failed reply with code 19 in TLV 10, then the window-closed notice.
  CameraSends(slot, Answer(PLAY_RESP_OP, slot->seq_no, 1));
  Pump();
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_RECORDED_FILE_LIST_REP);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 9, 10, 254}));
  EXPECT_EQ(msgs[0].U8(9), 1);
  EXPECT_EQ(msgs[0].U8(10), 19);
  EXPECT_EQ(msgs[1].type, WSQ_MSG_WINDOW_CLOSED_IND);
  std::vector<uint8_t> ops;
  for (const Bytes &c : CameraInners()) ops.push_back(c[3]);
  // STOP and CLOSE_OP go out twice each over the media channel.
  EXPECT_EQ(ops, (std::vector<uint8_t>{STOP_OP, STOP_OP, CLOSE_OP, CLOSE_OP}));
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
  EXPECT_EQ(windowInfo[0].req_sockfd, 0) << "the window record is gone";
}

// ---- play, stop, delete on the open connection ----

TEST_F(PlaybackTest, PlayOnTheOpenConnectionAnswers81ThenStreamsTheFileAndTells84AtItsEnd) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAYBACK_43);
  const int media = Bound("127.0.0.1", kMediaPort);
  ASSERT_GT(media, 0);
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_PLAYBACK_START_REQ, "20240101/120000.crf");
  // An idle deadline close at hand; the play request below clears it.
  slot->idle_deadline_ms = Now() + 5;
  Dispatch(m);
  EXPECT_EQ(slot->idle_deadline_ms, 0u) << "a play clears the idle deadline";
  auto cmds = CameraInners();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0][3], PLAYBACK_CMD2_OP);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cmds[0].data() + 16)), "20240101/120000.crf");
  // Byte 50 is 1 in a play command; the stop commands below leave it 0.
  EXPECT_EQ(cmds[0][50], 1);
  ASSERT_EQ(slot->state, STATE_PLAY_REMOTE_STORAGE_FILE);

  CameraSends(slot, Answer(PLAY_RESP_OP, slot->seq_no, 0));
  Pump();
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_PLAYBACK_START_REP);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 9, 8, 254}));
  const Tlv *port = msgs[0].Find(8);
  // TLV 8 carries the request's media port big-endian.
  EXPECT_EQ(port->value, (Bytes{kMediaPort >> 8, kMediaPort & 0xFF}));
  EXPECT_EQ(slot->state, STATE_PLAYBACK_46);

  const Bytes ts1 = Pattern(1128, 5), ts2 = Pattern(376, 6);
  CameraSends(slot, RobustDatagram(kStart, 1, 0x70, 4, ts1));
  CameraSends(slot, RobustDatagram(kStart + 1128, 2, 0x70 | ROBUST_FLAG_FILE_END, 4, ts2));
  Pump();
  Bytes played;
  // The TS payloads of both robust datagrams reach the media port in order, without their robust
  // framing.
  for (const Bytes &d : Drain(media)) played.insert(played.end(), d.begin(), d.end());
  Bytes want = ts1;
  want.insert(want.end(), ts2.begin(), ts2.end());
  EXPECT_EQ(played, want);
  msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_PLAYBACK_FILE_FINISHED_IND);
  EXPECT_EQ(msgs[0].U8(9), 0);
  EXPECT_EQ(slot->state, STATE_PLAYBACK_43);
  // pb_file_id matches the 4 the test passed to RobustDatagram for this file.
  EXPECT_EQ(windowInfo[0].pb_file_id, 4);
  close(media);
}

TEST_F(PlaybackTest, RefusedPlayAnswers81FailedAndClosesTheWindow) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAYBACK_43);
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_PLAYBACK_START_REQ, "20240101/120000.crf");
  Dispatch(m);
  Drain(camera_);
  CameraSends(slot, Answer(PLAY_RESP_OP, slot->seq_no, 2));
  Pump();
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_PLAYBACK_START_REP);
  // Result 2 refuses the play: code 20 in both TLV 9 and TLV 10, then the window closes.
  EXPECT_EQ(msgs[0].U8(9), 20);
  EXPECT_EQ(msgs[0].U8(10), 20);
  EXPECT_EQ(msgs[1].type, WSQ_MSG_WINDOW_CLOSED_IND);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
  EXPECT_TRUE(CameraInners().empty()) << "a refused play closes without STOP and CLOSE_OP";
}

TEST_F(PlaybackTest, StopSendsTheStopCommandOnceAndTheEndThreeTimesWithoutReply) {
  // Both type bits are tried; only the first stop command differs between them.
  for (uint8_t type_bit : {0x01, 0x02}) {
    SCOPED_TRACE(type_bit);
    SOCKFD_INFO_NAME *slot = Open(STATE_PLAYBACK_46, type_bit);
    windowInfo[0].pb_file_id = 7;
    INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_PLAYBACK_STOP_REQ);
    Dispatch(m);
    std::vector<uint8_t> ops;
    for (const Bytes &c : CameraInners()) {
      ops.push_back(c[3]);
      EXPECT_EQ(c[50], 0) << "no argument";
    }
    const uint8_t stop = type_bit == 0x01 ? PLAYBACK_STOP_CMD_OP : PLAYBACK_STOP_CMD2_OP;
    // One stop command, then PLAYBACK_STOP_OP three times, as the test name says, with no viewer
    // message.
    EXPECT_EQ(ops, (std::vector<uint8_t>{stop, PLAYBACK_STOP_OP, PLAYBACK_STOP_OP, PLAYBACK_STOP_OP}));
    EXPECT_TRUE(ViewerMessages().empty());
    // The file that was playing, 7, moves into pb_skip_file_id.
    EXPECT_EQ(windowInfo[0].pb_skip_file_id, 7);
    EXPECT_EQ(slot->state, STATE_PLAYBACK_45);
    EXPECT_EQ(slot->idle_deadline_ms, Now() + 86400000);
    // The camera's answer to the end (its sequence) completes the stop.
    CameraSends(slot, Answer(PLAY_RESP_OP, slot->seq_no, 0));
    Pump();
    EXPECT_EQ(slot->state, STATE_PLAYBACK_43);
    // The window is closed so the next type bit starts from a fresh window.
    CloseWindowInfo(0);
  }
}

TEST_F(PlaybackTest, DeleteCarriesTheRecordingNumberAndIsAnsweredWith157) {
  struct Row {
    const char *name;
    uint8_t result;
    int want_code;
    uint8_t want_state;
  };
  // Result 0 keeps the connection and moves it to state 46; result 3 is answered with code 26 and
  // returns it to 43.
  for (const Row &row : {Row{"kept", 0, 0, STATE_PLAYBACK_46}, Row{"refused", 3, 26, STATE_PLAYBACK_43}}) {
    SCOPED_TRACE(row.name);
    SOCKFD_INFO_NAME *slot = Open(STATE_PLAYBACK_43);
    INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ);
    const uint8_t number[4] = {0x00, 0x00, 0x01, 0x05};
    memset(m.playback_file_name, 0, sizeof m.playback_file_name);
    // The recording number goes in the file-name field as four raw bytes, and the command carries
    // it at bytes 16..19 with byte 20 zero.
    memcpy(m.playback_file_name, number, 4);
    Dispatch(m);
    auto cmds = CameraInners();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0][3], DEL_SDCARD_FILE_OP);
    EXPECT_EQ(Bytes(cmds[0].begin() + 16, cmds[0].begin() + 20), (Bytes{0, 0, 1, 5}));
    EXPECT_EQ(cmds[0][20], 0);
    EXPECT_EQ(cmds[0][50], 1);
    ASSERT_EQ(slot->state, STATE_DEL_SDCARD_FILE);
    CameraSends(slot, Answer(DEL_SDCARD_FILE_RESP_OP, slot->seq_no, row.result));
    Pump();
    auto msgs = ViewerMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REP);
    EXPECT_EQ(msgs[0].U8(9), row.want_code);
    if (row.want_code == 0) {
      const Tlv *port = msgs[0].Find(8);
      ASSERT_NE(port, nullptr);
      const unsigned p = unsigned{port->value[0]} << 8 | port->value[1];
      EXPECT_GE(p, 40000u);
      // A kept delete is answered with a free port in 40000..59999 in TLV 8.
      EXPECT_LE(p, 59999u);
    } else {
      EXPECT_EQ(msgs[0].U8(10), row.want_code);
      EXPECT_EQ(msgs[0].Find(8), nullptr);
      // A refused delete also stops the resends: reTx_cnt drops to 0.
      EXPECT_EQ(slot->reTx_cnt, 0) << "resends stop";
    }
    EXPECT_EQ(slot->state, row.want_state);
    CloseWindowInfo(0);
  }
}

// ---- what is dropped ----

TEST_F(PlaybackTest, AnswersThatDoNotBelongAreDroppedAndChangeNothing) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  Drain(camera_);
  const int stranger = Bound("127.0.0.3");
  struct Row {
    const char *name;
    std::function<Bytes()> make;
    int from;
    int rc;
  };
  const uint8_t seq = slot->seq_no;
  // Each row is dropped with its own return code while the slot stays in the state of the list
  // command.
  std::vector<Row> rows = {
      {"from another address", [&] { return Answer(PLAY_RESP_OP, seq, 0); }, stranger, PLAYBACK_FOREIGN},
      {"wrong sender", [&] { return Answer(PLAY_RESP_OP, seq, 0, 56, 0x88); }, camera_, PLAYBACK_BAD_SENDER},
      {"wrong operation", [&] { return Answer(KEEP_ALIVE_RESP_OP, seq, 0); }, camera_, PLAYBACK_BAD_OP},
      {"wrong sequence", [&] { return Answer(PLAY_RESP_OP, static_cast<uint8_t>(seq + 1), 0); }, camera_,
       PLAYBACK_BAD_SEQ},
      {"no room for the result", [&] { return Answer(PLAY_RESP_OP, seq, 0, 40); }, camera_, PLAYBACK_BAD_CRYPT},
      {"bad checksum",
       [&] {
         Bytes d = Answer(PLAY_RESP_OP, seq, 0);
         d.back() ^= 1;
         return d;
       },
       camera_, PLAYBACK_BAD_CRYPT},
      {"no marker",
       [&] {
         Bytes d = Answer(PLAY_RESP_OP, seq, 0);
         d[0] = 0x98;
         return d;
       },
       camera_, PLAYBACK_BAD_CRYPT},
      {"four bytes", [] { return Bytes{0x99, 0x99, 0x99, 0x99}; }, camera_, PLAYBACK_BAD_CRYPT},
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.name);
    Bytes d = row.make();
    sockaddr_in from = Addr(row.from == stranger ? "127.0.0.3" : "127.0.0.2", PortOf(row.from));
    EXPECT_EQ(HandleGetRemoteStroageFileNamesReply(slot, d.data(), static_cast<int>(d.size()), &from, sizeof from),
              row.rc);
    EXPECT_EQ(slot->state, STATE_GET_REMOTE_STORAGE_FILE_NAMES);
  }
  // The same through the loop, and playback answers in state 44 alike.
  CameraSends(slot, Answer(PLAY_RESP_OP, seq, 0), stranger);
  Pump();
  EXPECT_EQ(slot->state, STATE_GET_REMOTE_STORAGE_FILE_NAMES);
  slot->state = STATE_PLAY_REMOTE_STORAGE_FILE;
  sockaddr_in cam = Addr("127.0.0.2", PortOf(camera_));
  Bytes wrong = Answer(DEL_SDCARD_FILE_RESP_OP, seq, 0);
  // In state 44 HandlePlaybackPkt is told to expect PLAY_RESP_OP, so a delete answer is a wrong
  // operation.
  EXPECT_EQ(HandlePlaybackPkt(slot, wrong.data(), static_cast<int>(wrong.size()), &cam, PLAY_RESP_OP), PLAYBACK_BAD_OP);
  Bytes shortd = Answer(PLAY_RESP_OP, seq, 0, 40);
  EXPECT_EQ(HandlePlaybackPkt(slot, shortd.data(), static_cast<int>(shortd.size()), &cam, PLAY_RESP_OP),
            PLAYBACK_BAD_CRYPT);
  EXPECT_EQ(slot->state, STATE_PLAY_REMOTE_STORAGE_FILE);
  EXPECT_TRUE(ViewerMessages().empty());
  EXPECT_TRUE(CameraInners().empty());
  close(stranger);
}

TEST_F(PlaybackTest, KeepAliveAnswersMoveTheKeepAliveOnOnlyWithTheirOwnSequence) {
  SOCKFD_INFO_NAME *slot = ListingConnection();
  slot->state = STATE_PLAYBACK_43;
  const uint8_t ka = slot->keepaliveMsg_seq_no;
  Now() += 5000;
  sockaddr_in cam = Addr("127.0.0.2", PortOf(camera_));
  // Sequences that are not the outstanding keep-alive's are accepted with PLAYBACK_OK but change
  // nothing.
  for (uint8_t seq : {static_cast<uint8_t>(ka - 1), static_cast<uint8_t>(ka + 5)}) {
    Bytes d = Answer(KEEP_ALIVE_RESP_OP, seq, 0);
    EXPECT_EQ(HandlePlaybackPkt(slot, d.data(), static_cast<int>(d.size()), &cam, 0), PLAYBACK_OK);
  }
  EXPECT_EQ(slot->keepaliveMsg_seq_no, ka);
  // The deadline is still the one the list answer set, ten seconds after the time before the
  // 5-second advance.
  EXPECT_EQ(slot->pb_deadline_ms, Now() - 5000 + 10000);
  Bytes d = Answer(KEEP_ALIVE_RESP_OP, ka, 0);
  EXPECT_EQ(HandlePlaybackPkt(slot, d.data(), static_cast<int>(d.size()), &cam, 0), PLAYBACK_OK);
  // The matching answer moves the sequence on by one, wrapping as a uint8_t, and sets a new
  // ten-second deadline with ten tries.
  EXPECT_EQ(slot->keepaliveMsg_seq_no, static_cast<uint8_t>(ka + 1));
  EXPECT_EQ(slot->pb_deadline_ms, Now() + 10000);
  EXPECT_EQ(slot->pb_retry_cnt, 10);
}

// ---- the playback scan ----

TEST_F(PlaybackTest, KeepAlivesStartTenSecondsAfterTheListAnswerAndTheTenthUnansweredCloses) {
  SOCKFD_INFO_NAME *slot = ListingConnection();
  const uint64_t t0 = Now();
  Drain(camera_);
  // No keep-alive goes out before the ten-second deadline.
  EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, t0 + 9999), 0);
  EXPECT_TRUE(Drain(camera_).empty());
  uint8_t seq = slot->keepaliveMsg_seq_no;
  for (int k = 0; k < 10; ++k) {
    // Keep-alive k goes out at t0 + 10000 + 1000k: k = 0 at t0 + 10000 leaves 9 tries, k = 9 at t0
    // + 19000 leaves 0.
    const uint64_t at = t0 + 10000 + 1000 * static_cast<uint64_t>(k);
    Now() = at;
    ASSERT_EQ(RetransmitCheckForPlayback(slot, 0, at), 0);
    std::vector<size_t> sizes;
    auto sent = CameraInners(&sizes);
    ASSERT_EQ(sent.size(), 2u) << "keep-alive " << k << " goes out twice";
    EXPECT_EQ(sizes[0], 48u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0][3], KEEP_ALIVE_REQ_OP);
    EXPECT_EQ(sent[0][2], seq) << "the kept keep-alive carries the current sequence";
    EXPECT_EQ(slot->pb_retry_cnt, 9 - k);
    // Nothing more before the next second.
    EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, at + 999), 0);
    EXPECT_TRUE(Drain(camera_).empty());
  }
  // At t0 + 20000 the tries are spent, and the window closes with only the window-closed notice.
  Now() = t0 + 20000;
  EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, Now()), 0);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_WINDOW_CLOSED_IND);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

TEST_F(PlaybackTest, UnansweredCommandsAreResentEverySecondThirtyTimesThenTheWindowCloses) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  auto first = Drain(camera_);
  ASSERT_EQ(first.size(), 1u);
  const uint64_t t0 = Now();
  for (int k = 1; k <= 30; ++k) {
    // A millisecond before each full second nothing goes out; at the second itself the command is
    // resent unchanged.
    ASSERT_EQ(RetransmitCheckForPlayback(slot, 0, t0 + 1000 * static_cast<uint64_t>(k) - 1), 0);
    EXPECT_TRUE(Drain(camera_).empty());
    ASSERT_EQ(RetransmitCheckForPlayback(slot, 0, t0 + 1000 * static_cast<uint64_t>(k)), 0);
    auto again = Drain(camera_);
    ASSERT_EQ(again.size(), 1u) << "resend " << k;
    EXPECT_EQ(again[0], first[0]) << "resent unchanged";
  }
  EXPECT_TRUE(ViewerMessages().empty());
  // After the thirtieth resend the next check, at t0 + 31000, closes the window.
  ASSERT_EQ(RetransmitCheckForPlayback(slot, 0, t0 + 31000), 0);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u) << "only the window-closed notice";
  EXPECT_EQ(msgs[0].type, WSQ_MSG_WINDOW_CLOSED_IND);
}

TEST_F(PlaybackTest, TheIdleDeadlineSendsReason17ThenCloses) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAYBACK_43);
  slot->idle_deadline_ms = Now() + 86400000;
  EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, Now() + 86399999), 0);
  EXPECT_TRUE(ViewerMessages().empty());
  // At exactly the deadline the viewer gets a failed file-list reply with reason 17, the window
  // closes, and STOP_OP and CLOSE_OP each go out twice.
  EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, Now() + 86400000), 0);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_RECORDED_FILE_LIST_REP);
  EXPECT_EQ(msgs[0].U8(9), 1);
  EXPECT_EQ(msgs[0].U8(10), 17);
  EXPECT_EQ(msgs[1].type, WSQ_MSG_WINDOW_CLOSED_IND);
  std::vector<uint8_t> ops;
  for (const Bytes &c : CameraInners()) ops.push_back(c[3]);
  EXPECT_EQ(ops, (std::vector<uint8_t>{STOP_OP, STOP_OP, CLOSE_OP, CLOSE_OP}));
}

TEST_F(PlaybackTest, ScanResultsByStateAndTunnelStatesAreNeverResent) {
  SOCKFD_INFO_NAME *slot = Open(STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES);
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  slot->txMsg_len = 70;
  slot->reTx_cnt = 2;
  slot->next_tx_ms = Now();
  // Four calls take reTx_cnt from 2 to -2 without sending anything or closing the window.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, Now() + 1000 * static_cast<uint64_t>(k)), 0);
  EXPECT_EQ(slot->reTx_cnt, -2) << "the count only goes down";
  EXPECT_TRUE(Drain(camera_).empty());
  EXPECT_NE(windowInfo[0].sock_info[1], nullptr);

  struct Row {
    uint8_t state;
    uint8_t type;
    int want;
  };
  // The return value depends on state and socket type: 1 for these two tunnel states, 2 for
  // STATE_USE and STATE_KEEP_ALIVE, 0 for idle and for state 46.
  for (const Row &row : {Row{STATE_HT_LOGIN, SOCKFD_TYPE_TUNNEL, 1}, Row{STATE_HT_MEDIA, SOCKFD_TYPE_TUNNEL, 1},
                         Row{STATE_USE, SOCKFD_TYPE_CAMERA, 2}, Row{STATE_KEEP_ALIVE, SOCKFD_TYPE_CAMERA, 2},
                         Row{STATE_IDLE, SOCKFD_TYPE_CAMERA, 0}, Row{STATE_PLAYBACK_46, SOCKFD_TYPE_CAMERA, 0}}) {
    SCOPED_TRACE(static_cast<int>(row.state));
    slot->state = row.state;
    slot->sockfd_type = row.type;
    EXPECT_EQ(RetransmitCheckForPlayback(slot, 0, Now()), row.want);
  }
}

TEST_F(PlaybackTest, ClosingAPlaybackClosesItsOwnWindowOnly) {
  SdWindow(0);
  SOCKFD_INFO_NAME *live = MediaSlot(0, STATE_MEDIA);
  SdWindow(3);
  MediaSlot(3, STATE_PLAY_REMOTE_STORAGE_FILE);
  // -1 names no window and closes nothing.
  EXPECT_EQ(CloseOpForRemotePlayBack(-1), -1) << "no window named: nothing closes";
  EXPECT_EQ(windowInfo[0].sock_info[1], live);
  // Only window 3 closes; window 0's live slot keeps its place and its in-use flag.
  EXPECT_EQ(CloseOpForRemotePlayBack(3), 0);
  EXPECT_EQ(windowInfo[3].sock_info[1], nullptr) << "the playback's own window closed";
  EXPECT_EQ(windowInfo[0].sock_info[1], live) << "window 0 plays on";
  EXPECT_TRUE(live->sock_flags & SOCK_FLAG_IN_USE);
}

TEST_F(PlaybackTest, TheResendScanReachesPlaybackSlotsThroughItsHook) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  Drain(camera_);
  Now() += 1000;
  // The general resend scan reaches the playback slot, resends once after 1000 ms, and brings the
  // count from 30 to 29.
  RetransmitCheck(&Msockfd);
  EXPECT_EQ(Drain(camera_).size(), 1u);
  EXPECT_EQ(slot->reTx_cnt, 29);
}


// ---- the job path ----

TEST_F(PlaybackTest, AListRequestReusesTheSameCamerasOpenConnection) {
  struct Row {
    const char *name;
    uint8_t state;
    uint8_t type_bit;
    uint16_t request;
    std::vector<uint8_t> ops;  // commands in order
    uint8_t next;
  };
  // While a file plays (state 46) the playback is first stopped, then the list is asked; from
  // state 43 only the list command goes out.
  const std::vector<Row> rows = {
      {"list while playing, type 0", STATE_PLAYBACK_46, 0x01, WSQ_MSG_GET_RECORDED_FILE_LIST_REQ,
       {PLAYBACK_STOP_CMD_OP, PLAYBACK_STOP_OP, PLAYBACK_STOP_OP, PLAYBACK_STOP_OP, PLAYBACK_CMD_OP},
       STATE_GET_REMOTE_STORAGE_FILE_NAMES},
      {"list while idle, type 1", STATE_PLAYBACK_43, 0x02, WSQ_MSG_GET_RECORDED_FILE_LIST_REQ, {PLAYBACK_CMD2_OP},
       STATE_GET_REMOTE_STORAGE_FILE_NAMES},
      {"one file while idle", STATE_PLAYBACK_43, 0x02, WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ, {PLAYBACK_CMD2_OP},
       STATE_GET_REMOTE_STORAGE_FILE_NAMES2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SOCKFD_INFO_NAME *slot = Open(row.state, row.type_bit);
    windowInfo[0].pb_file_id = 9;
    const int req_fd = windowInfo[0].req_sockfd;
    INTERNAL_MSG_CONTAINER_T m = Request(row.request, "20240101/130000.crf");
    // Type bit 0x01 goes with playback type 0 and PLAYBACK_CMD_OP; 0x02 goes with type 1 and
    // PLAYBACK_CMD2_OP.
    m.playback_type = row.type_bit == 0x01 ? 0 : 1;
    Dispatch(m);
    std::vector<uint8_t> ops;
    std::string name;
    for (const Bytes &c : CameraInners()) {
      ops.push_back(c[3]);
      // The name is read from the last command, the one that asks for the list or the file.
      name = std::string(reinterpret_cast<const char *>(c.data() + 16));
    }
    EXPECT_EQ(ops, row.ops);
    EXPECT_EQ(name, row.request == WSQ_MSG_GET_RECORDED_FILE_LIST_REQ ? "all_file_names" : "20240101/130000.crf");
    EXPECT_EQ(slot->state, row.next);
    EXPECT_EQ(windowInfo[0].sock_info[1], slot) << "nothing new is opened";
    EXPECT_EQ(windowInfo[0].req_sockfd, req_fd);
    if (row.state == STATE_PLAYBACK_46) {
      // Stopping the file that was playing moves its number, 9, into pb_skip_file_id.
      EXPECT_EQ(windowInfo[0].pb_skip_file_id, 9);
    }
    // Only a single-file request sets kJobFlagSingleFile, which makes the later reply a type-54
    // one.
    EXPECT_EQ((windowInfo[0].job_flags & kJobFlagSingleFile) != 0, row.request == WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ);
    CloseWindowInfo(0);
  }
}

TEST_F(PlaybackTest, APreSetupConnectionIsNotReusedForTheSdCard) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAYBACK_53);
  windowInfo[0].win_flags |= 0x10;
  // The camera lookup that follows the new preparation is not this test's business.
  CameraCalls().LocateP2PdForCamID_NB = [](const uint8_t *, SOCKFD_INFO_NAME *, uint8_t) { return 0; };
  CameraCalls().OpenP2PChannel = [](MULTI_SOCKFD_NAME *, const uint8_t *, const char *, const uint8_t *, int, uint8_t,
                                    uint32_t, uint8_t, uint8_t) { return 0; };
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_GET_RECORDED_FILE_LIST_REQ);
  Dispatch(m);
  EXPECT_TRUE(CameraInners().empty()) << "no command on the pre-setup connection";
  EXPECT_NE(windowInfo[0].sock_info[1], slot);
  // The state-53 slot with win_flags 0x10 is not reused; the window is prepared again with
  // win_mode low bits 0x02.
  EXPECT_EQ(windowInfo[0].win_mode & 0x03, 0x02) << "prepared anew as an SD-card window of type 1";
  // The real calls are put back for later tests.
  ResetCameraCalls();
}

TEST_F(PlaybackTest, ADeleteAskedWithoutAConnectionWaitsForTheConfirmation) {
  SdWindow(0);
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ);
  const uint8_t number[4] = {0x00, 0x00, 0x01, 0x05};
  memset(m.playback_file_name, 0, sizeof m.playback_file_name);
  memcpy(m.playback_file_name, number, 4);
  PreparePlaybackJob(m, 0);
  // PreparePlaybackJob keeps the recording number but leaves pb_file_name empty.
  EXPECT_EQ(windowInfo[0].pb_file_name[0], 0) << "a recording number is no file name";
  SOCKFD_INFO_NAME *slot = MediaSlot(0, STATE_PLAY_STORAGE);
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  auto cmds = CameraInners();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0][3], DEL_SDCARD_FILE_OP);
  EXPECT_EQ(Bytes(cmds[0].begin() + 16, cmds[0].begin() + 20), (Bytes{0, 0, 1, 5}));
  EXPECT_EQ(slot->state, STATE_DEL_SDCARD_FILE);
  // Only once: a later confirmation on the window lists again.
  slot->state = STATE_PLAY_STORAGE;
  ASSERT_EQ(StartPlaybackExchange(slot, 0), 0);
  cmds = CameraInners();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0][3], PLAYBACK_CMD2_OP);
}

TEST_F(PlaybackTest, RefusedPlayStorageAndFailedLookupsAnswerWithTheFileListReply) {
  SOCKFD_INFO_NAME *slot = Open(STATE_PLAY_STORAGE);
  Bytes fail = peer::Build([] {
    peer::Header h;
    h.op = FAIL_OP;
    h.sender = peer::kSenderCamera;
    memcpy(h.cam_id.data(), kCamId, 3);
    memcpy(h.osr_id.data(), kSlotOsr, 4);
    return h;
  }());
  // The failure report from the camera returns -3, answers with code 2 in TLVs 9 and 10, and
  // closes the window.
  EXPECT_EQ(ProcessP2PConfFailResponse(slot, FAIL_OP, kCamId, fail.data(), static_cast<int>(fail.size())), -3);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_RECORDED_FILE_LIST_REP);
  EXPECT_EQ(msgs[0].U8(9), 2);
  EXPECT_EQ(msgs[0].U8(10), 2);
  EXPECT_EQ(msgs[1].type, WSQ_MSG_WINDOW_CLOSED_IND);

  // The lookup of an SD-card window that fails answers with a failed file-list reply.
  SdWindow(1);
  ASSERT_NE(GetLookupJobHooks().SendRecordedFileListReply2OSR, nullptr);
  // The lookup hook sends a file-list reply with 1 in TLV 1 and the given reason, 24, in TLV 10.
  GetLookupJobHooks().SendRecordedFileListReply2OSR(1, 24);
  msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_RECORDED_FILE_LIST_REP);
  EXPECT_EQ(msgs[0].U8(1), 1);
  EXPECT_EQ(msgs[0].U8(10), 24);
}

// ---- the tunnel form ----

TEST_F(PlaybackTest, TunnelCarriedCommandsAreSeventyPlainBytes) {
  SdWindow(0);
  const int tunnel = Bound("127.0.0.1");
  SOCKFD_INFO_NAME *slot = MediaSlot(0, STATE_PLAYBACK_43, 4);
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  slot->tunnel_id = 0x01020304;
  slot->magic_id = 0x5C;
  slot->ch_type = 1;
  slot->peer_addr = Addr("127.0.0.1", PortOf(tunnel));
  // 0xEE fills the buffer so the loop below can show that the unnamed bytes are written as zero.
  memset(slot->txMsg, 0xEE, sizeof slot->txMsg);  // whatever an earlier message left
  ASSERT_EQ(SendPlaybackCMD2IPC(0, PLAYBACK_CMD_OP, "20240101/120000.crf", STATE_PLAY_REMOTE_STORAGE_FILE), 0);
  auto d = Receive(tunnel);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->size(), 70u);
  const uint32_t id = 0x01020304;
  // The tunnel ID leads the datagram in host byte order, followed by bytes 0x22, the operation, 1,
  // 0, the magic ID and the channel type.
  EXPECT_EQ(memcmp(d->data(), &id, 4), 0);
  EXPECT_EQ((*d)[4], 0x22);
  EXPECT_EQ((*d)[5], PLAYBACK_CMD_OP);
  EXPECT_EQ((*d)[6], 1);
  EXPECT_EQ((*d)[7], 0);
  EXPECT_EQ((*d)[8], 0x5C);
  EXPECT_EQ((*d)[9], 1);
  EXPECT_EQ(Bytes(d->begin() + 10, d->begin() + 14), (Bytes{0x99, 0x99, 0x99, 0x99}));
  // The 56-byte inner command starts at byte 14 and fills the datagram to 70 bytes.
  const uint8_t *m = d->data() + 14;
  EXPECT_EQ(m[1], 56);
  EXPECT_EQ(m[3], PLAYBACK_CMD_OP);
  EXPECT_EQ(m[5], 0x88);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(m + 16)), "20240101/120000.crf");
  for (int i = 13; i < 56; ++i) {
    // The 19-byte file name takes bytes 16..34.
    if (i >= 16 && i < 16 + 19) continue;
    EXPECT_EQ(m[i], i == 50 ? 1 : 0) << "unnamed byte " << i << " is zero, not what the buffer held";
  }
  close(tunnel);
}

}  // namespace
}  // namespace sd_test
