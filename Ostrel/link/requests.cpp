/*
 * Builds the viewer's requests to the engine and sends them. Each request is a RequestWriter
 * filled with TLVs and passed to SendToEngine through SendRequest, and each sender returns that
 * result. Play and playback first reset the channel's shared record and its connection status.
 * They then queue a media socket for the receive thread before the request leaves. A stop keeps
 * the old port until the engine answers it. Pan/tilt senders check the motor control the camera
 * reported and return kMotorNotAllowed instead of -1. A bad channel, a failed socket, or a stopped
 * engine where that is checked gives -1.
 */
#include "requests.h"

#include <string>
#include <vector>

#include "link_state.h"
#include "osr.h"
#include "request_writer.h"
#include "settings_blocks.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

// The channel becomes the request's window byte; every caller here checks IsChannel first.
uint8_t Window(int channel) { return static_cast<uint8_t>(channel); }

// A pan/tilt request for `channel` may go out only once its camera reported remote motor control.
bool MotorAllowed(int channel) { return gIPCSettings_ipad[channel].remote_motor_control != 0; }

}  // namespace

int SendRequest(RequestWriter &w) { return SendToEngine(w.finish()); }

int SendPLAY(std::string_view camID, std::string_view password, int /*unused*/, int channel, int modelID) {
  if (!OSRRunning() || !IsChannel(channel)) return -1;
  IPC_CHANNEL_SETTINGS_T &rec = gIPCSettings_ipad[channel];
  // The status and the channel fields are reset before anything can fail. A failed socket
  // therefore still leaves the channel marked failed, with motor control off.
  gConnectionStatus_ipad[channel].store(kStatusConnecting);
  rec.remote_motor_control = 0;
  rec.rs485_enable = 0;
  rec.mobile_stream_supported = 255;
  gPlayingModelID_ipad[channel].store(static_cast<uint8_t>(modelID));
  // play_flag is zeroed here and later sent as WSQ_VAR_PLAY_MOBILE, so the request carries 0.
  rec.play_flag.store(0);
  // Off until the demultiplexer finds audio in the stream.
  rec.microphone.store(1);

  uint16_t port = 0;
  // OpenRandomMediaSocket fills port with the socket's port, and the request names it as the media
  // port.
  int fd = OpenRandomMediaSocket(&port);
  if (fd < 0) {
    gConnectionStatus_ipad[channel].store(kStatusFailed);
    return -1;
  }
  // The reset and the new socket reach the receive thread before the request leaves, so no
  // reply or media of this play can find the channel in its old state.
  QueueMediaSocket(channel, fd, MediaReset::kPlay);

  RequestWriter w(WSQ_MSG_PLAY_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel))
      .text(WSQ_VAR_CAMID, camID)
      .text(WSQ_VAR_VIDEO_PLAY_PASSWORD, password)
      .u8(WSQ_VAR_PLAY_MOBILE, rec.play_flag.load())
      .u16le(WSQ_VAR_MEDIA_PORT, port);
  return SendRequest(w);
}

int SendPlayback(std::string_view camID, std::string_view password, std::string_view fileName, int mode,
                 int channel) {
  if (!OSRRunning() || !IsChannel(channel)) return -1;
  IPC_CHANNEL_SETTINGS_T &rec = gIPCSettings_ipad[channel];
  // The 200- and 32-character cuts serve only the log line, which masks the password; the request
  // carries the full texts.
  std::string file(fileName.substr(0, 200));
  std::string id(camID.substr(0, 32));
  print_log1("\n\n\n\n Playback ID:%s/%s - %s ======================================>>\n", id.c_str(), "***",
             file.c_str());
  gConnectionStatus_ipad[channel].store(kStatusPlaying);
  rec.remote_motor_control = 0;
  rec.rs485_enable = 0;
  rec.motor_indication_seen = 0;
  rec.play_flag.store(0);
  rec.mobile_stream_supported = 255;
  if (mode == 1) rec.microphone.store(1);

  uint16_t port = 0;
  // Mode 0 opens no socket and sends media port 0, while the channel is still reset for playback.
  if (mode != 0) {
    int fd = OpenRandomMediaSocket(&port);
    if (fd < 0) {
      gConnectionStatus_ipad[channel].store(kStatusFailed);
      return -1;
    }
    QueueMediaSocket(channel, fd, MediaReset::kPlayback);
  } else {
    QueueMediaSocket(channel, -1, MediaReset::kPlayback);
  }

  // Mode 1 starts playback; any other mode sends the stop request.
  RequestWriter w(mode == 1 ? WSQ_MSG_PLAYBACK_START_REQ : WSQ_MSG_PLAYBACK_STOP_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel))
      .text(WSQ_VAR_CAMID, camID)
      .text(WSQ_VAR_VIDEO_PLAY_PASSWORD, password)
      .text(WSQ_VAR_PLAYBACK_FILE_NAME, fileName)
      .u16le(WSQ_VAR_MEDIA_PORT, port);
  return SendRequest(w);
}

