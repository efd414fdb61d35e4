/*
 * Turns local-protocol datagrams into an INTERNAL_MSG_CONTAINER_T and builds the version-1
 * datagrams the engine sends back. ParseRxInternalMsg_v2 checks the header, version, magic and the
 * length field against the bytes that arrived, then hands the TLV area to FetchVariable_v2.
 * FetchVariable_v2 bounds each TLV and passes it to StoreVariable, which uses the kStoreRows table
 * for plain fields and a switch for flags, heap blocks and structured values. A WalkState carries
 * the pending long length and the seen-count mark from one TLV to the next, and a failed parse
 * frees the container's heap blocks. WsqWriter chains appends through the tlv.h writers, and its
 * first failure sticks until Finish refuses the datagram.
 */
#include "local/wsq_msg.h"
#include "core/byte_order.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/camera_datagram.h"
#include "base/log.h"
#include "local/tlv.h"

// A request is whatever any local process chose to send: every line it can trigger is rate-limited.
#define WSQ_INPUT_LOG(area, ...)                                            \
  do {                                                                      \
    static const char wsq_log_site_ = 0;                                    \
    if (LogOn(area) && LogRateLimit(&wsq_log_site_)) print_log(__VA_ARGS__); \
  } while (0)

namespace {

using Container = INTERNAL_MSG_CONTAINER_T;

// How a plain variable lands in the container.
enum class Put : uint8_t {
  U8,     // the value's first byte
  U16Be,  // two bytes, big-endian on the wire, stored as a number
  Raw,    // the field's width, bytes as received
  Text,   // characters up to the NUL, the value's end or the field's size - 1
};

// One table row: the viewer variable code, how its value is stored, and the byte offset and width
// of its field inside the container.
struct StoreRow {
  uint8_t var;
  Put put;
  uint16_t offset;
  uint16_t size;
};

// Offset and width come from the field itself, so a row cannot disagree with the struct's layout.
#define ROW(var, put, field) \
  StoreRow { var, Put::put, static_cast<uint16_t>(offsetof(Container, field)), sizeof(Container::field) }

// Variables copied straight into one field. The ones with side effects, flags, heap blocks or a
// form of their own are handled in StoreVariable.
constexpr StoreRow kStoreRows[] = {
    ROW(WSQ_VAR_WINDOW_NO, U8, window_no),
    ROW(WSQ_VAR_CAMID, Text, cam_id_str),
    ROW(WSQ_VAR_VIDEO_PLAY_PASSWORD, Text, ipc_passwd),
    ROW(WSQ_VAR_RESOLUTION_X, U16Be, resolution_x),
    ROW(WSQ_VAR_RESOLUTION_Y, U16Be, resolution_y),
    ROW(WSQ_VAR_BANDWIDTH, U8, bandwidth),
    ROW(WSQ_VAR_BANDWIDTH_KBPS, U16Be, bandwidth_kbps),
    ROW(WSQ_VAR_FRAME_RATE, U8, frame_rate),
    ROW(WSQ_VAR_MEDIA_PORT, Raw, media_port),
    ROW(WSQ_VAR_CAMERA_LAN_IP, Raw, ipc_lan_ip),
    ROW(WSQ_VAR_PORT, Raw, ap_listen_port),
    ROW(WSQ_VAR_ADMIN_USERNAME, Text, admin_username),
    ROW(WSQ_VAR_ADMIN_PASSWORD, Text, admin_password),
    ROW(WSQ_VAR_MICROPHONE_ENABLE, U8, microphone),
    ROW(WSQ_VAR_AUTO_MODE, U8, auto_mode),
    ROW(WSQ_VAR_CHANNEL_OPTION, U8, channel_option),
    ROW(WSQ_VAR_PLACE, U8, place),
    ROW(WSQ_VAR_FREQUENCY, U8, frequency),
    ROW(WSQ_VAR_LED_MODE, U8, led_mode),
    ROW(WSQ_VAR_BRIGHTNESS, U8, brightness),
    ROW(WSQ_VAR_FTP_SERVER, Text, ftp_server),
    ROW(WSQ_VAR_FTP_USERNAME, Text, ftp_username),
    ROW(WSQ_VAR_FTP_PASSWORD, Text, ftp_password),
    ROW(WSQ_VAR_FIRMWARE_NAME, Text, firmware_name),
    ROW(WSQ_VAR_MD_RECORDING, U8, md_recording),
    ROW(WSQ_VAR_MOTION, U8, motion),
    ROW(WSQ_VAR_OSD_ENABLE, U8, osd_enable),
    ROW(WSQ_VAR_MOTOR_DIRECTION, U8, motor_direction),
    ROW(WSQ_VAR_MOVING_SPEED, U8, moving_speed),
    ROW(WSQ_VAR_REMOTE_MOTOR_CONTROL, U8, remote_motor_control),
    ROW(WSQ_VAR_PATROL_STAY_TIME, U8, patrol_stay_time),
    ROW(WSQ_VAR_RS485_COMMAND, U8, rs485_command),
    ROW(WSQ_VAR_PATROL_POINTS, U8, patrol_points),
    ROW(WSQ_VAR_PREFERENCE_ENABLE, U8, preference_enable),
    ROW(WSQ_VAR_PREFERENCE, U8, preference),
    ROW(WSQ_VAR_IR_MODE, U8, ir_mode),
    ROW(WSQ_VAR_IR_SCHEDULE_START_HOUR, U8, ir_start_hour),
    ROW(WSQ_VAR_IR_SCHEDULE_START_MIN, U8, ir_start_min),
    ROW(WSQ_VAR_IR_SCHEDULE_STOP_HOUR, U8, ir_stop_hour),
    ROW(WSQ_VAR_IR_SCHEDULE_STOP_MIN, U8, ir_stop_min),
    ROW(WSQ_VAR_IR_MANUAL_IR_ON, U8, ir_manual_on),
    ROW(WSQ_VAR_IR_CURRENT_STATE, U8, ir_current_state),
    ROW(WSQ_VAR_VIDEO_FLIP_ENABLE, U8, video_flip_enable),
    ROW(WSQ_VAR_VIDEO_FLIP, U8, video_flip),
    ROW(WSQ_VAR_LOW_LIGHT_ENABLE, U8, low_light_enable),
    ROW(WSQ_VAR_LOW_LIGHT, U8, low_light),
    ROW(WSQ_VAR_COLOR, U8, color),
    ROW(WSQ_VAR_CODE_66, U8, code_66),
    ROW(WSQ_VAR_CODE_88, U8, code_88),
    ROW(WSQ_VAR_RS485_PRESET, Text, rs485_preset),
    ROW(WSQ_VAR_IR_NUMBERS_SUPPORTED, U8, ir_numbers_supported),
    ROW(WSQ_VAR_IR_NUMBERS, U8, ir_numbers),
    ROW(WSQ_VAR_SHARPNESS_ENABLE, U8, sharpness_enable),
    ROW(WSQ_VAR_SHARPNESS, U8, sharpness),
    ROW(WSQ_VAR_CODE_89, U8, code_89),
    ROW(WSQ_VAR_WIFI_ENABLED, U8, wifi_enabled),
    ROW(WSQ_VAR_WIFI_SSID, Text, wifi_ssid),
    ROW(WSQ_VAR_WIFI_SECURITY_MODE, U8, wifi_security_mode),
    ROW(WSQ_VAR_WIFI_WEP_ENCRYPT, U8, wifi_wep_encrypt),
    ROW(WSQ_VAR_WIFI_WEP_KEY, Text, wifi_wep_key),
    ROW(WSQ_VAR_WIFI_WPA_ENCRYPT, U8, wifi_wpa_encrypt),
    ROW(WSQ_VAR_WIFI_WPA_KEY, Text, wifi_wpa_key),
    ROW(WSQ_VAR_PLAYBACK_FILE_NAME, Text, playback_file_name),
    ROW(WSQ_VAR_PLAYBACK_TYPE, U8, playback_type),
    ROW(WSQ_VAR_PNS_DEVICE_ID, Text, pns_device_id),
    ROW(WSQ_VAR_PNS_TRIGGER_SOURCE, Raw, push_trigger_source),
    ROW(WSQ_VAR_CAMERA_NAME, Text, camera_name),
    ROW(WSQ_VAR_AUDIO_COMMAND, U8, audio_command),
    ROW(WSQ_VAR_TRIGGER_RECORD_COUNT, U8, trigger_record_count),
    ROW(WSQ_VAR_CODE_217, U8, code_217),
    ROW(WSQ_VAR_STOP_REASON, Text, stop_reason),
    ROW(WSQ_VAR_FIRMWARE_URL, Text, firmware_url),
    ROW(WSQ_VAR_UPGRADE_TYPE, U8, upgrade_type),
    ROW(WSQ_VAR_CAMID_COUNT, U8, camid_count),
    ROW(WSQ_VAR_CODE_252, U8, code_252),
};
#undef ROW

// Each text field keeps exactly the characters the code table promises, plus its NUL.
consteval bool TextFieldsMatchCodeTable() {
  // Compile-time check: each Text row needs a code-table entry of width WSQ_W_TEXT whose text_max
  // + 1 equals the field size. For example, wifi_ssid (33 bytes) needs text_max 32.
  for (const StoreRow &row : kStoreRows) {
    if (row.put != Put::Text) continue;
    // Walked by value: gcc's UBSan instrumentation of pointers is not a constant expression.
    bool found = false;
    for (const WsqCodeRow &code : kWsqVariables) {
      if (code.code != row.var) continue;
      found = true;
      if (code.width != WSQ_W_TEXT || code.text_max + 1u != row.size) return false;
    }
    // A Text row whose variable has no entry in kWsqVariables also fails the static_assert below.
    if (!found) return false;
  }
  return true;
}
static_assert(TextFieldsMatchCodeTable());

// Linear search that returns the first row for `var`. A nullptr means the variable is left to
// StoreVariable's switch.
constexpr const StoreRow *FindStoreRow(unsigned var) {
  for (const StoreRow &row : kStoreRows)
    if (row.var == var) return &row;
  return nullptr;
}

using wire::Be16;
using wire::Be32;

// Copies a text value into a field of `size` bytes: NUL-terminated, never past the value.
void PutText(char *dst, size_t size, const uint8_t *v, size_t vlen) {
  // Clearing the whole field first means no bytes from an earlier, longer value of a repeated
  // variable survive, and the text always ends in a NUL.
  std::memset(dst, 0, size);
  // Bounded by both the value and size - 1. With a 12-byte field and a 20-byte value that has no
  // NUL, 11 characters are copied and byte 11 stays 0.
  const size_t n = strnlen(reinterpret_cast<const char *>(v), std::min(vlen, size - 1));
  std::memcpy(dst, v, n);
}

// A heap copy of `len` bytes in *slot, replacing (and freeing) what a repeated variable left there.
bool PutBlock(uint8_t **slot, const uint8_t *v, size_t len) {
  // The earlier block is freed first. A zero length leaves the slot null, and after a failed
  // malloc the slot is also null, so ReleaseInternalMsgContainer never sees a freed pointer.
  std::free(*slot);
  *slot = nullptr;
  if (len == 0) return true;
  *slot = static_cast<uint8_t *>(std::malloc(len));
  if (*slot == nullptr) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - [%s:%d] failed to allocate %zu bytes\n", __func__, __LINE__, len);
    return false;
  }
  std::memcpy(*slot, v, len);
  return true;
}

