// Viewer requests as they arrive on the engine's port: read each into the request record, check
// what the reader promises about it, and write a reply from it that must read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "local/wsq_msg.h"

namespace {
const bool kQuiet = [] {
  debugFilter = 0;
  debugLevel = 0;
  return freopen("/dev/null", "w", stdout) != nullptr;
}();

template <size_t N>
void ExpectTerminated(const char (&field)[N]) {
  if (strnlen(field, N) >= N) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)kQuiet;
  INTERNAL_MSG_CONTAINER_T msg{};
  const int rc = ParseRxInternalMsg_v2(&msg, data, size);
  if (rc < -5 || rc > 0) abort();
  if (rc != 0) {
    // A refused request leaves nothing behind.
    if (msg.tlv_blob || msg.trigger_records || msg.scene_event || msg.camid_list || msg.online_camids) abort();
    ReleaseInternalMsgContainer(&msg);
    return 0;
  }
  ExpectTerminated(msg.cam_id_str);
  ExpectTerminated(msg.ipc_passwd);
  ExpectTerminated(msg.admin_username);
  ExpectTerminated(msg.admin_password);
  ExpectTerminated(msg.camera_name);
  ExpectTerminated(msg.ftp_server);
  ExpectTerminated(msg.ftp_username);
  ExpectTerminated(msg.ftp_password);
  ExpectTerminated(msg.firmware_name);
  ExpectTerminated(msg.rs485_preset);
  ExpectTerminated(msg.wifi_ssid);
  ExpectTerminated(msg.wifi_wep_key);
  ExpectTerminated(msg.wifi_wpa_key);
  ExpectTerminated(msg.stop_reason);
  ExpectTerminated(msg.pns_device_id);
  ExpectTerminated(msg.firmware_url);
  for (uint8_t count : msg.patrol_seq_count)
    if (count > kPatrolSequencePoints) abort();
  // Touch every byte of the heap blocks at the lengths the record gives them.
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < msg.tlv_blob_len; ++i) sink = sink ^ msg.tlv_blob[i];
  for (uint32_t i = 0; i < msg.trigger_records_len; ++i) sink = sink ^ msg.trigger_records[i];
  if (msg.scene_event)
    for (size_t i = 0; i < kSceneEventLen; ++i) sink = sink ^ msg.scene_event[i];
  if (msg.camid_list)
    for (size_t i = 0; i < size_t{msg.camid_count} * kCamIdBytes; ++i) sink = sink ^ msg.camid_list[i];
  for (size_t i = 0; i < size_t{msg.online_camid_count} * kCamIdBytes; ++i) sink = sink ^ msg.online_camids[i];

  // A reply built from what was read must read back as written.
  uint8_t reply[512];
  WsqWriter w(reply, sizeof reply, msg.msg_type);
  w.U8(WSQ_VAR_WINDOW_NO, msg.window_no).Text(WSQ_VAR_CAMID, msg.cam_id_str).Text(WSQ_VAR_CAMERA_NAME, msg.camera_name);
  if (msg.tlv_blob_len <= 300) w.Bytes(WSQ_VAR_P2P_TLV_DATA, msg.tlv_blob, msg.tlv_blob_len);
  const int n = w.Finish();
  if (n < 0) abort();
  INTERNAL_MSG_CONTAINER_T back{};
  if (ParseRxInternalMsg_v2(&back, reply, static_cast<size_t>(n)) != 0) abort();
  if (back.window_no != msg.window_no || strcmp(back.camera_name, msg.camera_name) != 0) abort();
  if (msg.tlv_blob_len <= 300 && (back.tlv_blob_len != msg.tlv_blob_len ||
                                  (msg.tlv_blob_len && memcmp(back.tlv_blob, msg.tlv_blob, msg.tlv_blob_len) != 0)))
    abort();
  ReleaseInternalMsgContainer(&back);
  ReleaseInternalMsgContainer(&msg);
  return 0;
}