int SendSTOP(int channel) {
  if (!IsChannel(channel)) return -1;
  // The stopped play's media socket is no longer read, but its port is kept until the engine has
  // answered this stop: what the camera sends meanwhile is still forwarded there, and must not
  // reach whoever binds the port next.
  QueueMediaSocket(channel, -1, MediaReset::kNone, PortRelease::kAfterStopAnswer);
  RequestWriter w(WSQ_MSG_STOP_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel));
  return SendRequest(w);
}

int SendAudioCommand(int command, int channel) {
  if (!IsChannel(channel)) return -1;
  RequestWriter w(WSQ_MSG_AUDIO_COMMAND_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel)).u8(WSQ_VAR_AUDIO_COMMAND, static_cast<uint32_t>(command));
  return SendRequest(w);
}

int SendAudioData(std::span<const uint8_t> frame) {
  return SendAudioData(frame, selectedChannelNumber.load(std::memory_order_relaxed));
}

int SendAudioData(std::span<const uint8_t> frame, int channel) {
  // A frame of any other size is refused with -1 before a writer is made.
  if (frame.size() != kAudioFrameLen || !IsChannel(channel)) return -1;
  // 800 bytes behind a length byte of 0x20: the engine takes exactly 800 bytes here whatever the
  // length byte says.
  RequestWriter w(WSQ_MSG_AUDIO_DATA_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel)).withLen(WSQ_VAR_AUDIO_DATA, frame.data(), frame.size());
  return SendRequest(w);
}

int SendQueryingModelIDForOneCamID(std::string_view camID) {
  RequestWriter w(WSQ_MSG_CAMID_ONLINE_STATUS_REQ);
  // Queries go out on kSettingsChannel's window rather than a play channel's.
  w.u8(WSQ_VAR_WINDOW_NO, kSettingsChannel).text(WSQ_VAR_CAMID, camID);
  return SendRequest(w);
}

int SendQueryingModelIDForCamIDsWithTLVData(const uint8_t *tlvs, int length) {
  if (tlvs == nullptr || length <= 0) return -1;
  if (!OSRRunning()) return -1;
  std::span<const uint8_t> all(tlvs, static_cast<size_t>(length));
  // Room for the caller's TLVs in one datagram: all but the header, TLV 1 and the closing TLV.
  constexpr size_t kRoom = kRequestMaxLen - kRequestHeaderLen - 3 - 3;
  // Cut only between TLVs, and refuse a list whose last TLV runs past its end.
  std::vector<size_t> cuts{0};
  // Each TLV must have both header bytes and its whole value inside the list. A truncated last TLV
  // rejects the whole list before anything is sent.
  size_t pos = 0;
  while (pos < all.size()) {
    if (all.size() - pos < 2 || size_t{all[pos + 1]} + 2 > all.size() - pos) return -1;
    size_t next = pos + 2 + all[pos + 1];
    // A new chunk starts at the TLV that would take the current chunk past kRoom (8180 bytes). For
    // example, 31 TLVs of 257 bytes fill 7967 bytes, so the 32nd starts a second request.
    if (next - cuts.back() > kRoom) cuts.push_back(pos);
    pos = next;
  }
  cuts.push_back(all.size());
  int sent = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    RequestWriter w(WSQ_MSG_CAMID_ONLINE_STATUS_REQ);
    w.u8(WSQ_VAR_WINDOW_NO, kSettingsChannel).tlvs(all.subspan(cuts[i], cuts[i + 1] - cuts[i]));
    int n = SendRequest(w);
    // A failed send returns -1 even when earlier chunks have already gone out. Otherwise the
    // result is the sum of SendRequest's results.
    if (n < 0) return -1;
    sent += n;
  }
  return sent;
}

int AutoSearchRequest() {
  RequestWriter w(WSQ_MSG_AUTO_SEARCH_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, 7);
  return SendRequest(w);
}

int retrieveRemoteStorageFileList(std::string_view camID, std::string_view password, int playbackType) {
  RequestWriter w(WSQ_MSG_GET_RECORDED_FILE_LIST_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, kSettingsChannel)
      .text(WSQ_VAR_CAMID, camID)
      .text(WSQ_VAR_VIDEO_PLAY_PASSWORD, password)
      .u8(WSQ_VAR_PLAYBACK_TYPE, static_cast<uint32_t>(playbackType));
  return SendRequest(w);
}

