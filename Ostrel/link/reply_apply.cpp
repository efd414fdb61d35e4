#include "reply_apply.h"

#include <algorithm>
#include <cstring>

#include "engine_reply.h"
#include "link_state.h"
#include "base/log.h"
#include "result_wait.h"
#include "settings_blocks.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

IPC_CHANNEL_SETTINGS_T &SettingsRecord() { return gIPCSettings_ipad[kSettingsChannel]; }

// The window a reply names, once its TLV 1 has been read; -1 before.
struct Window {
  int value = -1;
  bool known() const { return IsChannel(value); }

  void take(const EngineTlv &tlv, uint8_t type) {
    value = tlv.u8();
    if (!known() && LinkLogRateLimit(&kWindowSite))
      print_log1("\n reply 0x%x names window %d, outside 0-6: not applied\n", type, value);
  }
  static inline const char kWindowSite = 0;
};

void SetStatus(const Window &w, int status) {
  if (!w.known()) return;
  gConnectionStatus_ipad[w.value].store(static_cast<uint8_t>(std::clamp(status, 0, 255)));
}

// Status 10 + r for a failure reason r.
int ReasonStatus(uint8_t reason) { return kStatusReasonBase + reason; }

// A play or playback result belongs to its channel: it ends only a wait for that channel.
void Signal(uint8_t type, const Window &w, int result) {
  if (w.known()) InternalSignalSender(type, w.value, result);
}

// A settings result ends the oldest wait for its type; the window it came on is the engine's
// job window, told only to waits that named one.
void SignalSettings(uint8_t type, const Window &w, int result) { InternalSignalSender(type, w.value, result); }

void ApplyPlay(const EngineReply &reply, bool playback) {
  if (playback) print_log1("\n<NatDebug>recv WSQ_MSG_PLAYBACK_START_REP============================");
  else print_log1("\n<NatDebug>recv WSQ_MSG_PLAY_REP============================");
  Window w;
  int result = 0;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    // The result and the reason belong to the window: named before it, they count for nothing.
    if (tlv.type != WSQ_VAR_WINDOW_NO && !w.known()) continue;
    switch (tlv.type) {
      case WSQ_VAR_WINDOW_NO:
        w.take(tlv, reply.type);
        break;
      case WSQ_VAR_RESPONSE_CODE:
        if (tlv.u8() == 0) {
          SetStatus(w, kStatusPlaying);
          result = 1;
        } else {
          SetStatus(w, kStatusFailed);
          result = -1;
        }
        break;
      case WSQ_VAR_FAILED_REASON:
        print_log1("\nWSQ_VAR_FAILED_REASON(0x%x)", tlv.u8());
        SetStatus(w, ReasonStatus(tlv.u8()));
        break;
      case WSQ_VAR_PLAY_MOBILE_SUPPORTED:
        if (!playback && result == 1) {
          print_log1("\n PlayMobileSupported = %d (play reply)!\n", tlv.u8());
          SettingsRecord().mobile_stream_supported = tlv.u8();
        }
        break;
      default:
        break;  // the media port is the receive thread's; the rest is the shared model's
    }
  }
  Signal(reply.type, w, result);
}

