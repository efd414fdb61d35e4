// The LAN search and the start-up notices on loopback: the engine searches from one interface,
// 127.0.0.1/24 (broadcast 127.0.0.255); a camera on 0.0.0.0:11111 answers from 127.0.0.2 (on the
// subnet) and from 127.0.1.2 (not); notices reach the engine's notice port. Manual engine clock.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <set>

#include "jobs_fixture.h"
#include "lan_camera.h"

namespace jobs_test {
namespace {

const peer::Endpoint kSearchSource = peer::Endpoint::Of("127.0.0.1", 12756);

class LanSearch : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    SetInterfaces({{"127.0.0.1", 24}});
    ASSERT_TRUE(camera_.Open());
  }

  peer::LanCamera camera_;
};

TEST_F(LanSearch, ASearchBroadcastsFromTheInterfaceAndReportsWhatAnswered) {
  SendRequest(Request(15).Finish());
  std::vector<peer::Received> searches = camera_.TakeSearches(std::chrono::milliseconds(300));
  ASSERT_EQ(searches.size(), 2u) << "one to the interface's broadcast address, one to 255.255.255.255";
  for (const peer::Received &s : searches) {
    EXPECT_EQ(s.from, kSearchSource);
    ASSERT_EQ(s.raw.size(), 84u);
    ASSERT_EQ(s.plain.size(), 84u);
    EXPECT_EQ(s.plain[1], 84);
    EXPECT_EQ(s.plain[3], 1);
    EXPECT_EQ(s.plain[4], 1);
    EXPECT_EQ(s.plain[5], 0x88);
    EXPECT_EQ(peer::Bytes(s.plain.begin() + 36, s.plain.begin() + 40), peer::Bytes({255, 255, 255, 0}));
    EXPECT_EQ(peer::Bytes(s.plain.begin() + 44, s.plain.begin() + 48),
              peer::Bytes(unique_as_osr_id, unique_as_osr_id + 4));
    EXPECT_EQ(peer::Bytes(s.plain.begin() + 58, s.plain.begin() + 82), peer::Bytes(24, 0));
  }
  EXPECT_EQ(searches[0].raw, searches[1].raw) << "the same datagram to both addresses";

  peer::LanAnswer a;
  ASSERT_TRUE(camera_.AnswerFrom(peer::Ipv4("127.0.0.2"), kSearchSource, a));
  peer::LanAnswer stranger = a;
  stranger.cam_id = {1, 2, 3};
  ASSERT_TRUE(camera_.AnswerFrom(peer::Ipv4("127.0.1.2"), kSearchSource, stranger));
  ASSERT_TRUE(PumpUntil([] { return AutoSearchListSize() == 1; }));
  Pass(50);
  EXPECT_EQ(AutoSearchListSize(), 1u) << "the answer from another subnet is dropped";

  // A second search request while the report is due is ignored.
  SendRequest(Request(15).Finish());
  EXPECT_TRUE(camera_.TakeSearches(std::chrono::milliseconds(100)).empty());
  EXPECT_EQ(AutoSearchListSize(), 1u);

  Advance(1499);
  EXPECT_FALSE(Message(0).has_value());
  Advance(1);
  auto report = Message();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->type, 16);
  EXPECT_EQ(report->U8(9), 0);
  EXPECT_EQ(report->Find(1), nullptr) << "the report carries no window";
  EXPECT_EQ(report->Text(12), "123045256-127.0.0.2-N-80-1-5-53-0- 1 2 0 0 0 0 0");
  EXPECT_EQ(report->Find(12, 1), nullptr);

  // A job for that camera now goes straight to its LAN address.
  int cam = BoundSocket("127.0.0.2", 11110);
  ASSERT_GT(cam, 0);
  peer::LocalMessageWriter job = Request(11);
  job.AddText(14, "admin");
  job.AddText(15, "adminpw");
  SendRequest(job.Finish());
  EXPECT_EQ(DrainSocket(cam).size(), 2u);
  close(cam);

  // The engine searches again on its own 90 s later and reports to the viewer's port.
  Advance(90000);
  EXPECT_EQ(camera_.TakeSearches(std::chrono::milliseconds(300)).size(), 2u);
  EXPECT_EQ(AutoSearchListSize(), 0u);
  Advance(1500);
  auto own = Message();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->type, 16);
  EXPECT_EQ(own->U8(9), 1) << "an empty list";
  EXPECT_EQ(own->tlvs.size(), 1u) << "variable 9 and nothing else";
}

TEST_F(LanSearch, TwoInterfacesSendFourDatagramsAndReportOnce) {
  SetInterfaces({{"127.0.0.1", 24}, {"127.0.1.1", 24}});
  SendRequest(Request(15).Finish());
  std::vector<peer::Received> searches = camera_.TakeSearches(std::chrono::milliseconds(300));
  ASSERT_EQ(searches.size(), 4u);
  std::multiset<std::string> sources;
  for (const peer::Received &s : searches) sources.insert(s.from.Text());
  EXPECT_EQ(sources, (std::multiset<std::string>{"127.0.0.1:12756", "127.0.0.1:12756", "127.0.1.1:12756",
                                                 "127.0.1.1:12756"}));
  Advance(1500);
  auto report = Message();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->type, 16);
  for (int i = 0; i < 5; ++i) Pass(10);
  EXPECT_FALSE(Message(50).has_value()) << "one report per search";
  EXPECT_FALSE(Message(0).has_value());
}