// Variable 2 of an online-status request: each one names a camera to check.
bool AddOnlineCamId(Container *msg, const uint8_t *v, size_t vlen) {
  // Same width as cam_id_str, so the text is cut at 11 characters before conversion.
  char text[12];
  PutText(text, sizeof text, v, vlen);
  uint8_t id[kCamIdBytes];
  // An ID that does not convert is skipped, but the request goes on (true is returned).
  if (ConvertIPCID(text, id, true) != 0) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n online check: camera ID does not convert, skipped\n");
    return true;
  }
  // The list stops at UINT16_MAX entries so the 16-bit count cannot wrap; reaching that limit
  // drops the request.
  if (msg->online_camid_count == UINT16_MAX) return false;
  const size_t n = msg->online_camid_count;
  // Grows by one 3-byte entry per ID. On failure the old block stays in online_camids and is freed
  // later by ReleaseInternalMsgContainer.
  auto *grown = static_cast<uint8_t *>(std::realloc(msg->online_camids, (n + 1) * kCamIdBytes));
  if (grown == nullptr) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - [%s:%d] no memory for the online check list\n", __func__, __LINE__);
    return false;
  }
  msg->online_camids = grown;
  std::memcpy(grown + n * kCamIdBytes, id, kCamIdBytes);
  msg->online_camid_count = static_cast<uint16_t>(n + 1);
  return true;
}