// Single-byte fields of the settings record, by the variable that carries them.
struct ByteField {
  uint8_t var;
  uint8_t IPC_CHANNEL_SETTINGS_T::*field;
};
constexpr ByteField kVideoBytes[] = {
    {WSQ_VAR_FRAME_RATE, &IPC_CHANNEL_SETTINGS_T::frame_rate},
    {WSQ_VAR_AUTO_MODE, &IPC_CHANNEL_SETTINGS_T::auto_mode},
    {WSQ_VAR_PLACE, &IPC_CHANNEL_SETTINGS_T::place},
    {WSQ_VAR_FREQUENCY, &IPC_CHANNEL_SETTINGS_T::frequency},
    {WSQ_VAR_LED_MODE, &IPC_CHANNEL_SETTINGS_T::led_mode},
    {WSQ_VAR_BRIGHTNESS, &IPC_CHANNEL_SETTINGS_T::brightness},
    {WSQ_VAR_MOTION, &IPC_CHANNEL_SETTINGS_T::motion},
    {WSQ_VAR_OSD_ENABLE, &IPC_CHANNEL_SETTINGS_T::osd},
    {WSQ_VAR_CODE_38, &IPC_CHANNEL_SETTINGS_T::var38},
    {WSQ_VAR_IPCAM_MODEL_ID, &IPC_CHANNEL_SETTINGS_T::model},
    {WSQ_VAR_PREFERENCE_ENABLE, &IPC_CHANNEL_SETTINGS_T::preference_present},
    {WSQ_VAR_PREFERENCE, &IPC_CHANNEL_SETTINGS_T::preference},
    {WSQ_VAR_VIDEO_FLIP_ENABLE, &IPC_CHANNEL_SETTINGS_T::flip_present},
    {WSQ_VAR_VIDEO_FLIP, &IPC_CHANNEL_SETTINGS_T::flip},
    {WSQ_VAR_LOW_LIGHT_ENABLE, &IPC_CHANNEL_SETTINGS_T::low_light_present},
    {WSQ_VAR_LOW_LIGHT, &IPC_CHANNEL_SETTINGS_T::low_light},
    {WSQ_VAR_COLOR, &IPC_CHANNEL_SETTINGS_T::colour},
    {WSQ_VAR_SHARPNESS_ENABLE, &IPC_CHANNEL_SETTINGS_T::sharpness_present},
    {WSQ_VAR_SHARPNESS, &IPC_CHANNEL_SETTINGS_T::sharpness},
    {WSQ_VAR_CODE_98, &IPC_CHANNEL_SETTINGS_T::var98},
    {WSQ_VAR_CODE_99, &IPC_CHANNEL_SETTINGS_T::var99},
    {WSQ_VAR_CODE_100, &IPC_CHANNEL_SETTINGS_T::var100},
};
constexpr ByteField kMobileBytes[] = {
    {WSQ_VAR_FRAME_RATE, &IPC_CHANNEL_SETTINGS_T::frame_rate},
    {WSQ_VAR_AUTO_MODE, &IPC_CHANNEL_SETTINGS_T::auto_mode},
    {WSQ_VAR_CODE_38, &IPC_CHANNEL_SETTINGS_T::var38},
    {WSQ_VAR_IPCAM_MODEL_ID, &IPC_CHANNEL_SETTINGS_T::model},
    {WSQ_VAR_CODE_66, &IPC_CHANNEL_SETTINGS_T::var66},
    {WSQ_VAR_CODE_194, &IPC_CHANNEL_SETTINGS_T::var194},
};

template <size_t N>
bool ApplyByteField(const ByteField (&table)[N], const EngineTlv &tlv, IPC_CHANNEL_SETTINGS_T &rec) {
  for (const ByteField &f : table) {
    if (f.var == tlv.type) {
      if (!tlv.value.empty()) rec.*(f.field) = tlv.value[0];
      return true;
    }
  }
  return false;
}

// Width, height and bandwidth, common to both settings reads. True when the TLV was one of them.
bool ApplyPictureSize(const EngineTlv &tlv, IPC_CHANNEL_SETTINGS_T &rec, bool log) {
  if (tlv.value.size() < 2) return tlv.type == WSQ_VAR_RESOLUTION_X || tlv.type == WSQ_VAR_RESOLUTION_Y ||
                                   tlv.type == WSQ_VAR_BANDWIDTH || tlv.type == WSQ_VAR_BANDWIDTH_KBPS;
  switch (tlv.type) {
    case WSQ_VAR_RESOLUTION_X:
      // Kept as they travel: the record holds the picture size big-endian.
      std::memcpy(rec.width_be, tlv.value.data(), 2);
      if (log) print_log1("\nR_x(%d)", rec.videoWidth());
      return true;
    case WSQ_VAR_RESOLUTION_Y:
      std::memcpy(rec.height_be, tlv.value.data(), 2);
      if (log) print_log1("\nR_y(%d)", rec.videoHeight());
      return true;
    case WSQ_VAR_BANDWIDTH:
      rec.bandwidth = static_cast<uint16_t>(tlv.value[0] << 8 | tlv.value[1]);
      return true;
    case WSQ_VAR_BANDWIDTH_KBPS:
      rec.bandwidth_kbps = static_cast<uint16_t>(tlv.value[0] << 8 | tlv.value[1]);
      return true;
    default:
      return false;
  }
}

