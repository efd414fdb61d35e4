// Camera answers of the one-shot settings jobs, exactly as long as they arrived: every reader must
// keep to the length, and what they accept must feed the follow-up requests safely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/log.h"
#include "local/settings_payloads.h"

namespace {
const bool kQuiet = [] {
  debugFilter = 0;
  debugLevel = 0;
  return freopen("/dev/null", "w", stdout) != nullptr;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)kQuiet;
  // An exactly sized copy so a read one byte too far is caught.
  std::vector<uint8_t> pkt(data, data + size);
  const uint8_t *p = pkt.data();

  VIDEO_SETTINGS_ANSWER_T video;
  if (DecodeVideoSettingsAnswer(p, size, &video) == 0) {
    if (strnlen(video.code_39, sizeof video.code_39) >= sizeof video.code_39) abort();
    if (video.brightness == 0 || video.brightness > 10) abort();
    if (video.bandwidth_idx >= std::size(bandwidth_index)) abort();
  }
  MOBILE_SETTINGS_ANSWER_T mobile;
  if (Decode3gppSettingsAnswer(p, size, &mobile) == 0 && mobile.bandwidth_idx >= std::size(bandwidth_3gpp_index))
    abort();
  IR_SETTINGS_ANSWER_T ir;
  if (DecodeIRSettingsAnswer(p, size, &ir) == 0 && !ir.numbers_supported && ir.numbers != 0) abort();
  UPGRADE_ANSWER_T upgrade;
  (void)DecodeUpgradeAnswer(p, size, &upgrade);
  UPGRADE_PROGRESS_T progress;
  (void)DecodeUpgradeProgress(p, size, &progress);
  WIFI_SETTINGS_INFO_T wifi;
  if (DecodeWiFiSettingsAnswer(p, size, &wifi) == 0) {
    if (strnlen(wifi.ssid, sizeof wifi.ssid) >= sizeof wifi.ssid) abort();
    if (strnlen(wifi.wep_key, sizeof wifi.wep_key) >= sizeof wifi.wep_key) abort();
    if (strnlen(wifi.wpa_key, sizeof wifi.wpa_key) >= sizeof wifi.wpa_key) abort();
    // The record read back must make a valid write request.
    uint8_t req[kWiFiLen];
    if (EncodeWiFiRequest(req, sizeof req, 47, &wifi) != static_cast<int>(kWiFiLen)) abort();
  }
  uint8_t result;
  (void)DecodeWiFiSetupAnswer(p, size, &result);

  ANY_SETTINGS_ANSWER_T any;
  if (DecodeAnySettingsAnswer(p, size, &any) == 0) {
    if (any.list_len > 0) {
      if (any.list < p || any.list + any.list_len > p + size - 2) abort();
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < any.list_len; ++i) sink = sink ^ any.list[i];
    }
    // Its list sent on as a new request: whole or refused, never past the buffer.
    std::vector<uint8_t> out(1504);
    const int n = EncodeAnySettingsRequest(out.data(), out.size(), 63, "admin", "pw", any.list, any.list_len);
    if (n != -1 && static_cast<size_t>(n) != kAnySettingsBaseLen + any.list_len) abort();
    std::vector<uint8_t> ack(size);
    if (size >= 13 && EncodeAnySettingResultAck(ack.data(), ack.size(), p, size) != static_cast<int>(size)) abort();
  }
  uint8_t query[kUpgradeStatusQueryLen];
  const int q = EncodeUpgradeStatusQuery(query, sizeof query, p, size, 1, 2);
  if (q != (size >= 13 ? static_cast<int>(kUpgradeStatusQueryLen) : -1)) abort();
  return 0;
}
