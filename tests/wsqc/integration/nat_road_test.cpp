// A camera behind one router, the viewer behind another, played through real kernel NATs: each row
// builds the road lab for its pair of routers (nat_lab.h), plays the fixture stream through the
// engine host byte for byte, stops, and prints its row of the road table. The whole matrix, five
// plays a pair, is bench/nat-matrix.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nat_matrix.h"
#include "wsqc/engine_state.h"

namespace {

using natlab::RouterKind;

struct RoadCase {
  const char *name;
  RouterKind viewer;
  RouterKind camera;
  const char *road;  // the road the pair must take
};

void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.name; }

class NatRoad : public ::testing::TestWithParam<RoadCase> {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    if (!natlab::InsideTestNamespace())
      GTEST_FAIL() << "not inside the test namespace (run through tests/netns/run); refusing to touch routes";
    for (const char *p : {"/usr/sbin/miniupnpd", "/usr/bin/upnpc", "/usr/sbin/nft", "/usr/sbin/stund"})
      if (!natlab::HaveProgram(p)) GTEST_FAIL() << p << " is not installed (scripts/install-deps adds it)";
  }
  natlab::RoadPair pair_;
};

TEST_P(NatRoad, PlaysTheFixtureByteForByteAndStops) {
  const RoadCase &c = GetParam();
  std::string why;
  ASSERT_TRUE(pair_.Up(c.viewer, c.camera, &why)) << why << "\n" << pair_.Describe();
  const natlab::PlayResult r = pair_.Play(0);
  printf("| %-15s | %-15s | %-26s | %8.0f ms | %-4s | STOP %s, CLOSE %s |\n", natlab::KindName(c.viewer),
         natlab::KindName(c.camera), (r.road + (r.mapped_by.empty() ? "" : " (" + r.mapped_by + ")")).c_str(),
         r.setup_ms, r.played() ? "yes" : "no", r.stop_reached ? "reached" : "missing",
         r.close_reached ? "reached" : "missing");
  fflush(stdout);
  EXPECT_TRUE(r.replied) << r.why << "\n" << pair_.EngineTail();
  EXPECT_TRUE(r.byte_for_byte) << r.why << "\n" << pair_.EngineTail();
  EXPECT_EQ(r.road, c.road) << pair_.EngineTail();
  EXPECT_GT(r.setup_ms, 0);
  // On every road, a relay tunnel too, the stop tells the camera: STOP_OP and CLOSE_OP both arrive
  // (through a tunnel they can only arrive while it is still open).
  EXPECT_TRUE(r.stop_reached) << "STOP_OP never reached the camera\n" << pair_.EngineTail();
  EXPECT_TRUE(r.close_reached) << "CLOSE_OP never reached the camera\n" << pair_.EngineTail();
  EXPECT_TRUE(r.stop_answered) << "the stop was not answered done\n" << pair_.EngineTail();
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NatRoad,
    ::testing::Values(
        RoadCase{"MasqueradeBothSidesPunchesDirect", RouterKind::kPortRestricted, RouterKind::kPortRestricted,
                 natlab::kRoadPunched},
        RoadCase{"RandomPortsBothSidesGoThroughTheRelay", RouterKind::kSymmetric, RouterKind::kSymmetric,
                 natlab::kRoadRelayUdp},
        // The engine tries to punch first; the camera's random ports defeat it, and the play moves to
        // the relay while the direct slot is still listed.
        RoadCase{"FailedPunchFallsBackToTheRelay", RouterKind::kPortRestricted, RouterKind::kSymmetric,
                 natlab::kRoadRelayUdp},
        RoadCase{"UpnpGatewayOnTheViewerSideMapsItsPort", RouterKind::kUpnp, RouterKind::kSymmetric, natlab::kRoadUpnp},
        RoadCase{"CameraOnTheViewersLanIsReachedThere", RouterKind::kPortRestricted, RouterKind::kSameLan,
                 natlab::kRoadLan},
        RoadCase{"UdpBlockedViewerGoesThroughTheTunnelService", RouterKind::kUdpBlocked, RouterKind::kPortRestricted,
                 natlab::kRoadRelayService}),
    [](const ::testing::TestParamInfo<RoadCase> &i) { return std::string(i.param.name); });

}  // namespace