void ApplyVideoSettings(const EngineReply &reply) {
  print_log1("\n<NatDebug>recv WSQ_MSG_GET_SETTINGS_REP<<============================");
  IPC_CHANNEL_SETTINGS_T &rec = SettingsRecord();
  // A reply without the camera's own rate leaves only the index to go by.
  rec.bandwidth_kbps = 0;
  Window w;
  int result = 0;
  int reason = 0;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    if (tlv.type == WSQ_VAR_WINDOW_NO) {
      w.value = tlv.u8();  // the engine's job window, not a channel
    } else if (tlv.type == WSQ_VAR_RESPONSE_CODE) {
      result = tlv.u8() == 0 ? 1 : -1;
      if (result < 0) print_log1("\nGet video settings error");
    } else if (tlv.type == WSQ_VAR_FAILED_REASON) {
      reason = tlv.u8();
    } else if (ApplyPictureSize(tlv, rec, false) || ApplyByteField(kVideoBytes, tlv, rec)) {
    } else if (tlv.type == WSQ_VAR_MICROPHONE_ENABLE) {
      rec.microphone.store(tlv.u8());
    } else if (tlv.type == WSQ_VAR_CODE_39) {
      // The field keeps 15 characters and its NUL, whatever the value's length.
      size_t n = std::min(tlv.value.size(), sizeof rec.var39 - 1);
      const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(tlv.value.data(), 0, n));
      if (nul != nullptr) n = static_cast<size_t>(nul - tlv.value.data());
      std::memset(rec.var39, 0, sizeof rec.var39);
      std::memcpy(rec.var39, tlv.value.data(), n);
    } else if (tlv.type == WSQ_VAR_REMOTE_MOTOR_CONTROL) {
      rec.remote_motor_control = tlv.u8();
      rec.motor_indication_seen = 1;
    }
  }
  // A failure carries its reason as the write's does (-(10 + reason)), so the reader can tell the
  // user why: a camera ID the engine cannot use is no failure to read the settings.
  if (result < 0 && reason != 0) result = -(10 + reason);
  SignalSettings(reply.type, w, result);
  print_log1("\n\n");
}

void ApplyMobileSettings(const EngineReply &reply) {
  print_log1("\n<NatDebug>recv WSQ_MSG_GET_3GPP_SETTINGS_REP<<============================");
  IPC_CHANNEL_SETTINGS_T &rec = SettingsRecord();
  // A reply without the camera's own rate leaves only the index to go by.
  rec.bandwidth_kbps = 0;
  Window w;
  int result = 0;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    if (tlv.type == WSQ_VAR_WINDOW_NO) {
      w.value = tlv.u8();  // the engine's job window, not a channel
    } else if (tlv.type == WSQ_VAR_RESPONSE_CODE) {
      result = tlv.u8() == 0 ? 1 : -1;
      if (result < 0) print_log1("\nGet 3GPP settings error");
    } else if (ApplyPictureSize(tlv, rec, true) || ApplyByteField(kMobileBytes, tlv, rec)) {
    } else if (tlv.type == WSQ_VAR_MICROPHONE_ENABLE) {
      rec.microphone.store(tlv.u8());
    } else if (tlv.type == WSQ_VAR_PLAY_MOBILE_SUPPORTED) {
      print_log1("\n PlayMobileSupported = %d (3GPP)!\n", tlv.u8());
      rec.mobile_stream_supported = tlv.u8();
    }
  }
  SignalSettings(reply.type, w, result);
}

void ApplySettingsWrite(const EngineReply &reply) {
  bool video = reply.type == WSQ_MSG_SET_SETTINGS_REP;
  if (video) print_log1("\n<NatDebug>Recv WSQ_MSG_SET_SETTINGS_REP<<============================");
  Window w;
  gFailedReason = 0;
  int result = -1;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    if (tlv.type == WSQ_VAR_WINDOW_NO) {
      w.value = tlv.u8();  // the engine's job window, not a channel
    } else if (tlv.type == WSQ_VAR_RESPONSE_CODE) {
      if (tlv.u8() == 0) result = 1;
    } else if (tlv.type == WSQ_VAR_FAILED_REASON) {
      if (video) print_log1("\n WSQ_MSG_SET_SETTINGS_REP, failed reason = 0x%x\n", tlv.u8());
      else print_log1("\n WSQ_MSG_SET_3GPP_SETTINGS_REP, failed reason = 0x%x\n", tlv.u8());
      gFailedReason = tlv.u8();
    }
  }
  if (gFailedReason != 0) result = -(10 + gFailedReason);
  SignalSettings(reply.type, w, result);
}