// Variable 81, "S-C-points": sequence digit S (0-3), one count character C ('0' + count, count
// 0-48), then count point bytes after the second '-'.
bool PutPatrolSequence(Container *msg, const uint8_t *v, size_t vlen) {
  // An empty value is ignored without dropping the request.
  if (vlen == 0) return true;
  // Computed as unsigned, so a character below '0' wraps to a large number and the same bound
  // rejects it.
  const unsigned seq = static_cast<unsigned>(v[0] - '0');
  if (seq >= kPatrolSequences) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n WSQ_VAR_RS485_PATROL_SEQUENCE: sequence %d ignored\n", static_cast<int>(v[0]) - '0');
    return true;
  }
  // Scans from index 2 to the next '-' or NUL, so the count field is v[2..end). For "2-5-abcde":
  // end 3, cnt_len 1, count 5, avail 9 - 3 - 1 = 5.
  size_t end = 2;
  while (end < vlen && v[end] != '-' && v[end] != '\0') ++end;
  // A value of two bytes or fewer has no count character at all.
  const int cnt_len = vlen > 2 ? static_cast<int>(end - 2) : 0;
  // A count field that is not one character is logged and ignored. A bad count below drops the
  // whole request.
  if (cnt_len != 1) {
    WSQ_INPUT_LOG(LOG_ERR, "\n Err - WSQ_VAR_RS485_PATROL_SEQUENCE cnt_len (%d) != 1\n", cnt_len);
    return true;
  }
  const int count = v[2] - '0';
  // Counts run 0-48, so the count character runs from '0' up to '0' + 48.
  if (count < 0 || count > static_cast<int>(kPatrolSequencePoints)) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_RS485_PATROL_SEQUENCE count %d outside 0-48, dropped\n", count);
    return false;
  }
  const bool has_points = end < vlen && v[end] == '-';
  const size_t avail = has_points ? vlen - end - 1 : 0;
  if (static_cast<size_t>(count) > avail) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_RS485_PATROL_SEQUENCE count %d, %zu point bytes, dropped\n", count,
                  avail);
    return false;
  }
  // The new count and points replace that sequence's earlier ones. Point bytes past the count are
  // zero.
  msg->patrol_seq_count[seq] = static_cast<uint8_t>(count);
  std::memset(msg->patrol_seq_points[seq], 0, kPatrolSequencePoints);
  if (count > 0) std::memcpy(msg->patrol_seq_points[seq], v + end + 1, static_cast<size_t>(count));
  return true;
}

