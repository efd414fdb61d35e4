/*
 * Maps a camera's model number and feature bitmask to the capability flags that the settings pages
 * use.
 */
#include "settings/core/camera_capabilities.h"

#include "link/cam_info.h"

namespace ostrel::settings {

CameraCapabilities capabilitiesOf(int model, int32_t features) {
  auto has = [features](int32_t bit) { return (features & bit) != 0; };
  CameraCapabilities c;
  // Models up to 23, and 101 and 102, take their flags from CamInfo's per-model checks; any other
  // model reads bits from `features`. For example, model 30 with only kFeatureSdCard set gets
  // sdCard alone.
  if (model <= 23 || model == 101 || model == 102) {
    c.wireless = link::CamInfo::isWirelessModel(model);
    c.di = link::CamInfo::isDiSupported(model);
    c.dout = link::CamInfo::isDoSupported(model);
    c.sdCard = link::CamInfo::isSdCardSupported(model);
    c.speaker = link::CamInfo::isSpeakerSupported(model);
    c.pir = link::CamInfo::isPIRSupported(model);
  } else {
    c.wireless = has(kFeatureWireless);
    c.di = has(kFeatureDi);
    c.dout = has(kFeatureDo);
    c.sdCard = has(kFeatureSdCard);
    c.speaker = has(kFeatureSpeaker);
    c.pir = has(kFeaturePir);
  }
  // Cloud recording always comes from the bitmask, whatever the model.
  c.cloudRecording = has(kFeatureCloudRecording);
  return c;
}

}  // namespace ostrel::settings
