// How many datagrams one loop pass takes: up to 16 per ready socket, one from each socket in turn,
// the rest on the next pass.
#include "road_fixture.h"

namespace road_test {
namespace {

struct Taken {
  int slot;
  uint8_t seq;
};
std::vector<Taken> &TakenLog() {
  static std::vector<Taken> t;
  return t;
}
void RecordMedia(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *) {
  TakenLog().push_back({SlotIndex(&Msockfd, slot), len > 0 ? pkt[0] : uint8_t{0}});
}

class LoopBatch : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    TakenLog().clear();
    Handlers().HandleCameraData = RecordMedia;
    PrepareWindow(0);
    PrepareWindow(1);
  }
  void Queue(const SOCKFD_INFO_NAME *slot, int n) {
    for (int i = 0; i < n; ++i) CameraSends(slot, std::vector<uint8_t>(188, static_cast<uint8_t>(i)), false);
  }
};

TEST_F(LoopBatch, SixteenPerSocketPerPassTakenInTurn) {
  SOCKFD_INFO_NAME *a = CameraSlot(STATE_MEDIA, 0, 1);
  SOCKFD_INFO_NAME *b = CameraSlot(STATE_MEDIA, 1, 1);
  Queue(a, 20);
  Queue(b, 3);

  EXPECT_EQ(Pass(), 19);
  const int ia = IndexOf(a), ib = IndexOf(b);
  ASSERT_EQ(TakenLog().size(), 19u);
  // The quiet socket's three come among the busy one's first four, not after its sixteen.
  int last_b = -1, a_seen = 0;
  for (size_t i = 0; i < TakenLog().size(); ++i) {
    if (TakenLog()[i].slot == ib) last_b = static_cast<int>(i);
  }
  EXPECT_LT(last_b, 6);
  // Each socket's datagrams in the order they were sent.
  for (const Taken &t : TakenLog()) {
    if (t.slot == ia) {
      EXPECT_EQ(t.seq, a_seen++);
    }
  }
  EXPECT_EQ(a_seen, 16);

  TakenLog().clear();
  EXPECT_EQ(Pass(), 4) << "the rest on the next pass";
  for (const Taken &t : TakenLog()) EXPECT_EQ(t.slot, ia);
  EXPECT_EQ(P2PcLoopPass(0), 0);
}

TEST_F(LoopBatch, ASlotReleasedByItsHandlerIsReadNoMore) {
  SOCKFD_INFO_NAME *a = CameraSlot(STATE_MEDIA, 0, 1);
  Queue(a, 5);
  Handlers().HandleCameraData = [](SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src) {
    RecordMedia(slot, pkt, len, src);
    FreeSockInfo(slot);
  };
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(TakenLog().size(), 1u);
}

}  // namespace
}  // namespace road_test