void ApplyUpgradeStatus(const EngineReply &reply) {
  UPGRADE_STATUS_T s;
  s.markUnset();
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    switch (tlv.type) {
      case WSQ_VAR_RESPONSE_CODE:
        s.failed = tlv.u8();
        break;
      case WSQ_VAR_FAILED_REASON:
        s.reason = tlv.u8();
        break;
      case WSQ_VAR_UPGRADE_STATUS:
        if (!tlv.value.empty()) s.status = tlv.value[0];
        break;
      case WSQ_VAR_UPGRADE_PERCENTAGE:
        // One signed byte: below 0 beside a status above 0, an upgrade already runs on the camera.
        if (!tlv.value.empty()) s.percentage = static_cast<int8_t>(tlv.value[0]);
        break;
      default:
        break;
    }
  }
  if (reply.type == WSQ_MSG_UPGRADE_IPCAM_REP) {
    if (s.status == 0) {
      s.status = 1;  // accepted: the upgrade is under way
      s.percentage = 0;
    } else {
      s.failed = 1;
    }
  }
  print_log1("\n failed = %d, reason = %d, status = %d, percentage = %d\n", s.failed, s.reason, s.status,
             s.percentage);
  gUpgradeStatus = s;
}

// Motor and RS-485 notices may name their values before the window: those are kept and stored
// once TLV 1 has come.
struct Kept {
  int motor = -1, rs485 = -1, speed = -1;
};

void StoreKept(IPC_CHANNEL_SETTINGS_T &rec, const Kept &k) {
  if (k.motor >= 0) rec.remote_motor_control = static_cast<uint8_t>(k.motor);
  if (k.rs485 >= 0) rec.rs485_enable = static_cast<uint8_t>(k.rs485);
  if (k.speed >= 0) rec.moving_speed = static_cast<uint8_t>(k.speed);
}

void ApplyMotorNotice(const EngineReply &reply) {
  print_log1("\nGot WSQ_MSG_REMOTE_MOTOR_CONTROL_IND type!<<====================");
  Window w;
  Kept kept;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    switch (tlv.type) {
      case WSQ_VAR_REMOTE_MOTOR_CONTROL:
        print_log1("\nWSQ_VAR_REMOTE_MOTOR_CONTROL(%d)", tlv.u8());
        if (w.known()) gIPCSettings_ipad[w.value].remote_motor_control = tlv.u8();
        else kept.motor = tlv.u8();
        break;
      case WSQ_VAR_IPCAM_MODEL_ID:
        print_log1("\nWSQ_VAR_IPCAM_MODEL_ID(%d)", tlv.u8());
        break;
      case WSQ_VAR_MOVING_SPEED:
        print_log1("\nWSQ_VAR_MOVING_SPEED(%d)", tlv.u8());
        break;
      case WSQ_VAR_WINDOW_NO:
        w.take(tlv, reply.type);
        if (w.known()) {
          StoreKept(gIPCSettings_ipad[w.value], kept);
          kept = Kept{};
          gIPCSettings_ipad[w.value].motor_indication_seen = 1;
        }
        break;
      default:
        break;
    }
  }
}

void ApplyRs485Notice(const EngineReply &reply) {
  print_log1("\nGot WSQ_MSG_RS485_SETTINGS_IND type!<<====================");
  IPC_CHANNEL_SETTINGS_T &settings = SettingsRecord();
  settings.motor_indication_seen = 1;
  Window w;
  Kept kept;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    int *slot = nullptr;
    Kept one;
    switch (tlv.type) {
      case WSQ_VAR_REMOTE_MOTOR_CONTROL:
        slot = &kept.motor, one.motor = tlv.u8();
        break;
      case WSQ_VAR_RS485_ENABLE:
        print_log1("\nWSQ_VAR_RS485_ENABLE(%d)", tlv.u8());
        slot = &kept.rs485, one.rs485 = tlv.u8();
        break;
      case WSQ_VAR_MOVING_SPEED:
        slot = &kept.speed, one.speed = tlv.u8();
        break;
      case WSQ_VAR_IPCAM_MODEL_ID:
        print_log1("\nWSQ_VAR_IPCAM_MODEL_ID(%d)", tlv.u8());
        break;
      case WSQ_VAR_WINDOW_NO:
        w.take(tlv, reply.type);
        if (w.known()) {
          StoreKept(gIPCSettings_ipad[w.value], kept);
          kept = Kept{};
          gIPCSettings_ipad[w.value].motor_indication_seen = 1;
        }
        break;
      default:
        break;
    }
    if (slot != nullptr) {
      StoreKept(settings, one);
      if (w.known()) StoreKept(gIPCSettings_ipad[w.value], one);
      else *slot = tlv.u8();
    }
  }
}

