// The socket table and window table: claiming, releasing, finding and closing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "wsqc/engine_state.h"

namespace {

// F_GETFD fails once a descriptor is closed, which tells whether a release closed it.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Compares the slot bytewise with a value-initialized one, so any leftover field, password
// included, shows up.
bool AllZero(const SOCKFD_INFO_NAME &slot) {
  SOCKFD_INFO_NAME zero{};
  return memcmp(&slot, &zero, sizeof slot) == 0;
}

// Msockfd and windowInfo are process-wide tables. SetUp re-initializes both, and TearDown closes
// every window and frees each slot still marked in use, so no test inherits another's state or
// sockets.
class SockTableTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    InitMsockfd(&Msockfd);
    InitWindowInfo();
  }
  void TearDown() override {
    for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
    for (auto &s : Msockfd.sock)
      if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  }
};

// Claims come in index order from slot 0. After slots 30 and 40 are freed, the next claim takes
// the lower one, 30.
TEST_F(SockTableTest, ClaimsLowestFreeSlotAndRunsOutAt55) {
  SOCKFD_INFO_NAME *claimed[kMaxSockSlots];
  for (int i = 0; i < kMaxSockSlots; ++i) {
    claimed[i] = GetFreeSockInfo(&Msockfd, "test");
    ASSERT_EQ(claimed[i], &Msockfd.sock[i]);
  }
  EXPECT_EQ(GetFreeSockInfo(&Msockfd, "one too many"), nullptr);
  FreeSockInfo(claimed[30]);
  FreeSockInfo(claimed[40]);
  EXPECT_EQ(GetFreeSockInfo(&Msockfd, "again"), &Msockfd.sock[30]);
}

// Release zeroes the slot, closes both its sockets and nulls every window pointer to it, even a
// second, stale one.
TEST_F(SockTableTest, ReleaseZeroesSlotClosesSocketsAndForgetsEveryWindowReference) {
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "test");
  slot->sockfd = socket(AF_INET, SOCK_DGRAM, 0);
  slot->vlc_sockfd = socket(AF_INET, SOCK_DGRAM, 0);
  const int fd = slot->sockfd, vlc = slot->vlc_sockfd;
  slot->state = STATE_PLAY;
  strcpy(slot->cam_password, "secret");
  windowInfo[2].sock_info[1] = slot;
  windowInfo[5].sock_info[3] = slot;  // a stale second reference

  FreeSockInfo(slot);

  EXPECT_TRUE(AllZero(*slot));
  EXPECT_FALSE(FdOpen(fd));
  EXPECT_FALSE(FdOpen(vlc));
  EXPECT_EQ(windowInfo[2].sock_info[1], nullptr);
  EXPECT_EQ(windowInfo[5].sock_info[3], nullptr);
  FreeSockInfo(nullptr);  // ignored
}

// The tunnel's own socket is closed, but the media socket stays open because the direct slot now
// holds the same descriptor.
TEST_F(SockTableTest, HandOverKeepsViewerMediaSocketOpen) {
  SOCKFD_INFO_NAME *tunnel = GetFreeSockInfo(&Msockfd, "tunnel");
  SOCKFD_INFO_NAME *direct = GetFreeSockInfo(&Msockfd, "direct");
  tunnel->sockfd = socket(AF_INET, SOCK_DGRAM, 0);
  tunnel->vlc_sockfd = socket(AF_INET, SOCK_DGRAM, 0);
  const int old_fd = tunnel->sockfd, media = tunnel->vlc_sockfd;
  direct->vlc_sockfd = media;
  windowInfo[1].sock_info[4] = tunnel;

  EXPECT_EQ(ClearSockInfoWithoutCloseSocket(tunnel, direct), 0);
  EXPECT_TRUE(AllZero(*tunnel));
  EXPECT_FALSE(FdOpen(old_fd));
  EXPECT_TRUE(FdOpen(media));
  EXPECT_EQ(windowInfo[1].sock_info[4], tunnel) << "the caller nulls the window pointer";
  // Nulling the pointer keeps TearDown from closing window 1 through a slot that is already
  // cleared.
  windowInfo[1].sock_info[4] = nullptr;
}

// A slot placed in a window is found by pointer first. Otherwise the first window, in index order,
// holding the ID wins: here 3 rather than 5.
TEST_F(SockTableTest, FindWindowNoBySlotThenByOsrId) {
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "test");
  windowInfo[4].sock_info[5] = slot;
  EXPECT_EQ(FindWindowNo(slot, nullptr), 4);

  const uint8_t id[4] = {1, 2, 3, 4};
  memcpy(windowInfo[3].osr_ids[2], id, 4);
  memcpy(windowInfo[5].osr_ids[0], id, 4);
  EXPECT_EQ(FindWindowNo(nullptr, id), 3);
  const uint8_t zero[4] = {};
  EXPECT_EQ(FindWindowNo(nullptr, zero), -1) << "an all-zero ID never matches";
  SOCKFD_INFO_NAME *other = GetFreeSockInfo(&Msockfd, "other");
  EXPECT_EQ(FindWindowNo(other, id), 3) << "a slot in no window falls back to the ID";
  EXPECT_EQ(FindWindowNo(nullptr, nullptr), -1);
}