// Another user's viewer on this machine searching too holds the source port: this engine's search
// goes out from another port of the same address, to both broadcast addresses, the camera answers
// there, and the other process hears nothing of it.
TEST_F(LanSearch, ASourcePortHeldByAnotherProcessLeavesTheSearchWorking) {
  peer::UdpSocket stranger;
  ASSERT_TRUE(stranger.Bind(kSearchSource));
  SendRequest(Request(15).Finish());
  std::vector<peer::Received> searches = camera_.TakeSearches(std::chrono::milliseconds(300));
  ASSERT_EQ(searches.size(), 2u);
  const peer::Endpoint source = searches[0].from;
  EXPECT_EQ(source.ip, kSearchSource.ip) << "still from the interface's address";
  EXPECT_NE(source.port, kSearchSource.port);
  EXPECT_EQ(searches[1].from, source) << "both broadcasts from the one search socket";

  peer::LanAnswer a;
  ASSERT_TRUE(camera_.AnswerFrom(peer::Ipv4("127.0.0.2"), source, a));
  ASSERT_TRUE(PumpUntil([] { return AutoSearchListSize() == 1; }));
  Advance(1500);
  auto report = Message();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->type, 16);
  EXPECT_EQ(report->U8(9), 0);
  EXPECT_EQ(report->Text(12), "123045256-127.0.0.2-N-80-1-5-53-0- 1 2 0 0 0 0 0");
  EXPECT_FALSE(stranger.Receive().has_value());
}

// Cameras announce their start at one fixed port: held by another process, it cannot be moved, and
// the engine says so at any debug level (its search still finds the cameras).
TEST_F(LanSearch, ANoticePortHeldByAnotherProcessIsSaid) {
  peer::UdpSocket stranger;
  ASSERT_TRUE(stranger.Bind(peer::Endpoint::Of("0.0.0.0", 11109)));
  static std::string logged;
  logged.clear();
  SetLogSink([](const char *line, size_t len) { logged.append(line, len); });
  debugLevel = 0;
  EXPECT_EQ(ListenForIpcamStartupNotification(&Msockfd), -3);
  EXPECT_NE(logged.find("Camera start-up notices are not heard: UDP port 11109 could not be bound"), std::string::npos)
      << logged;
}

TEST_F(LanSearch, NoticesReachTheViewerAndPasswordsNeverReachALog) {
  ASSERT_EQ(ListenForIpcamStartupNotification(&Msockfd), 0);
  const peer::Endpoint notice_port = peer::Endpoint::Of("127.0.0.1", 11109);
  peer::LanAnswer plain;
  plain.name = "Model-9";
  peer::LanAnswer with_password = plain;
  with_password.op = 3;
  with_password.name = "s3cret-pass";
  with_password.qrcode_id = 'Q';
  with_password.cam_id = {1, 1, 1};
  peer::LanAnswer unknown = plain;
  unknown.op = 7;

  // Everything the engine prints while it handles the notices is kept: log and standard output.
  static std::string logged;
  logged.clear();
  SetLogSink([](const char *line, size_t len) { logged.append(line, len); });
  debugLevel = 0xFFFFFFFF & ~LOG_PKT_DUMP;
  fflush(stdout);
  char stdout_path[] = "/tmp/lan_notice_stdoutXXXXXX";
  const int capture = mkstemp(stdout_path);
  ASSERT_GT(capture, 0);
  const int saved_stdout = dup(1);
  dup2(capture, 1);

  bool sent = camera_.NoticeFrom(peer::Ipv4("127.0.0.2"), notice_port, plain);
  std::optional<peer::LocalMessage> first = PumpMessage();
  sent = sent && camera_.NoticeFrom(peer::Ipv4("127.0.0.2"), notice_port, with_password);
  std::optional<peer::LocalMessage> second = PumpMessage();
  sent = sent && camera_.NoticeFrom(peer::Ipv4("127.0.0.2"), notice_port, unknown);
  sent = sent && camera_.NoticeFrom(peer::Ipv4("127.0.1.2"), notice_port, plain);
  for (int i = 0; i < 10; ++i) Pass(20);
  std::optional<peer::LocalMessage> third = Message(50);

  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  SetLogSink(nullptr);
  std::string out;
  char buf[4096];
  lseek(capture, 0, SEEK_SET);
  for (ssize_t r; (r = read(capture, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(r));
  close(capture);
  unlink(stdout_path);

  ASSERT_TRUE(sent);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->type, 23);
  EXPECT_EQ(first->Text(12), "123045256-127.0.0.2-Model-9-80-1-5");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->type, 155);
  ASSERT_EQ(second->tlvs.size(), 3u);
  EXPECT_EQ(second->tlvs[0].type, 12);
  EXPECT_EQ(second->tlvs[1].type, 199);
  EXPECT_EQ(second->tlvs[2].type, 3);
  EXPECT_EQ(second->U8(199), 'Q');
  EXPECT_EQ(second->Text(3), "s3cret-pass");
  EXPECT_FALSE(third.has_value()) << "unknown opcodes and other subnets reach nobody";

  EXPECT_NE(logged.find("ProcessIPCamStartupNotify"), std::string::npos) << "the notices were logged";
  EXPECT_EQ(logged.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(out.find("s3cret-pass"), std::string::npos);

  // The plain notice joined the list; the one carrying a password did not.
  EXPECT_EQ(AutoSearchListSize(), 1u);
  const auto id = CamIdBytes();
  EXPECT_NE(GetIPFromAutoSearchList(id.data(), nullptr), 0u);
}

}  // namespace
}  // namespace jobs_test