// Variable 251: camid_count (variable 250, sent first) nine-character IDs, 3 bytes each once read.
bool PutCamIdList(Container *msg, bool seen_count, const uint8_t *v, size_t vlen) {
  // The count (variable 250) must already have been stored in this same walk.
  if (!seen_count) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_CAMID_LIST without WSQ_VAR_CAMID_COUNT before it, dropped\n");
    return false;
  }
  const size_t count = msg->camid_count;
  // count × 9 bytes are needed (2 IDs need 18), and bytes past them are ignored.
  if (count * kCamIdTextLen > vlen) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_CAMID_LIST holds %zu bytes for %zu IDs, dropped\n", vlen, count);
    return false;
  }
  // A repeated list replaces the previous one, and a count of zero leaves the list null.
  std::free(msg->camid_list);
  msg->camid_list = nullptr;
  if (count == 0) return true;
  msg->camid_list = static_cast<uint8_t *>(std::calloc(count, kCamIdBytes));
  if (msg->camid_list == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    // The IDs have no separators, so each 9-character slice is copied into its own NUL-terminated
    // buffer before conversion.
    char text[kCamIdTextLen + 1] = {};
    std::memcpy(text, v + i * kCamIdTextLen, kCamIdTextLen);
    // One bad entry drops the whole request. The partly filled list stays in camid_list for
    // ReleaseInternalMsgContainer to free.
    if (ConvertIPCID(text, msg->camid_list + i * kCamIdBytes, true) != 0) {
      WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_CAMID_LIST entry %zu is not a camera ID, dropped\n", i);
      return false;
    }
  }
  return true;
}

// State carried between the TLVs of one request. A fresh one is made for every FetchVariable_v2
// call.
struct WalkState {
  uint32_t pending_len = 0;  // a WSQ_VAR_NEXT_TLV_LEN waiting for the next TLV
  bool seen_camid_count = false;
};

