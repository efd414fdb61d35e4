/*
 * Hands out the pre-setup windows, kFirstPreSetupWindow through kLastPreSetupWindow, one per
 * camera ID. Each grant stamps the window's presetup_last_use_ms with the current time. A window
 * with that time at 0 and no sock_info[1] counts as free, and when none is free the oldest stamp
 * is evicted. IsCamIDConnectedAlready also searches windows 0..6 for a camera whose UDP or tunnel
 * path is up.
 */
#include "camera/pre_setup.h"

#include <cstring>

#include "core/camera_datagram.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

namespace {

// The camera's three bytes, from text or as given; false when the text is not a camera ID.
bool CameraBytes(const uint8_t *cam_id, char as_text, uint8_t out[3]) {
  if (cam_id == nullptr) return false;
  if (as_text) {
    char text[10];
    // The text is cut to at most 9 characters plus its terminator before conversion.
    CopyTextBounded(text, sizeof text, reinterpret_cast<const char *>(cam_id));
    return ConvertIPCID(text, out, true) == 0;
  }
  memcpy(out, cam_id, 3);
  return true;
}

bool HoldsPreSetup(const INTERNAL_SOCK_T &w, const uint8_t id[3]) {
  return w.presetup_last_use_ms != 0 && (w.win_flags & WIN_FLAG_PRE_SETUP) != 0 && memcmp(w.cam_id, id, 3) == 0;
}

// A chosen window's time is never 0, which means "never chosen".
uint64_t Now() {
  const uint64_t now = gettime_ms();
  return now != 0 ? now : 1;
}

}  // namespace

void closeAllPreSetupConnections() {
  for (int w = kFirstPreSetupWindow; w <= kLastPreSetupWindow; ++w) CloseWindowInfo(static_cast<int8_t>(w));
}

int GetPreSetupWindowNumber(const uint8_t *cam_id, char as_text, char may_evict) {
  uint8_t id[3];
  if (!CameraBytes(cam_id, as_text, id)) return -1;
  for (int w = kFirstPreSetupWindow; w <= kLastPreSetupWindow; ++w) {
    // A window already holding this camera is reused and its stamp refreshed, so one camera never
    // takes a second pre-setup window.
    if (HoldsPreSetup(windowInfo[w], id)) {
      windowInfo[w].presetup_last_use_ms = Now();
      return w;
    }
  }
  if (!may_evict) return -2;
  for (int w = kFirstPreSetupWindow; w <= kLastPreSetupWindow; ++w) {
    if (windowInfo[w].sock_info[1] == nullptr && windowInfo[w].presetup_last_use_ms == 0) {
      windowInfo[w].presetup_last_use_ms = Now();
      return w;
    }
  }
  // Evicts the smallest stamp, and ties keep the lowest window number: stamps 500, 300, 300 evict
  // the second window.
  int oldest = kFirstPreSetupWindow;
  for (int w = kFirstPreSetupWindow + 1; w <= kLastPreSetupWindow; ++w)
    if (windowInfo[w].presetup_last_use_ms < windowInfo[oldest].presetup_last_use_ms) oldest = w;
  if (LogOn(LOG_WINDOW)) print_log("\n pre-setup window %d evicted for another camera\n", oldest);
  CloseWindowInfo(static_cast<int8_t>(oldest));
  // Stamped after the close, so the returned window holds a fresh time.
  windowInfo[oldest].presetup_last_use_ms = Now();
  return oldest;
}

int IsCamIDConnectedAlready(const uint8_t *cam_id, char as_text) {
  uint8_t id[3];
  if (!CameraBytes(cam_id, as_text, id)) return -1;
  for (int w = kFirstPreSetupWindow; w <= kLastPreSetupWindow; ++w)
    if (HoldsPreSetup(windowInfo[w], id)) return w;
  // A pre-setup match is returned before any of windows 0..6 is checked.
  for (int w = 0; w <= 6; ++w) {
    const INTERNAL_SOCK_T &win = windowInfo[w];
    if ((win.win_mode & (WIN_MODE_UDP_UP | WIN_MODE_TUNNEL_UP)) != 0 && memcmp(win.cam_id, id, 3) == 0) return w;
  }
  return -2;
}