// The connection notices: TLV 1 names the window, the message decides its new status.
void ApplyConnectionNotice(const EngineReply &reply) {
  Window w;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  if (reply.type == WSQ_MSG_LOCATE_REP) print_log1("\n<NatDebug>recv WSQ_MSG_LOCATE_REP<<============================");
  if (reply.type == WSQ_MSG_UPDATE_CONNECTION_STATUS) print_log1("\n rx WSQ_MSG_UPDATE_CONNECTION_STATUS");
  while (walk.next(&tlv)) {
    if (tlv.type == WSQ_VAR_FAILED_REASON && reply.type == WSQ_MSG_LOCATE_REP) break;  // a model ID, not a reason
    if (tlv.type != WSQ_VAR_WINDOW_NO) continue;
    w.take(tlv, reply.type);
    if (!w.known()) continue;
    switch (reply.type) {
      case WSQ_MSG_LOCATE_REP: {
        // The engine sends this for window 0 at every model lookup as well: it may only move a
        // channel that is connecting, never one that already plays.
        uint8_t expected = kStatusConnecting;
        gConnectionStatus_ipad[w.value].compare_exchange_strong(expected, kStatusLocated);
        break;
      }
      case WSQ_MSG_HANDSHAKE1_FAIL_REP:
        SetStatus(w, kStatusHandshakeFailed);
        break;
      case WSQ_MSG_CHANNEL_FAILED_IND:
        SetStatus(w, kStatusFailed);
        break;
      case WSQ_MSG_UPDATE_CONNECTION_STATUS:
        SetStatus(w, kStatusMessage);
        break;
      case WSQ_MSG_WINDOW_CLOSED_IND:
        SetStatus(w, kStatusDisconnected);
        break;
      default:
        break;
    }
  }
  if (reply.type == WSQ_MSG_HANDSHAKE1_FAIL_REP)
    print_log1("\n<NatDebug>recv WSQ_MSG_HANDSHAKE1_FAIL_REP<<============================");
  if (reply.type == WSQ_MSG_WINDOW_CLOSED_IND) print_log1("\nDisconnect....");
}

void ApplyFileFinished(const EngineReply &reply) {
  print_log1("\n<NatDebug>recv WSQ_MSG_PLAYBACK_FILE_FINISHED_IND============================");
  Window w;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    if (tlv.type == WSQ_VAR_WINDOW_NO) w.take(tlv, reply.type);
  }
  if (!w.known()) return;
  // Only the player ends the playback, once it has shown what is stored: a status the tile saw
  // now would stop it before the last seconds of the file.
  if (SD_playingFlag[w.value].load()) SDFile_ReceiveStatus[w.value].store(kStatusFileFinished);
}

}  // namespace

bool ApplyReply(std::span<const uint8_t> datagram) {
  EngineReply reply;
  ReplyDrop why = CheckReply(datagram, &reply);
  if (why != ReplyDrop::kNone) {
    static const char site = 0;
    if (LinkLogRateLimit(&site)) print_log1("\n reply dropped: %s\n", ReplyDropText(why));
    return false;
  }
  ReplyRoute route = RouteOf(reply.type);
  if (route != ReplyRoute::kPlay && route != ReplyRoute::kApply) return false;
  switch (reply.type) {
    case WSQ_MSG_PLAY_REP:
      ApplyPlay(reply, false);
      return true;
    case WSQ_MSG_PLAYBACK_START_REP:
      ApplyPlay(reply, true);
      return true;
    case WSQ_MSG_GET_SETTINGS_REP:
      ApplyVideoSettings(reply);
      return true;
    case WSQ_MSG_GET_3GPP_SETTINGS_REP:
      ApplyMobileSettings(reply);
      return true;
    case WSQ_MSG_SET_SETTINGS_REP:
    case WSQ_MSG_SET_3GPP_SETTINGS_REP:
      ApplySettingsWrite(reply);
      return true;
    case WSQ_MSG_UPGRADE_IPCAM_REP:
    case WSQ_MSG_UPGRADE_STATUS_IND:
      ApplyUpgradeStatus(reply);
      return true;
    case WSQ_MSG_REMOTE_MOTOR_CONTROL_IND:
      ApplyMotorNotice(reply);
      return true;
    case WSQ_MSG_RS485_SETTINGS_IND:
      ApplyRs485Notice(reply);
      return true;
    case WSQ_MSG_PLAYBACK_FILE_FINISHED_IND:
      ApplyFileFinished(reply);
      return true;
    default:
      ApplyConnectionNotice(reply);
      return true;
  }
}

}  // namespace ostrel::link