// 1 the walk ends here (closing TLV), 0 go on, -1 the request is dropped.
int StoreVariable(uint16_t msgType, Container *msg, unsigned var, const uint8_t *v, size_t vlen,
                  WalkState *walk) {
  // In the two online-status requests, variable 2 repeats and accumulates a list of IDs instead of
  // overwriting cam_id_str.
  if (var == WSQ_VAR_CAMID &&
      (msgType == WSQ_MSG_CAMID_ONLINE_STATUS_REQ || msgType == WSQ_MSG_CHECK_NIC_AND_ONLINE_STATUS_REQ)) {
    return AddOnlineCamId(msg, v, vlen) ? 0 : -1;
  }
  if (const StoreRow *row = FindStoreRow(var)) {
    uint8_t *field = reinterpret_cast<uint8_t *>(msg) + row->offset;
    // Minimum value bytes: 0 for Text (PutText handles short values), 1 for U8, 2 for U16Be, and
    // the full field width for Raw (2 for media_port, 4 for ipc_lan_ip).
    const size_t need = row->put == Put::Text ? 0 : row->put == Put::U8 ? 1 : row->put == Put::U16Be ? 2 : row->size;
    if (vlen < need) {
      WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - variable 0x%x has %zu bytes, needs %zu; dropped\n", var, vlen, need);
      return -1;
    }
    // The list is read at the count in force then; a later count would let readers of the record walk
    // past the list's end.
    if (var == WSQ_VAR_CAMID_COUNT && msg->camid_list != nullptr) {
      WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_CAMID_COUNT after WSQ_VAR_CAMID_LIST, dropped\n");
      return -1;
    }
    switch (row->put) {
      case Put::U8:
        *field = v[0];
        break;
      case Put::U16Be: {
        // Converted to host order, then written through memcpy because `field` is a byte pointer.
        const uint16_t value = Be16(v);
        std::memcpy(field, &value, sizeof value);
        break;
      }
      case Put::Raw:
        // Raw keeps the bytes in the order they arrived: media_port in the sender's host order,
        // ipc_lan_ip in network order.
        std::memcpy(field, v, row->size);
        break;
      case Put::Text:
        PutText(reinterpret_cast<char *>(field), row->size, v, vlen);
        break;
    }
    // Set only after the count has been stored, which PutCamIdList relies on.
    if (var == WSQ_VAR_CAMID_COUNT) walk->seen_camid_count = true;
    if (var == WSQ_VAR_CAMERA_NAME && LogOn(LOG_STATE)) print_log("sss ----- camera_name = %s", msg->camera_name);
    return 0;
  }

  // One-byte flags and bit fields.
  const bool byte_valued = var == WSQ_VAR_DO_NOT_RESTART_AFTER_UPGRADE || var == WSQ_VAR_CODE_79 ||
                           var == WSQ_VAR_OPTICAL_ZOOM || var == WSQ_VAR_CODE_83 || var == WSQ_VAR_PLAY_MOBILE ||
                           var == WSQ_VAR_ANY_SETTINGS_WRITE;
  // Each of these six flags reads v[0], so a value of at least one byte is required.
  if (byte_valued && vlen < 1) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - variable 0x%x has no value; dropped\n", var);
    return -1;
  }
  switch (var) {
    // A closing TLV met as a variable ends the walk with success.
    case WSQ_VAR_END:
      return 1;
    case WSQ_VAR_NEXT_TLV_LEN:
      // A 2- or 4-byte big-endian length applies to the next TLV. Any other size is logged and
      // ignored, so the next TLV keeps its own length byte.
      if (vlen == 2 || vlen == 4) {
        walk->pending_len = vlen == 2 ? Be16(v) : Be32(v);
        if (LogOn(LOG_STATE)) print_log("\n next_tlv_len = %u\n", walk->pending_len);
      } else {
        WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Error, unknown tlv_len %d for WSQ_VAR_NEXT_TLV_LEN\n", static_cast<int>(vlen));
      }
      return 0;
    case WSQ_VAR_DO_NOT_RESTART_AFTER_UPGRADE:
      // Only the value 1 sets the flag, and this variable never clears it.
      if (v[0] == 1) msg->flags |= WSQ_FLAG_DO_NOT_RESTART_AFTER_UPGRADE;
      return 0;
    case WSQ_VAR_PLAY_MOBILE:
      // Bit 0 of the value replaces WSQ_FLAG_PLAY_MOBILE, so the last occurrence wins and the
      // other flag bits are kept.
      msg->flags = static_cast<uint16_t>((msg->flags & ~WSQ_FLAG_PLAY_MOBILE) | (v[0] & 1));
      return 0;
    case WSQ_VAR_ANY_SETTINGS_WRITE:
      if (v[0] != 0) msg->flags |= WSQ_FLAG_ANY_SETTINGS_WRITE;
      return 0;
    case WSQ_VAR_OPTICAL_ZOOM:
      msg->rs485_bits = static_cast<uint8_t>((msg->rs485_bits & ~0x01) | (v[0] & 1));
      return 0;
    case WSQ_VAR_CODE_83:
      msg->rs485_bits = static_cast<uint8_t>((msg->rs485_bits & ~0x02) | ((v[0] & 1) << 1));
      return 0;
    case WSQ_VAR_CODE_79:
      // The low two value bits go to bits 2-3: a value of 3 sets 0x0C, leaving bits 0-1 from
      // variables 82 and 83 untouched.
      msg->rs485_bits = static_cast<uint8_t>((msg->rs485_bits & ~0x0C) | ((v[0] & 3) << 2));
      return 0;
    case WSQ_VAR_RS485_PATROL_SEQUENCE:
      return PutPatrolSequence(msg, v, vlen) ? 0 : -1;
    case WSQ_VAR_CAMERA_WAN_IP:
      // Only the variable's presence matters; its value is not read.
      msg->wan_ip_ipc = 1;
      return 0;
    case WSQ_VAR_MY_WAN_IP:
      msg->wan_ip_my = 1;
      return 0;
    case WSQ_VAR_SDCARD_DELETE:
      if (vlen < 4) {
        WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_SDCARD_DELETE has %zu bytes; dropped\n", vlen);
        return -1;
      }
      // Variable 227 reuses playback_file_name: the four value bytes as received, followed by
      // zeros.
      std::memset(msg->playback_file_name, 0, sizeof msg->playback_file_name);
      std::memcpy(msg->playback_file_name, v, 4);
      std::printf("\nWSQ_VAR_SDCARD_DELETE A value %x, len = %d", Be32(v), static_cast<int>(vlen));
      std::printf("\nWSQ_VAR_SDCARD_DELETE B value %x,", Be32(v));
      return 0;
    case WSQ_VAR_P2P_TLV_DATA:
      // tlv_blob_len is set only after the copy succeeds. An empty value leaves a null blob with
      // length 0.
      if (!PutBlock(&msg->tlv_blob, v, vlen)) return -1;
      msg->tlv_blob_len = static_cast<uint32_t>(vlen);
      return 0;
    case WSQ_VAR_TRIGGER_RECORDS:
      if (!PutBlock(&msg->trigger_records, v, vlen)) return -1;
      msg->trigger_records_len = static_cast<uint32_t>(vlen);
      return 0;
    case WSQ_VAR_SCENE_EVENT:
      if (vlen < kSceneEventLen) {
        WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_SCENE_EVENT has %zu bytes, needs 25; dropped\n", vlen);
        return -1;
      }
      if (LogOn(LOG_STATE)) print_log("\nYoff ~~ SCENE_EVENT \n");
      // Only the first 25 bytes are kept, even if more arrived.
      if (!PutBlock(&msg->scene_event, v, kSceneEventLen)) return -1;
      if (LogOn(LOG_STATE)) print_log("\nYoff ~~ SCENE_EVENT end\n");
      return 0;
    case WSQ_VAR_CAMID_LIST:
      return PutCamIdList(msg, walk->seen_camid_count, v, vlen) ? 0 : -1;
    // Unknown variables are logged and skipped, and the walk continues.
    default:
      WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n FetchVariable_v2 - Unknown variable = 0x%x\n", var);
      return 0;
  }
}

}  // namespace

