// Jobs for a camera the engine has to look up first: UDP to the servers works, the request names
// no LAN address, so the job is saved in its window, the camera is looked up on 127.0.0.11-13, and
// the job goes to the server that holds the camera, which relays it to the settings camera on
// 127.0.0.2:11110 and its answers back.
#include <gtest/gtest.h>

#include "jobs_fixture.h"
#include "lookup_server.h"
#include "settings_camera.h"

namespace jobs_test {
namespace {

class JobsByLookup : public JobsTest {
 protected:
  void Configure(Settings &s) override {
    s.set("rendezvous_1_ip", "127.0.0.11");
    s.set("rendezvous_2_ip", "127.0.0.12");
    s.set("rendezvous_3_ip", "127.0.0.13");
  }
  void SetUp() override {
    JobsTest::SetUp();
    ResetRendezvousState();
    GetP2pdIPAddress();
    udpConnection2P2PdOk = 3;
    const char *ips[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
    for (int i = 0; i < 3; ++i) {
      auto s = std::make_unique<LookupServer>();
      ASSERT_TRUE(s->Bind(ips[i]));
      if (i == 1) {
        s->held[kCameraId] = {4};
        s->camera = peer::Endpoint::Of("127.0.0.2", 11110);
      }
      s->Start();
      servers_.push_back(std::move(s));
    }
    ASSERT_TRUE(camera_.start());
  }
  void TearDown() override {
    camera_.stop();
    for (auto &s : servers_) s->Stop();
    JobsTest::TearDown();
  }

  static peer::LocalMessageWriter JobRequest(uint8_t type, uint8_t window = 0) {
    peer::LocalMessageWriter w = Request(type, window);
    w.AddText(14, "admin");
    w.AddText(15, "adminpw");
    return w;
  }

  // Steps the engine clock through the lookup until a message of `type` arrives (the lookup's
  // own notices are passed over).
  std::optional<peer::LocalMessage> RunUntil(unsigned type) {
    for (int i = 0; i < 60; ++i) {
      for (int k = 0; k < 3; ++k) {
        while (auto m = NextMessage(viewer_, 0))
          if (m->type == type) return m;
        Pass(20);
      }
      Advance(250);
    }
    return std::nullopt;
  }

  std::vector<std::unique_ptr<LookupServer>> servers_;
  peer::SettingsCamera camera_;
};

struct Row {
  const char *name;
  uint8_t request;
  uint8_t camera_op;
  unsigned reply;
  bool progress;  // the answer is the upgrade's progress (variable 30), not a result flag
};

TEST_F(JobsByLookup, EachJobReachesItsCameraThroughTheHoldingServer) {
  const Row rows[] = {
      {"video read", 11, 16, 12, false},     {"night-mode read", 39, 22, 40, false},
      {"mobile write", 45, 39, 46, false},    {"any-settings read", 88, 63, 89, false},
      {"upgrade", 25, 26, 26, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const size_t seen = camera_.ReceivedWithOp(row.camera_op).size();
    servers_[1]->relayed.Clear();
    peer::LocalMessageWriter w = JobRequest(row.request);
    if (row.request == 45) w.Add(6, 1, 4);
    SendRequest(w.Finish());
    auto m = RunUntil(row.reply);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, row.reply);
    if (!row.progress) {
      EXPECT_FALSE(m->failed());
    } else {
      EXPECT_EQ(m->U8(30), 0) << "the upgrade was taken on";
    }
    EXPECT_GT(camera_.ReceivedWithOp(row.camera_op).size(), seen) << "the camera saw the request";
    EXPECT_FALSE(servers_[1]->relayed.Snapshot().empty()) << "through the server that holds it";
    EXPECT_TRUE(servers_[0]->relayed.Snapshot().empty());
    DrainSocket(viewer_, 0);
  }
}

TEST_F(JobsByLookup, AWrongAdminAccountIsRefusedThroughTheServerToo) {
  SendRequest(Request(43).Add(14, 8, 0, "admin").Add(15, 8, 0, "wrong").Finish());
  auto m = RunUntil(44);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->U8(10).value_or(0), 5);
}

TEST_F(JobsByLookup, ACameraNoServerHoldsIsAnsweredByTheLookup) {
  servers_[1]->Stop();
  servers_[1]->held.clear();
  servers_[1]->Start();
  SendRequest(JobRequest(11).Finish());
  auto m = RunUntil(12);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->U8(9), 1);
  EXPECT_TRUE(camera_.log().Snapshot().empty());
}

}  // namespace
}  // namespace jobs_test
