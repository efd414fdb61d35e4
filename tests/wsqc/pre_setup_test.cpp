// Pre-setup windows 10-14: reuse, free windows, eviction of the least recently chosen, and the
// search over pre-setup and live windows.
#include "camera/pre_setup.h"

#include <gtest/gtest.h>

#include "core/camera_datagram.h"
#include "net_test_support.h"
#include "jobs/osr_request.h"
#include "core/sock_table.h"
#include "jobs/viewer_jobs.h"
#include "local/wsq_msg.h"
#include "wsqc/engine_state.h"

namespace {

// These are nine-digit text ids; ConvertIPCID turns them into three bytes.
const uint8_t kCamA[] = "001002003";
const uint8_t kCamB[] = "004005006";

// The clock is set by hand to 100 ms, so last-use stamps are exact. TearDown closes every window,
// which releases the sockets that Hold took.
class PreSetup : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetClockSource(nettest::ManualClock);
    nettest::g_now_ms = 100;
    InitMsockfd(&Msockfd);
    InitWindowInfo();
  }
  void TearDown() override {
    for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
    SetClockSource(nullptr);
  }
  // A pre-setup window holding camera `text` chosen at `when`.
  void Hold(int w, const uint8_t *text, uint64_t when) {
    // Hold gives the window a media socket in sock_info[1], so that closing it on eviction can be
    // observed.
    ConvertIPCID(text, windowInfo[w].cam_id, true);
    windowInfo[w].win_flags |= WIN_FLAG_PRE_SETUP;
    windowInfo[w].presetup_last_use_ms = when;
    windowInfo[w].sock_info[1] = GetFreeSockInfo(&Msockfd, "media");
  }
};

TEST_F(PreSetup, ReuseFreeEvictAndRefusals) {
  EXPECT_EQ(GetPreSetupWindowNumber(reinterpret_cast<const uint8_t *>("12345"), 1, 1), -1);
  EXPECT_EQ(GetPreSetupWindowNumber(kCamA, 1, 0), -2) << "nothing holds it and no eviction";
  EXPECT_EQ(GetPreSetupWindowNumber(kCamA, 1, 1), 10) << "the first free window";
  EXPECT_EQ(windowInfo[10].presetup_last_use_ms, 100u);

  // The stamps run from 1040 at window 10 down to 1000 at window 14, so window 14 is the oldest.
  for (int w = 10; w <= 14; ++w) Hold(w, w == 12 ? kCamA : kCamB, 1000 + 10 * (14 - w));
  nettest::g_now_ms = 5000;
  EXPECT_EQ(GetPreSetupWindowNumber(kCamA, 1, 0), 12) << "reuse";
  EXPECT_EQ(windowInfo[12].presetup_last_use_ms, 5000u);
  uint8_t id3[3];
  ConvertIPCID(kCamA, id3, true);
  EXPECT_EQ(GetPreSetupWindowNumber(id3, 0, 0), 12) << "by its three bytes";

  const uint8_t kCamC[] = "007008009";
  SOCKFD_INFO_NAME *evicted_slot = windowInfo[14].sock_info[1];
  nettest::g_now_ms = 6000;
  EXPECT_EQ(GetPreSetupWindowNumber(kCamC, 1, 1), 14) << "window 14 was chosen longest ago";
  EXPECT_EQ(windowInfo[14].presetup_last_use_ms, 6000u);
  EXPECT_EQ(windowInfo[14].sock_info[1], nullptr) << "the evicted window was closed";
  // Evicting window 14 freed its media socket slot as well.
  EXPECT_EQ(evicted_slot->sock_flags & SOCK_FLAG_IN_USE, 0);
  EXPECT_NE(windowInfo[13].sock_info[1], nullptr) << "the others are intact";
}

TEST_F(PreSetup, SearchOverPreSetupAndLiveWindows) {
  ConvertIPCID(kCamA, windowInfo[3].cam_id, true);
  windowInfo[3].win_mode = WIN_MODE_TUNNEL_UP;
  EXPECT_EQ(IsCamIDConnectedAlready(kCamA, 1), 3);
  // -2 means no window holds the camera.
  EXPECT_EQ(IsCamIDConnectedAlready(kCamB, 1), -2);
  EXPECT_EQ(IsCamIDConnectedAlready(reinterpret_cast<const uint8_t *>("999999999"), 1), -1);
  Hold(11, kCamA, 50);
  EXPECT_EQ(IsCamIDConnectedAlready(kCamA, 1), 11) << "pre-setup windows come first";
  windowInfo[3].win_mode = 0;
  windowInfo[11] = INTERNAL_SOCK_T{};
  EXPECT_EQ(IsCamIDConnectedAlready(kCamA, 1), -2) << "a live window without a channel up does not count";
}

TEST_F(PreSetup, Request231ClosesThemAll) {
  for (int w = 10; w <= 14; ++w) Hold(w, kCamB, 10);
  INTERNAL_MSG_CONTAINER_T msg{};
  msg.msg_type = 231;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Message 231 clears every pre-setup window's stamp and releases its media socket.
  EXPECT_EQ(ProcessRxInternalMsg(&Msockfd, nullptr, &msg, nullptr, 0, &from), 0);
  for (int w = 10; w <= 14; ++w) {
    EXPECT_EQ(windowInfo[w].presetup_last_use_ms, 0u) << w;
    EXPECT_EQ(windowInfo[w].sock_info[1], nullptr) << w;
  }
  closeAllPreSetupConnections();  // five empty windows: nothing happens
  EXPECT_EQ(windowInfo[10].presetup_last_use_ms, 0u);
}

}  // namespace