int FetchVariable_v2(uint16_t msgType, INTERNAL_MSG_CONTAINER_T *msg, const uint8_t *firstTlv, uint16_t total,
                     uint8_t version) {
  if (msg == nullptr || firstTlv == nullptr) return -1;
  // Version 2 TLV headers hold a big-endian 16-bit type and length; version 1 headers hold one
  // byte of each.
  const size_t hdr = version == kWsqVersion2 ? 4 : 2;
  WalkState walk;
  size_t off = 0;
  while (off < total) {
    // The header, then the whole value, must be there before anything is stored.
    if (total - off < hdr) {
      WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - FetchVariable_v2 - TLV header cut at %zu of %u\n", off, total);
      return -1;
    }
    const uint8_t *h = firstTlv + off;
    const unsigned type = hdr == 4 ? Be16(h) : h[0];
    const size_t header_len = hdr == 4 ? Be16(h + 2) : h[1];
    if (LogOn(LOG_STATE)) print_log("\n type = 0x%x\n", type);
    // A pending length from variable 102 overrides the header's length. For example, 102 holding
    // 0x0190, followed by a TLV whose length byte is 0x90, gives a 400-byte value.
    const size_t vlen = walk.pending_len > 0 ? walk.pending_len : header_len;
    // Reset at once, so the long length applies to exactly one TLV.
    walk.pending_len = 0;
    const size_t room = total - off - hdr;
    const uint8_t *v = h + hdr;

    // The viewer announces the 800 audio bytes with the low byte of 800: read by the count, and
    // nothing after them.
    if (type == WSQ_VAR_AUDIO_DATA) {
      if (room < kWsqAudioDataLen) {
        WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - WSQ_VAR_AUDIO_DATA has %zu of 800 bytes, dropped\n", room);
        return -1;
      }
      std::memcpy(msg->audio_data, v, kWsqAudioDataLen);
      msg->has_audio_data = 1;
      // Success returns here, and any bytes after the 800 audio bytes are never read.
      return 0;
    }
    // Bounding the value before StoreVariable keeps every store inside the `total` readable bytes.
    if (vlen > room) {
      WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - FetchVariable_v2 - variable 0x%x claims %zu bytes, %zu left\n", type, vlen,
                    room);
      return -1;
    }
    const int stored = StoreVariable(msgType, msg, type, v, vlen, &walk);
    if (stored < 0) return -1;
    if (stored > 0) return 0;

    off += hdr + vlen;
    // After each TLV, the next type is checked: a closing TLV ends the walk without its own length
    // being read. In version 2 its type needs two bytes.
    if (hdr == 4) {
      if (total - off >= 2 && Be16(firstTlv + off) == WSQ_VAR_END) return 0;
    } else if (off < total && firstTlv[off] == WSQ_VAR_END) {
      return 0;
    }
    // At most one byte is left and it is not a closing type, so the list cannot be closed.
    if (off + 1 >= total) {
      WSQ_INPUT_LOG(LOG_ERR_RESOURCE, "\n FetchVariable_v2 - Error! This should NOT happen! i = %zu\n", off);
      return -1;
    }
  }
  // Reached only when the bytes run out without a closing TLV, which includes `total` 0.
  return -1;
}