int deleteRemoteStorageFileList(std::string_view camID, uint32_t number, int window) {
  RequestWriter w(WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ);
  // The number travels big-endian through be32. The window is the caller's value, and IsChannel
  // does not check it.
  w.u8(WSQ_VAR_WINDOW_NO, static_cast<uint32_t>(window)).text(WSQ_VAR_CAMID, camID).be32(WSQ_VAR_SDCARD_DELETE, number);
  return SendRequest(w);
}

int motor_control(int direction, int speed, int channel) {
  if (!IsChannel(channel)) return -1;
  if (!MotorAllowed(channel)) return kMotorNotAllowed;
  RequestWriter w(WSQ_MSG_MOTOR_CONTROL_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel))
      .u8(WSQ_VAR_MOTOR_DIRECTION, static_cast<uint32_t>(direction))
      .u8(WSQ_VAR_MOVING_SPEED, static_cast<uint32_t>(speed));
  return SendRequest(w);
}

int motorPatrolControlRequest(int command, int channel, int point, int stayTime, int speed) {
  if (!IsChannel(channel)) return -1;
  if (!MotorAllowed(channel)) return kMotorNotAllowed;
  RequestWriter w(WSQ_MSG_MOTOR_PATROL_CONTROL_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel)).u8(WSQ_VAR_RS485_COMMAND, static_cast<uint32_t>(command));
  // Point, stay time and speed are added only when given. A negative point, a stay time of 0 or
  // less, or a speed with any command but PATROL_SAVE_POINTS leaves that TLV out.
  if (point >= 0) w.u8(WSQ_VAR_PATROL_POINTS, static_cast<uint32_t>(point));
  if (stayTime > 0) w.u8(WSQ_VAR_PATROL_STAY_TIME, static_cast<uint32_t>(stayTime));
  if (command == PATROL_SAVE_POINTS && speed > 0) w.u8(WSQ_VAR_MOVING_SPEED, static_cast<uint32_t>(speed));
  return SendRequest(w);
}

int getPatrolSettingRequest(int channel) {
  if (!IsChannel(channel)) return -1;
  if (!MotorAllowed(channel)) return kMotorNotAllowed;
  RequestWriter w(WSQ_MSG_GET_PATROL_SETTINGS_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, Window(channel)).u8(WSQ_VAR_RS485_COMMAND, PATROL_READ_SETTINGS);
  return SendRequest(w);
}

int OpticalZoom(int command, int channel) {
  if (!IsChannel(channel)) return -1;
  if (!MotorAllowed(channel)) return kMotorNotAllowed;
  RequestWriter w(WSQ_MSG_MOTOR_PATROL_CONTROL_REQ);
  // The window byte is 0, while the speed comes from the channel's own record.
  w.u8(WSQ_VAR_WINDOW_NO, 0)
      .u8(WSQ_VAR_RS485_COMMAND, PATROL_OPTICAL_ZOOM)
      .u8(WSQ_VAR_MOVING_SPEED, gIPCSettings_ipad[channel].moving_speed)
      .u8(WSQ_VAR_OPTICAL_ZOOM, static_cast<uint32_t>(command));
  return SendRequest(w);
}

int ChangeRS485MoveSpeed(int speed) {
  // The check reads kSettingsChannel's record, since there is no channel argument to check.
  if (!MotorAllowed(kSettingsChannel)) return kMotorNotAllowed;
  RequestWriter w(WSQ_MSG_MOTOR_PATROL_CONTROL_REQ);
  w.u8(WSQ_VAR_WINDOW_NO, 0)
      .u8(WSQ_VAR_RS485_COMMAND, PATROL_MOVING_SPEED)
      .u8(WSQ_VAR_MOVING_SPEED, static_cast<uint32_t>(speed));
  return SendRequest(w);
}

int SendSYN() {
  RequestWriter w(WSQ_MSG_SYN_REQ);
  // The engine port goes out big-endian, swapped by be16.
  w.be16(WSQ_VAR_PORT, ActiveLinkConfig().engine_port);
  return SendRequest(w);
}

int SendCLOSE() {
  // Written out by hand, this is what RequestWriter produces with no TLVs: length 5, then the
  // closing TLV FE 01 00, nine bytes in all.
  static constexpr uint8_t kClose[] = {0xAB, 0xCD, 0x00, 0x05, 0x01, WSQ_MSG_CLOSE_REQ, 0xFE, 0x01, 0x00};
  return SendToEngine(kClose);
}

int CheckInternet(uint16_t port) {
  RequestWriter w(WSQ_MSG_CHECK_INTERNET_REQ);
  // Window 1 and the caller's port, sent big-endian.
  w.u8(WSQ_VAR_WINDOW_NO, 1).be16(WSQ_VAR_PORT, port);
  return SendRequest(w);
}

}  // namespace ostrel::link
