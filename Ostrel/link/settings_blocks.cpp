/*
 * Defines the settings blocks, which live for the process, and the helpers that fill and reset
 * them. Channel records are cleared field by field and text fields are filled by SetBlockText. The
 * schedule table is packed by WriteScheduleTable, which SetScheduleTable aims at the schedule
 * block. ResetSettingsBlocks returns every block to zero.
 */
#include "settings_blocks.h"

#include <algorithm>

namespace ostrel::link {

IPC_CHANNEL_SETTINGS_T gIPCSettings_ipad[kChannelSlots];
uint8_t night_model_settings[9];
OTHER_SETTINGS_ADMIN_T gOtherSettings_admin;
OTHER_SETTINGS_NETWORK_T gOtherSettings_network;
OTHER_SETTINGS_SCHEDULE_T gOtherSettings_schedule;
OTHER_SETTINGS_CLOUD_T gOtherSettings_cloud;
OTHER_SETTINGS_PUSH_NOTIFICATION_T gOtherSettings_pushNotification;
UPGRADE_STATUS_T gUpgradeStatus;
uint8_t gFailedReason = 0;

// Fields are assigned one by one because the atomic members make the record non-assignable, so it
// cannot be reset by assigning a fresh record.
void IPC_CHANNEL_SETTINGS_T::clear() {
  frame_rate = 0;
  bandwidth = bandwidth_kbps = 0;
  width_be[0] = width_be[1] = 0;
  height_be[0] = height_be[1] = 0;
  microphone.store(0);
  auto_mode = place = frequency = led_mode = brightness = motion = osd = 0;
  remote_motor_control = preference_present = preference = flip_present = flip = 0;
  low_light_present = low_light = colour = var66 = sharpness = sharpness_present = 0;
  rs485_enable = model = 0;
  std::fill(std::begin(var39), std::end(var39), '\0');
  var98 = var99 = var100 = 0;
  mobile_stream_supported = var194 = progress_flag = 0;
  play_flag.store(0);
  motor_indication_seen = moving_speed = var38 = 0;
  email_alarm = 0;
}

size_t SetBlockText(char *field, size_t size, std::string_view text) {
  if (field == nullptr || size == 0) return 0;
  // A NUL inside the text ends it: the field could not carry what follows anyway.
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  // Example: size 5, with text a, b, c and then a two-byte character (0xC3 0xA9). n starts at 4;
  // byte 4 (0xA9) is a continuation byte, so n backs off to 3. The bytes abc are copied, bytes 3
  // and 4 are zeroed, and 3 is returned.
  size_t n = std::min(text.size(), size - 1);
  // Do not split a multi-byte character: back off to the start of the one that did not fit.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
  return n;
}

namespace {
void PutBe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
}  // namespace

int WriteScheduleTable(std::span<uint8_t, kScheduleTableSize> table, std::span<const ScheduleRecord> entries) {
  // The list is refused before the fill, so a list that is too long leaves the table as it was.
  if (entries.size() > kScheduleMaxEntries) return -1;
  std::fill(table.begin(), table.end(), uint8_t{0});
  PutBe32(table.data(), static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Since 4 + 12 * 16 = 196, the last entry ends exactly at the table's end. Entry 2 starts at
    // byte 36, and its bytes 4 and 5 stay zero from the fill.
    uint8_t *e = table.data() + 4 + i * kScheduleEntrySize;
    PutBe32(e, entries[i].event_actions);
    e[6] = entries[i].method;
    e[7] = entries[i].weekdays;
    PutBe32(e + 8, entries[i].start);
    PutBe32(e + 12, entries[i].end);
  }
  return 0;
}

int SetScheduleTable(std::span<const ScheduleRecord> entries) {
  return WriteScheduleTable(std::span<uint8_t, kScheduleTableSize>(gOtherSettings_schedule.schedule_table), entries);
}

void ResetSettingsBlocks() {
  for (IPC_CHANNEL_SETTINGS_T &r : gIPCSettings_ipad) r.clear();
  std::fill(std::begin(night_model_settings), std::end(night_model_settings), uint8_t{0});
  gOtherSettings_admin = OTHER_SETTINGS_ADMIN_T{};
  gOtherSettings_network = OTHER_SETTINGS_NETWORK_T{};
  gOtherSettings_schedule = OTHER_SETTINGS_SCHEDULE_T{};
  gOtherSettings_cloud = OTHER_SETTINGS_CLOUD_T{};
  gOtherSettings_pushNotification = OTHER_SETTINGS_PUSH_NOTIFICATION_T{};
  // Value-initialising zeroes every member, so status and percentage come back as 0, not the -1
  // that markUnset sets.
  gUpgradeStatus = UPGRADE_STATUS_T{};
  gFailedReason = 0;
}

}  // namespace ostrel::link