// free(nullptr) does nothing, and the memset nulls the pointers, so a second call is harmless and
// the container is zero for the next request.
void ReleaseInternalMsgContainer(INTERNAL_MSG_CONTAINER_T *msg) {
  if (msg == nullptr) return;
  std::free(msg->tlv_blob);
  std::free(msg->trigger_records);
  std::free(msg->scene_event);
  std::free(msg->camid_list);
  std::free(msg->online_camids);
  std::memset(msg, 0, sizeof *msg);
}

uint16_t PlayMediaPort(const INTERNAL_MSG_CONTAINER_T &msg) {
  // Any other request gives 0 even when it carried variable 8.
  switch (msg.msg_type) {
    case WSQ_MSG_PLAY_REQ:
    case WSQ_MSG_PLAY_MOBILE_REQ:
    case WSQ_MSG_PRE_SETUP_PLAY_REQ:
    case WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ:
    case WSQ_MSG_PLAYBACK_START_REQ:
      return msg.media_port;
    default:
      return 0;
  }
}

int ParseRxInternalMsg_v2(INTERNAL_MSG_CONTAINER_T *msg, const uint8_t *datagram, size_t len) {
  if (msg == nullptr || datagram == nullptr) return -1;
  // At least 5 bytes are needed before the version byte (index 4) can be read.
  if (len < 5) {
    WSQ_INPUT_LOG(LOG_NAT, "\n ParseRxInternalMsg_v2 - total len %d < 5\n", static_cast<int>(len));
    return -1;
  }
  const uint8_t version = datagram[4];
  const uint16_t length = Be16(datagram + 2);
  uint16_t type = 0;
  size_t first_tlv = 0;
  uint16_t total = 0;

  if (version == kWsqVersion1) {
    // The viewer's close is sent without a valid closing TLV: take it as it stands.
    if (length == kWsqMinLengthV1 && len >= kWsqMinLengthV1 + 4u &&
        (datagram[5] == WSQ_MSG_CLOSE_REQ || datagram[5] == WSQ_MSG_NOP_REQ) && datagram[6] == WSQ_VAR_END) {
      msg->msg_type = datagram[5];
      return 0;
    }
    if (length < kWsqMinLengthV1) {
      WSQ_INPUT_LOG(LOG_NAT, "\n ParseRxInternalMsg_v2 - total len %d < 5\n", length);
      return -1;
    }
    first_tlv = kWsqHeaderLenV1;
    // Leaves out the version and type bytes counted in length: length 5 gives total 3, the bytes
    // FE 01 00.
    total = static_cast<uint16_t>(length - 2);
  } else if (version == kWsqVersion2) {
    if (length < kWsqMinLengthV2) {
      WSQ_INPUT_LOG(LOG_NAT, "\n ParseRxInternalMsg_v2 - version 2 total len %d < 10\n", length);
      return -2;
    }
    first_tlv = kWsqHeaderLenV2;
    // Version 2 counts one version byte and a two-byte type, hence length - 3.
    total = static_cast<uint16_t>(length - 3);
  } else {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n ParseRxInternalMsg_v2 - unknown version %d\n", version);
    return -3;
  }
  if (datagram[0] != kWsqMagic0 || datagram[1] != kWsqMagic1) {
    WSQ_INPUT_LOG(LOG_NAT, "\n ParseRxInternal - Incorrect Magic ID = 0x%x 0x%x\n", datagram[0], datagram[1]);
    return -4;
  }
  // The length field is the sender's word; the bytes that arrived are the truth.
  if (size_t{length} + 4 > len) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - ParseRxInternalMsg_v2 - length field %u, only %zu bytes arrived\n", length,
                  len);
    return -5;
  }
  // Only now is the type byte known to have arrived.
  type = version == kWsqVersion2 ? Be16(datagram + 5) : datagram[5];
  msg->msg_type = type;
  // On failure the container is released, which also zeroes msg_type, so nothing of the request
  // remains.
  if (FetchVariable_v2(type, msg, datagram + first_tlv, total, version) != 0) {
    WSQ_INPUT_LOG(LOG_ERR_DETAIL, "\n fetch variables failed, msg_type = 0x%x", datagram[5]);
    ReleaseInternalMsgContainer(msg);
    return -5;
  }
  return 0;
}

