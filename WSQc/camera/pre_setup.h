// Pre-setup connection slots: windows 10 to 14 hold camera connections opened ahead of use, so a
// later play of the same camera can start at once. Choosing a window reuses the one that already
// holds the camera, else a free one, else the one chosen longest ago. Main thread only.
#pragma once

#include <cstdint>

constexpr int kFirstPreSetupWindow = 10;
constexpr int kLastPreSetupWindow = 14;
// win_mode bits: the camera channel is up over UDP, or a tunnel carries the window.
constexpr uint8_t WIN_MODE_UDP_UP = 0x20;
constexpr uint8_t WIN_MODE_TUNNEL_UP = 0x40;

// Tears down windows 10 to 14 (the viewer's request 231).
void closeAllPreSetupConnections();
// The window for a camera (nine-digit text when as_text, else its 3 bytes): the pre-setup window
// that holds it, else (when may_evict) a free one, else the least recently chosen one, closed
// first. The chosen window's last-use time becomes now. -1 when the text does not convert; -2 when
// no window holds the camera and eviction is not allowed.
int GetPreSetupWindowNumber(const uint8_t *cam_id, char as_text, char may_evict);
// The window that holds the camera: a pre-setup window first, then a live window (0 to 6) whose
// channel is up over UDP or a tunnel. -1 when the text does not convert; -2 when none holds it.
int IsCamIDConnectedAlready(const uint8_t *cam_id, char as_text);
