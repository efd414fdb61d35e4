/*
 * Sorts engine datagrams: a 256-entry route table built at compile time maps each message type to
 * a route, CheckReplyHeader bounds the frame by its length field, and CheckReply adds a full
 * EngineTlvWalk for the play, stop and applied routes. The walk steps through TLVs from byte 6,
 * taking a length from TLV 102 for the one TLV after it.
 */
#include "engine_reply.h"

#include <array>

#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

// clang-format off
// Types the shared model reads: they go to its listener as they came. 145 (online check done)
// is not among them: nobody reads it.
constexpr uint8_t kForwardTypes[] = {
    WSQ_MSG_AUTO_SEARCH_REP, WSQ_MSG_CAMID_ONLINE_STATUS_REP, WSQ_MSG_MOTOR_PATROL_CONTROL_REP,
    WSQ_MSG_GET_PATROL_SETTINGS_REP, WSQ_MSG_GET_IR_SETTINGS_REP, WSQ_MSG_SET_IR_SETTINGS_REP,
    WSQ_MSG_RECORDED_FILE_LIST_REP, 136, 137, 139, 141, 143, 147, 149, 151, 153, 154, 155, 157, 159, 161, 163,
};
// Types the link applies itself on the GUI thread.
constexpr uint8_t kApplyTypes[] = {
    WSQ_MSG_GET_SETTINGS_REP, WSQ_MSG_SET_SETTINGS_REP, WSQ_MSG_UPGRADE_IPCAM_REP, WSQ_MSG_UPGRADE_STATUS_IND,
    WSQ_MSG_REMOTE_MOTOR_CONTROL_IND, WSQ_MSG_GET_3GPP_SETTINGS_REP, WSQ_MSG_SET_3GPP_SETTINGS_REP,
    WSQ_MSG_RS485_SETTINGS_IND, WSQ_MSG_PLAYBACK_START_REP, WSQ_MSG_PLAYBACK_FILE_FINISHED_IND,
    WSQ_MSG_LOCATE_REP, WSQ_MSG_HANDSHAKE1_FAIL_REP, WSQ_MSG_CHANNEL_FAILED_IND,
    WSQ_MSG_UPDATE_CONNECTION_STATUS, WSQ_MSG_WINDOW_CLOSED_IND,
};
// clang-format on

constexpr std::array<ReplyRoute, 256> BuildRoutes() {
  // Assignments run from the broad lists to the single types, so a type named twice keeps the
  // route set last.
  std::array<ReplyRoute, 256> routes{};
  for (ReplyRoute &r : routes) r = ReplyRoute::kIgnore;
  for (uint8_t t : kForwardTypes) routes[t] = ReplyRoute::kForward;
  // Every any-settings reply from 89 to 133.
  for (int t = 89; t <= 133; t += 2) routes[t] = ReplyRoute::kForward;
  for (uint8_t t : kApplyTypes) routes[t] = ReplyRoute::kApply;
  routes[WSQ_MSG_RECONNECT_IND] = ReplyRoute::kReconnect;
  routes[WSQ_MSG_PLAY_REP] = ReplyRoute::kPlay;
  routes[WSQ_MSG_STOP_REP] = ReplyRoute::kStop;
  return routes;
}

// A uint8_t index can never pass 255, so RouteOf needs no bounds check.
constexpr std::array<ReplyRoute, 256> kRoutes = BuildRoutes();

}  // namespace

ReplyRoute RouteOf(uint8_t type) { return kRoutes[type]; }

const char *ReplyDropText(ReplyDrop why) {
  switch (why) {
    case ReplyDrop::kNone:
      return "none";
    case ReplyDrop::kShort:
      return "shorter than a header";
    case ReplyDrop::kMarker:
      return "no 0xABCD marker";
    case ReplyDrop::kLength:
      return "length field beyond the bytes received";
    case ReplyDrop::kTlv:
      return "a TLV crosses the end";
  }
  return "?";
}

// The length counts the bytes from offset 4 on. Example: length 0x0010 in a 30-byte datagram gives
// a 20-byte frame and leaves out the last 10 bytes; a length below 2 would not cover version and
// type.
ReplyDrop CheckReplyHeader(std::span<const uint8_t> datagram, EngineReply *out) {
  if (datagram.size() < 6) return ReplyDrop::kShort;
  if (datagram[0] != 0xAB || datagram[1] != 0xCD) return ReplyDrop::kMarker;
  size_t length = size_t{datagram[2]} << 8 | datagram[3];
  if (length < 2 || length + 4 > datagram.size()) return ReplyDrop::kLength;
  if (out != nullptr) {
    out->type = datagram[5];
    out->frame = datagram.first(length + 4);
  }
  return ReplyDrop::kNone;
}

ReplyDrop CheckReply(std::span<const uint8_t> datagram, EngineReply *out) {
  EngineReply reply;
  ReplyDrop why = CheckReplyHeader(datagram, &reply);
  if (why != ReplyDrop::kNone) return why;
  ReplyRoute route = RouteOf(reply.type);
  if (route == ReplyRoute::kPlay || route == ReplyRoute::kStop || route == ReplyRoute::kApply) {
    // The loop body is empty: the walk runs only to learn whether bad() ends up set.
    EngineTlvWalk walk(reply);
    EngineTlv tlv;
    while (walk.next(&tlv)) {
    }
    if (walk.bad()) return ReplyDrop::kTlv;
  }
  if (out != nullptr) *out = reply;
  return ReplyDrop::kNone;
}

bool EngineTlvWalk::next(EngineTlv *tlv) {
  // Once finished or bad, every later call returns false at once.
  if (done_ || bad_) return false;
  if (pos_ >= frame_.size()) {
    done_ = true;
    return false;
  }
  if (frame_.size() - pos_ < 2) {
    bad_ = true;
    return false;
  }
  uint8_t type = frame_[pos_];
  // A length from TLV 102 serves this one TLV only and is then cleared.
  size_t len = have_next_len_ ? next_len_ : frame_[pos_ + 1];
  have_next_len_ = false;
  // Written as a subtraction because at least 2 bytes are known to remain; example: a 10-byte
  // frame at position 6 leaves 2 bytes of room, so a length of 3 is bad.
  if (len > frame_.size() - pos_ - 2) {
    bad_ = true;
    return false;
  }
  tlv->type = type;
  tlv->value = frame_.subspan(pos_ + 2, len);
  pos_ += 2 + len;
  // TLV 254 ends the walk without setting bad(); its bytes are still consumed.
  if (type == WSQ_VAR_END) {
    done_ = true;
    return false;
  }
  if (type == WSQ_VAR_NEXT_TLV_LEN) {
    // The real length of the next value: two bytes, or four from 65,536 up.
    if (len == 2) {
      // Example: value bytes 0x01 0x2C give a next length of 300.
      next_len_ = size_t{tlv->value[0]} << 8 | tlv->value[1];
    } else if (len == 4) {
      next_len_ = size_t{tlv->value[0]} << 24 | size_t{tlv->value[1]} << 16 | size_t{tlv->value[2]} << 8 |
                  tlv->value[3];
    } else {
      bad_ = true;
      return false;
    }
    have_next_len_ = true;
  }
  return true;
}

}  // namespace ostrel::link
