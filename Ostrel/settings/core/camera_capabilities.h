// What a camera offers the settings pages: wireless, digital input and output, an SD card, a
// speaker, a PIR sensor, NAS/cloud recording. Older models (numbers up to 23, and 101, 102) are
// known by their model number; the others say it themselves in their supported-feature bits. The
// panel and the separate settings window ask the same question and get the same answer here.
#pragma once

#include <cstdint>

namespace ostrel::settings {

// Bits of a camera's supported-feature set.
inline constexpr int32_t kFeatureDi = 0x1;
inline constexpr int32_t kFeatureDo = 0x2;
inline constexpr int32_t kFeatureSdCard = 0x10;
inline constexpr int32_t kFeaturePir = 0x80;
inline constexpr int32_t kFeatureWireless = 0x200;
// Set from the camera's function version and usage; the only sign that it records to a NAS or the
// cloud, so it is what turns the NAS/cloud page and schedule section on (for every model).
inline constexpr int32_t kFeatureCloudRecording = 0x400;
inline constexpr int32_t kFeatureSpeaker = 0x800;

struct CameraCapabilities {
  bool wireless = false;
  bool di = false;
  bool dout = false;
  bool sdCard = false;
  bool speaker = false;
  bool pir = false;
  bool cloudRecording = false;
};

// `model`: the camera's model number (0 while unknown); `features`: its supported-feature bits (0
// while not queried).
CameraCapabilities capabilitiesOf(int model, int32_t features);

}  // namespace ostrel::settings
