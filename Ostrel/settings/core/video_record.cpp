/*
 * Converts between the camera's settings record and a VideoRecord. fromRecord copies every field,
 * including those only shown. writeInto copies back only the fields a write carries, so model,
 * firmware, users, NAS, SD, motor report and standard keep the bytes already in the target record.
 */
#include "settings/core/video_record.h"

#include <string_view>

#include "link/settings_blocks.h"

namespace ostrel::settings {

VideoRecord VideoRecord::fromRecord(const link::IPC_CHANNEL_SETTINGS_T &s) {
  VideoRecord r;
  r.frame_rate = s.frame_rate;
  r.bandwidth = s.bandwidth;
  r.bandwidth_kbps = s.bandwidth_kbps;
  // Width and height are read through the record's accessors rather than from the raw bytes.
  r.width = s.videoWidth();
  r.height = s.videoHeight();
  r.microphone = s.microphone.load();
  r.auto_mode = s.auto_mode;
  r.place = s.place;
  r.frequency = s.frequency;
  r.led_mode = s.led_mode;
  r.brightness = s.brightness;
  r.motion = s.motion;
  r.osd = s.osd;
  r.remote_motor_control = s.remote_motor_control;
  r.preference_present = s.preference_present;
  r.preference = s.preference;
  r.flip_present = s.flip_present;
  r.flip = s.flip;
  r.low_light_present = s.low_light_present;
  r.low_light = s.low_light;
  r.colour = s.colour;
  r.sharpness = s.sharpness;
  r.sharpness_present = s.sharpness_present;
  r.model = s.model;
  // The firmware text is converted with its explicit length from BlockText, not by searching for a
  // terminator.
  const std::string_view firmware = link::BlockText(s.var39);
  r.firmware = QString::fromUtf8(firmware.data(), static_cast<qsizetype>(firmware.size()));
  r.users = s.var98;
  r.nas = s.var99;
  r.sd = s.var100;
  r.pan_tilt_reported = s.motor_indication_seen;
  r.standard = s.var38;
  return r;
}

void VideoRecord::writeInto(link::IPC_CHANNEL_SETTINGS_T &s) const {
  s.frame_rate = frame_rate;
  s.bandwidth = bandwidth;
  s.bandwidth_kbps = bandwidth_kbps;
  // Width and height go back through the record's setters, matching the getters that fromRecord
  // used.
  s.setVideoWidth(width);
  s.setVideoHeight(height);
  // The microphone field is copied through load() and store(), as fromRecord reads it.
  s.microphone.store(microphone);
  s.auto_mode = auto_mode;
  s.place = place;
  s.frequency = frequency;
  s.led_mode = led_mode;
  s.brightness = brightness;
  s.motion = motion;
  s.osd = osd;
  s.remote_motor_control = remote_motor_control;
  s.preference_present = preference_present;
  s.preference = preference;
  s.flip_present = flip_present;
  s.flip = flip;
  s.low_light_present = low_light_present;
  s.low_light = low_light;
  s.colour = colour;
  s.sharpness = sharpness;
  s.sharpness_present = sharpness_present;
}

}  // namespace ostrel::settings