// ---- Writer ---------------------------------------------------------------------------------

WsqWriter::WsqWriter(uint8_t *buf, size_t size, unsigned type)
    : buf_(buf), at_(buf), end_(buf != nullptr ? buf + std::min(size, kWsqMaxDatagram) : nullptr) {
  // The buffer must fit the 6-byte header plus the 3-byte closing TLV. end_ is capped at
  // kWsqMaxDatagram so that size - 4 always fits the 16-bit length field.
  if (buf_ == nullptr || size < kWsqHeaderLenV1 + 3) {
    ok_ = false;
    return;
  }
  // Only the usable part is cleared, up to the cap.
  std::memset(buf_, 0, static_cast<size_t>(end_ - buf_));
  buf_[0] = kWsqMagic0;
  buf_[1] = kWsqMagic1;
  buf_[4] = kWsqVersion1;
  buf_[5] = static_cast<uint8_t>(type);
  at_ = buf_ + kWsqHeaderLenV1;
}

// Each append checks ok_ first, so the first failure sticks. AddTLV returns `at` unchanged when
// nothing fits, which is how a failure is detected.
WsqWriter &WsqWriter::U8(unsigned var, uint8_t value) {
  if (!ok_) return *this;
  uint8_t *next = AddTLV(at_, end_, static_cast<int>(var), 1, value, nullptr, &total_);
  ok_ = next != at_;
  at_ = next;
  return *this;
}

WsqWriter &WsqWriter::U16(unsigned var, uint16_t value, WsqOrder order) {
  if (!ok_) return *this;
  // Swapped for big-endian or network order; otherwise the bytes go out in host order.
  if (order == WSQ_ORDER_BIG || order == WSQ_ORDER_NET) value = htons(value);
  uint8_t *next = AddTLV(at_, end_, static_cast<int>(var), 2, value, nullptr, &total_);
  ok_ = next != at_;
  at_ = next;
  return *this;
}

WsqWriter &WsqWriter::U32(unsigned var, uint32_t value, WsqOrder order) {
  if (!ok_) return *this;
  if (order == WSQ_ORDER_BIG || order == WSQ_ORDER_NET) value = htonl(value);
  // The bits are moved through memcpy, so values above INT_MAX reach AddTLV unchanged.
  int as_int;
  std::memcpy(&as_int, &value, sizeof as_int);
  uint8_t *next = AddTLV(at_, end_, static_cast<int>(var), 4, as_int, nullptr, &total_);
  ok_ = next != at_;
  at_ = next;
  return *this;
}

WsqWriter &WsqWriter::Bytes(unsigned var, const void *data, size_t len) {
  if (!ok_ || len == 0) return *this;
  // Checked before the narrowing cast to int. A block longer than the bytes left could not fit in
  // any case.
  if (data == nullptr || len > static_cast<size_t>(end_ - at_)) {
    ok_ = false;
    return *this;
  }
  uint8_t *next = AddTLVWithBinaryData(at_, end_, static_cast<int>(var), data, static_cast<int>(len), &total_);
  ok_ = next != at_;
  at_ = next;
  return *this;
}

WsqWriter &WsqWriter::Text(unsigned var, const char *text) {
  // A null or empty text is a no-op, and unlike a failed append it leaves ok_ true.
  if (!ok_ || text == nullptr || text[0] == '\0') return *this;
  uint8_t *next = AddTLV(at_, end_, static_cast<int>(var), 8, 0, text, &total_);
  ok_ = next != at_;
  at_ = next;
  return *this;
}

int WsqWriter::Finish() {
  // A second Finish also returns -1.
  if (!ok_ || finished_) return -1;
  uint8_t *next = AddTLV(at_, end_, WSQ_VAR_END, 1, 0, nullptr, &total_);
  if (next == at_) {
    ok_ = false;
    return -1;
  }
  at_ = next;
  finished_ = true;
  // Everything after the length field: version, type and the TLVs.
  const size_t length = size() - 4;
  buf_[2] = static_cast<uint8_t>(length >> 8);
  buf_[3] = static_cast<uint8_t>(length);
  return static_cast<int>(size());
}

int WsqWriteNormalReply(uint8_t *buf, size_t size, unsigned type, uint8_t window, uint8_t failed, uint8_t reason) {
  // 6 header bytes, two 3-byte TLVs and the 3-byte closing TLV make 15 bytes. A buffer that is too
  // small makes the chain fail and Finish return -1.
  WsqWriter w(buf, size, type);
  w.U8(WSQ_VAR_WINDOW_NO, window).U8(WSQ_VAR_RESPONSE_CODE, failed);
  if (failed != 0) w.U8(WSQ_VAR_FAILED_REASON, reason);
  return w.Finish();
}