// A listener slot matches on type alone, whatever ID is passed. A camera slot needs both type and
// ID.
TEST_F(SockTableTest, FindSockInfoTypeOneIgnoresOsrId) {
  SOCKFD_INFO_NAME *a = GetFreeSockInfo(&Msockfd, "a");
  SOCKFD_INFO_NAME *listener = GetFreeSockInfo(&Msockfd, "listener");
  a->sockfd_type = SOCKFD_TYPE_CAMERA;
  memcpy(a->osr_id, "\x09\x08\x07\x06", 4);
  listener->sockfd_type = SOCKFD_TYPE_OSR_LISTENER;
  EXPECT_EQ(FindSockInfo(&Msockfd, reinterpret_cast<const unsigned char *>("zzzz"), SOCKFD_TYPE_OSR_LISTENER), listener);
  EXPECT_EQ(FindSockInfo(&Msockfd, reinterpret_cast<const unsigned char *>("\x09\x08\x07\x06"), SOCKFD_TYPE_CAMERA), a);
  EXPECT_EQ(FindSockInfo(&Msockfd, reinterpret_cast<const unsigned char *>("\x09\x08\x07\x06"), SOCKFD_TYPE_SERVER),
            nullptr);
}

// The window's control slot is the default, but a fast-connect media slot beats it. Once the media
// slot is a tunnel, tunnel slot 5 is chosen, unless slot 4 has fast_connect set.
TEST_F(SockTableTest, ControlSlotChoice) {
  SOCKFD_INFO_NAME *media = GetFreeSockInfo(&Msockfd, "media");
  SOCKFD_INFO_NAME *ctrl = GetFreeSockInfo(&Msockfd, "ctrl");
  SOCKFD_INFO_NAME *t1 = GetFreeSockInfo(&Msockfd, "t1");
  SOCKFD_INFO_NAME *t2 = GetFreeSockInfo(&Msockfd, "t2");
  INTERNAL_SOCK_T &w = windowInfo[0];
  w.sock_info[1] = media;
  w.Ctrl_sockInfo = ctrl;
  EXPECT_EQ(FindSockInfoForControlMsg(0), ctrl);
  media->fast_connect = 1;
  EXPECT_EQ(FindSockInfoForControlMsg(0), media);
  media->sockfd_type = SOCKFD_TYPE_TUNNEL;
  w.sock_info[4] = t1;
  w.sock_info[5] = t2;
  EXPECT_EQ(FindSockInfoForControlMsg(0), t2);
  t1->fast_connect = 1;
  EXPECT_EQ(FindSockInfoForControlMsg(0), t1);
  // Window numbers outside the table give null rather than a read past it.
  EXPECT_EQ(FindSockInfoForControlMsg(7), nullptr);
  EXPECT_EQ(FindSockInfoForControlMsg(-1), nullptr);
}

// Closing a window releases its slots, closes the copied media socket, frees the saved buffers and
// zeroes its fields. Repeat calls are therefore harmless.
TEST_F(SockTableTest, CloseWindowFreesEverythingAndIsIdempotent) {
  INTERNAL_SOCK_T &w = windowInfo[6];
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "test");
  slot->sockfd = socket(AF_INET, SOCK_DGRAM, 0);
  const int fd = slot->sockfd;
  w.sock_info[0] = slot;
  w.saved_settings = new uint8_t[92];
  w.trigger_record_count = 2;
  w.trigger_records = new uint8_t[64];
  w.scene_event = w.trigger_records + 32;  // points into the records: not freed on its own
  w.vlc_sock_copy.sockfd = socket(AF_INET, SOCK_DGRAM, 0);
  const int copy_fd = w.vlc_sock_copy.sockfd;
  w.cam_id[0] = 7;

  EXPECT_EQ(CloseWindowInfo(6), 0);
  EXPECT_FALSE(FdOpen(fd));
  EXPECT_FALSE(FdOpen(copy_fd));
  EXPECT_TRUE(AllZero(*slot));
  EXPECT_EQ(w.cam_id[0], 0);
  EXPECT_EQ(w.saved_settings, nullptr);
  EXPECT_EQ(CloseWindowInfo(6), 0) << "a second close finds only zeros";
  // Window numbers 15 and -1 are outside the table and return -1.
  EXPECT_EQ(CloseWindowInfo(15), -1);
  EXPECT_EQ(CloseWindowInfo(-1), -1);
}

// A fixed seed makes the random starts repeatable. 20000 draws exceed the 8001 ports from 3250 to
// 11250, so the top must be reached at least once.
TEST_F(SockTableTest, LocalMediaPortsRunConsecutivelyWithinRange) {
  p2pc_seed_random(42);
  uint16_t prev = GetLocalMediaPort();
  bool wrapped = false;
  for (int i = 0; i < 20000; ++i) {
    uint16_t p = GetLocalMediaPort();
    ASSERT_GE(p, 3250);
    ASSERT_LE(p, 11250);
    if (prev == 11250) {
      wrapped = true;
      EXPECT_LT(p, 11250) << "a new random start follows the top of the range";
    } else {
      EXPECT_EQ(p, prev + 1);
    }
    prev = p;
  }
  EXPECT_TRUE(wrapped);
}

// Each call tries the port two above the last one written back through the pointer. After passing
// 50000 it starts again at 20000.
TEST_F(SockTableTest, OpenAnUdpPortWalksByTwoAndWrapsAt50000) {
  unsigned short first = 0, second = 0;
  int a = open_an_udp_port(&first);
  ASSERT_GE(a, 0);
  int b = open_an_udp_port(&second);
  ASSERT_GE(b, 0);
  EXPECT_EQ(second, first + 2);
  close(a);
  close(b);
  // Walk until the port after 50,000 would be tried.
  unsigned short p = second;
  while (p < 50000) {
    int fd = open_an_udp_port(&p);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  int fd = open_an_udp_port(&p);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(p, 20000);
}

// Descriptor 0 is treated as no socket: nothing is closed, and the call returns 0.
TEST_F(SockTableTest, CloseSocketZeroIsNoOp) { EXPECT_EQ(SVCloseSockFD(0), 0); }

}  // namespace
