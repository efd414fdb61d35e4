// A window's own copy of the camera's video record (the settings record of the settings channel):
// the read copies the record in the moment it arrives, the write copies it back right before its
// request goes out, so another reader or writer of the process-wide record in between changes
// nothing a window shows or sends. The separate settings window and the small video settings
// window both keep one.
#pragma once

#include <QString>
#include <cstdint>

namespace ostrel::link {
struct IPC_CHANNEL_SETTINGS_T;
}

namespace ostrel::settings {

// The fields as plain numbers (the size as width x height in host order, not the wire's bytes).
struct VideoRecord {
  // What a write carries back.
  uint8_t frame_rate = 0;
  uint16_t bandwidth = 0;
  uint16_t bandwidth_kbps = 0;  // the camera's own rate; 0 when it did not report one
  uint16_t width = 0, height = 0;
  uint8_t microphone = 0;
  uint8_t auto_mode = 0;
  uint8_t place = 0;
  uint8_t frequency = 0;
  uint8_t led_mode = 0;
  uint8_t brightness = 0;
  uint8_t motion = 0;
  uint8_t osd = 0;
  uint8_t remote_motor_control = 0;
  uint8_t preference_present = 0;  // the preference kind: 0 none, 1 two-way, 2 four-way
  uint8_t preference = 0;
  uint8_t flip_present = 0, flip = 0;
  uint8_t low_light_present = 0, low_light = 0;
  uint8_t colour = 0;
  uint8_t sharpness = 0, sharpness_present = 0;

  // What is only shown or decides what is shown; a write leaves these bytes as the camera sent them.
  uint8_t model = 0;
  QString firmware;  // the camera's firmware version text
  uint8_t users = 0, nas = 0, sd = 0;  // connected users, NAS and SD-card recording
  uint8_t pan_tilt_reported = 0;       // the camera reported its motor control
  uint8_t standard = 0;                // 1 NTSC, 2 PAL

  static VideoRecord fromRecord(const link::IPC_CHANNEL_SETTINGS_T &record);
  // Copies the fields a write carries into the record the write request is built from.
  void writeInto(link::IPC_CHANNEL_SETTINGS_T &record) const;
  bool operator==(const VideoRecord &) const = default;
};

}  // namespace ostrel::settings
